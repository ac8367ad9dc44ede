/*
 * Asks the printer for its state with one GET and reads the JSON answer into a Status. The JSON
 * reader fills it through the Read specializations at the end, where Status in turn reads a
 * Machine for "printer" and a Job for "job". Members not named there are skipped, so a printer may
 * send more than is used.
 */
#include "net_prusalink/status.hpp"

#include <utility>

#include "core_base/json.hpp"
#include "net_prusalink/session.hpp"

namespace net_prusalink::status {

// Errors of the exchange are passed on unchanged; a body that does not fit the record becomes
// Malformed.
std::expected<Status, error::PrusaLinkError> status(const link::Link& link, const timings::Timings& timings) {
    session::Session session(link, timings);
    auto body = session.get("api/v1/status");
    if (!body) return std::unexpected(std::move(body.error()));
    auto read = core_base::json::read<Status>(*body);
    if (!read) return std::unexpected(error::PrusaLinkError::Malformed{std::move(read.error())});
    return std::move(*read);
}

}  // namespace net_prusalink::status

namespace core_base::record {

using net_prusalink::status::Job;
using net_prusalink::status::Machine;
using net_prusalink::status::Status;

Result<Machine> Read<Machine>::read(const Value& v, Ctx& ctx) {
    Machine m;
    auto ok = Fields("Machine", Unknown::Skip, Lengths::Positional).required("state", m.state).read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return m;
}

// No member is required: an empty object gives a job with progress 0 and neither id nor remaining
// time.
Result<Job> Read<Job>::read(const Value& v, Ctx& ctx) {
    Job j;
    auto ok = Fields("Job", Unknown::Skip, Lengths::Positional)
                  .defaulted("id", j.id, std::optional<std::uint64_t>{})
                  .defaulted("progress", j.progress, 0.0F)
                  .defaulted("time_remaining", j.time_remaining, std::optional<std::uint64_t>{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return j;
}

// A missing "job" leaves the optional empty, which keeps an idle printer apart from a job at
// progress 0.
Result<Status> Read<Status>::read(const Value& v, Ctx& ctx) {
    Status s;
    auto ok = Fields("Status", Unknown::Skip, Lengths::Positional)
                  .required("printer", s.printer)
                  .defaulted("job", s.job, std::optional<Job>{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

}  // namespace core_base::record

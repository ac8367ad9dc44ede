/*
 * Asks a printer about its current job, stops, pauses or resumes it, and fetches its picture. Each
 * operation opens a session of its own, makes one call on it and hands that call's errors on
 * unchanged. `job` passes the body through `read_job` to the record readers at the end, while the
 * commands share `command` and differ only in method and path suffix. They need the job's id,
 * which `job` yields in `Printing`.
 */
#include "net_prusalink/job.hpp"

#include <utility>

#include "core_base/json.hpp"
#include "net_prusalink/session.hpp"

namespace net_prusalink::job {

// An empty or blank body is success with no job, a readable one success with a `Printing`, and
// anything else an error. The blank test comes first because an empty text is not JSON and would
// fail as such.
core_base::record::Result<std::optional<Printing>> read_job(std::string_view body) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    bool empty = true;
    for (char c : body) {
        if (!blank(c)) {
            empty = false;
            break;
        }
    }
    if (empty) return std::optional<Printing>{};
    auto printing = core_base::json::read<Printing>(body);
    if (!printing) return std::unexpected(std::move(printing.error()));
    return std::optional<Printing>(std::move(*printing));
}

// The suffix brings its own slash: id 42 with `/pause` gives `api/v1/job/42/pause`, and an empty
// suffix addresses the job itself.
std::string command_path(std::uint64_t id, std::string_view suffix) {
    std::string path = "api/v1/job/" + std::to_string(id);
    path += suffix;
    return path;
}

// `//thumb/a.png` becomes `thumb/a.png`, without a leading slash like the other paths given to a
// session here. The result is a view into `reference`, whose text has to outlive it.
std::string_view picture_path(std::string_view reference) {
    while (!reference.empty() && reference.front() == '/') reference.remove_prefix(1);
    return reference;
}

namespace {

std::expected<void, error::PrusaLinkError> command(const link::Link& link, std::string_view method, std::uint64_t id,
                                                   std::string_view suffix, const timings::Timings& timings) {
    session::Session session(link, timings);
    // Only success or failure goes on to the caller; the body of the answer is dropped.
    auto body = session.bare(method, command_path(id, suffix));
    if (!body) return std::unexpected(std::move(body.error()));
    return {};
}

}  // namespace

std::expected<std::optional<Printing>, error::PrusaLinkError> job(const link::Link& link,
                                                                  const timings::Timings& timings) {
    session::Session session(link, timings);
    auto body = session.get("api/v1/job");
    if (!body) return std::unexpected(std::move(body.error()));
    auto read = read_job(*body);
    // Here the call worked and its body did not read, hence `Malformed`; a failed call has already
    // returned above with its own kind.
    if (!read) return std::unexpected(error::PrusaLinkError::Malformed{std::move(read.error())});
    return std::move(*read);
}

std::expected<void, error::PrusaLinkError> stop(const link::Link& link, std::uint64_t id,
                                                const timings::Timings& timings) {
    return command(link, "DELETE", id, "", timings);
}

std::expected<void, error::PrusaLinkError> pause(const link::Link& link, std::uint64_t id,
                                                 const timings::Timings& timings) {
    return command(link, "PUT", id, "/pause", timings);
}

std::expected<void, error::PrusaLinkError> resume(const link::Link& link, std::uint64_t id,
                                                  const timings::Timings& timings) {
    return command(link, "PUT", id, "/resume", timings);
}

std::expected<std::string, error::PrusaLinkError> picture(const link::Link& link, std::string_view reference,
                                                          const timings::Timings& timings) {
    // No "Accept": the printer serves the picture in whatever format it keeps.
    session::Session session(link, timings);
    return session.call(session::Call{.method = "GET", .path = picture_path(reference)});
}

}  // namespace net_prusalink::job

namespace core_base::record {

using net_prusalink::job::PrintedFile;
using net_prusalink::job::Printing;
using net_prusalink::job::Refs;

Result<Refs> Read<Refs>::read(const Value& v, Ctx& ctx) {
    Refs r;
    auto ok = Fields("Refs", Unknown::Skip, Lengths::Positional)
                  .defaulted("thumbnail", r.thumbnail, std::optional<std::string>{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return r;
}

// Every field has a fallback, so an object with none of them still reads, with an empty name.
Result<PrintedFile> Read<PrintedFile>::read(const Value& v, Ctx& ctx) {
    PrintedFile f;
    auto ok = Fields("PrintedFile", Unknown::Skip, Lengths::Positional)
                  .defaulted("name", f.name, std::string{})
                  .defaulted("display_name", f.display_name, std::optional<std::string>{})
                  .defaulted("refs", f.refs, Refs{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return f;
}

Result<Printing> Read<Printing>::read(const Value& v, Ctx& ctx) {
    Printing p;
    // Read through a reader of its own rather than `defaulted` with an empty fallback:
    // g++ 12 warns about the moved fallback's strings, which are never touched.
    auto file = [&p](const Value& value, Ctx& c) -> Result<void> {
        auto r = Read<std::optional<PrintedFile>>::read(value, c);
        if (!r) return std::unexpected(r.error());
        p.file = std::move(*r);
        return {};
    };
    // `id` is the one field a job must have, as the commands build their path from it. Without a
    // `file`, `p.file` is left unset.
    auto ok = Fields("Printing", Unknown::Skip, Lengths::Positional)
                  .required("id", p.id)
                  .custom("file", Presence::Defaulted, file, [&p] { p.file.reset(); })
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return p;
}

}  // namespace core_base::record

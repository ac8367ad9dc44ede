// The readers of what a PrusaLink printer sends (status, current job, version, the
// error document of a refusal) on untrusted text. Nothing may crash or leak; a read
// that succeeds gives the same record when read again, a job body reads as "no job"
// exactly when it is blank, and a blank refusal body gives the status's fixed reason.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core_base/json.hpp"
#include "net_prusalink/error.hpp"
#include "net_prusalink/job.hpp"
#include "net_prusalink/link.hpp"
#include "net_prusalink/status.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

template <class T>
void read_twice(std::string_view text) {
    const auto first = core_base::json::read<T>(text);
    const auto again = core_base::json::read<T>(text);
    if (first.has_value() != again.has_value()) std::abort();
    if (first && !(*first == *again)) std::abort();
    if (!first && first.error().message() != again.error().message()) std::abort();
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    read_twice<net_prusalink::status::Status>(text);
    read_twice<net_prusalink::link::Version>(text);
    read_twice<net_prusalink::error::stated::Reported>(text);

    const auto job = net_prusalink::job::read_job(text);
    if (blank(text) && (!job || job->has_value())) std::abort();
    if (!blank(text) && job && !job->has_value()) std::abort();
    if (job && job->has_value()) {
        const auto printing = core_base::json::read<net_prusalink::job::Printing>(text);
        if (!printing || !(*printing == **job)) std::abort();
    }

    // The reason of a refusal reads any body (a printer may send an empty title, so
    // the reason itself may be empty).
    const std::string reason = net_prusalink::error::stated::reason(409, text);
    if (blank(text) && reason != "it is printing, or a file of that name is already there") std::abort();
    return 0;
}

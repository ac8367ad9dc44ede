// The send job: one link call on a detached thread, its reports and its one final
// message over the job's channel.

#include "quorvel_app/job/send.hpp"

#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/network/links.hpp"

namespace quorvel_app::job::send {

namespace {

// Deletes the path itself when it goes out of scope (a link is removed, its target
// stays), so that the file goes whatever way the upload ends, an exception included.
// A failed deletion is ignored: the file may be gone already.
class RemoveAfter {
public:
    RemoveAfter(const std::filesystem::path& path, bool remove) : path_(path), remove_(remove) {}
    RemoveAfter(const RemoveAfter&) = delete;
    RemoveAfter& operator=(const RemoveAfter&) = delete;
    ~RemoveAfter() {
        if (!remove_) return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    const std::filesystem::path& path_;
    bool remove_;
};

// The final message of a failed link call.
SendProgress failure(const printer_link::error::SendError& error) {
    if (error.is_cancelled()) return progress::Cancelled{};
    return progress::Failed{core_base::error::chain(error, ": ")};
}

}  // namespace

SendJob::SendJob()
    : progress(job::channel<SendProgress>().second), cancel(std::make_shared<std::atomic<bool>>(false)) {}

SendJob& SendJob::operator=(SendJob&& other) noexcept {
    if (this != &other) {
        raise();
        progress = std::move(other.progress);
        label = std::move(other.label);
        cancel = std::move(other.cancel);
        transfer = other.transfer;
        starting = other.starting;
        sdcp = other.sdcp;
    }
    return *this;
}

SendJob::~SendJob() { raise(); }

void SendJob::raise() const {
    if (cancel) cancel->store(true);
}

SendJob SendJob::spawn(SendRequest request, std::shared_ptr<network::Links> links) {
    auto [sender, receiver] = job::channel<SendProgress>();
    SendJob handle;
    handle.progress = std::move(receiver);
    handle.label = request.label;
    handle.transfer = {};
    handle.starting = std::holds_alternative<Start>(request.action);
    handle.sdcp = std::holds_alternative<printer_link::wire::Sdcp>(request.wire);
    // Without links there is nothing to call: the sending end goes at once, as when
    // the thread is refused.
    if (!links) return handle;
    // When the system refuses the thread, the work and the sending end it owns are
    // destroyed here, so the channel reads closed at the next poll.
    (void)job::detached([request = std::move(request), links = std::move(links), out = std::move(sender),
                         flag = handle.cancel]() mutable {
        try {
            run(std::move(request), *links, out, *flag);
        } catch (const std::exception& e) {
            // A fault below (out of memory): the job ends without its final message,
            // which the poll reports as a thread that stopped without finishing.
            core_base::log::logger("quorvel_app::job::send")
                ->error("the sending thread stopped error={}", core_base::text::debug_quoted(e.what()));
        }
    });
    return handle;
}

void run(SendRequest request, network::Links& links, const job::Sender<SendProgress>& out,
         const std::atomic<bool>& cancel) {
    const std::string label = request.label;
    SendProgress outcome = std::visit(
        [&](auto& action) -> SendProgress {
            using Action = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Action, Upload>) {
                const RemoveAfter removal(action.path, action.remove);
                const printer_link::wire::Progress report = [&out](net_sdcp::upload::Transfer transfer) {
                    (void)out.send(transfer);
                };
                const printer_link::wire::CancelCheck cancelled = [&cancel] { return cancel.load(); };
                auto uploaded = links.upload(request.wire, action.path, report, cancelled);
                if (!uploaded) return failure(uploaded.error());
                return progress::Uploaded{label, std::move(*uploaded)};
            } else {
                auto started = links.start_print(request.wire, action.name);
                if (!started) return failure(started.error());
                return progress::Started{label, std::move(action.name)};
            }
        },
        request.action);
    (void)out.send(std::move(outcome));
}

}  // namespace quorvel_app::job::send

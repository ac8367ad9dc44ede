#include "quorvel_app/job/send.hpp"

#include <utility>

#include "quorvel_app/network/links.hpp"

namespace quorvel_app::job::send {

SendJob::SendJob() : progress(job::channel<SendProgress>().second), cancel(std::make_shared<std::atomic<bool>>(false)) {}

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

SendJob SendJob::spawn(SendRequest request, std::shared_ptr<network::Links> /*links*/) {
    SendJob job;
    job.label = request.label;
    return job;
}

void run(SendRequest /*request*/, network::Links& /*links*/, const job::Sender<SendProgress>& /*out*/,
         const std::atomic<bool>& /*cancel*/) {}

}  // namespace quorvel_app::job::send

// The slicing job's thread, its handle and the handle's label.

#include "quorvel_app/job/slice.hpp"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/spawn.hpp"

namespace quorvel_app::job {

SliceJob::SliceJob(Receiver<Progress> receiver, CancelFlag flag)
    : receiver_(std::move(receiver)), flag_(std::move(flag)) {}

// The flag is exchanged for nullopt because a moved-from optional still holds a value: the old
// handle's destructor would otherwise call raise() on a moved-from flag.
SliceJob::SliceJob(SliceJob&& other) noexcept
    : stage(other.stage),
      done(other.done),
      total(other.total),
      receiver_(std::move(other.receiver_)),
      flag_(std::exchange(other.flag_, std::nullopt)) {}

SliceJob& SliceJob::operator=(SliceJob&& other) noexcept {
    if (this != &other) {
        // The job being replaced is cancelled before its flag is overwritten, since this handle
        // could not reach its thread afterwards.
        cancel();
        stage = other.stage;
        done = other.done;
        total = other.total;
        receiver_ = std::move(other.receiver_);
        flag_ = std::exchange(other.flag_, std::nullopt);
    }
    return *this;
}

// Dropping the handle only asks the thread to stop; it does not wait for it.
SliceJob::~SliceJob() { cancel(); }

void SliceJob::cancel() const {
    if (flag_) flag_->raise();
}

bool SliceJob::cancelling() const { return flag_ && flag_->raised(); }

SliceJob SliceJob::spawn(SliceRequest request, SliceReached reached) {
    auto [sender, receiver] = channel<Progress>();
    CancelFlag flag;
    // A refused thread destroys the work, and the sender with it, at once: the first
    // poll then finds the channel disconnected and reports the lost thread.
    (void)detached([request = std::move(request), sender = std::move(sender), flag,
                    reached = std::move(reached)]() mutable {
        const pipeline::ProgressSink progress = [&sender, &reached](Progress message) {
            if (reached) {
                // The message is moved into the channel before `reached` runs, so a listener that
                // polls in answer already finds it there. The copy is what `reached` is given.
                const Progress copy = message;
                (void)sender.send(std::move(message));
                reached(copy);
            } else {
                (void)sender.send(std::move(message));
            }
        };
        try {
            Outcome outcome = pipeline::run(std::move(request), flag, progress);
            // The outcome goes through the same sink as the progress, so `reached` hears of it
            // too.
            progress(Progress{std::move(outcome)});
        } catch (const std::exception& e) {
            // A fault below (out of memory in the engine): the job ends without an
            // outcome, which its poll reports as the lost thread.
            core_base::log::logger("quorvel_app::job::slice")
                ->error("the slicing thread stopped error={}", core_base::text::debug_quoted(e.what()));
        }
    });
    return SliceJob(std::move(receiver), std::move(flag));
}

SliceJob SliceJob::replaying(std::vector<Progress> messages) {
    auto [sender, receiver] = channel<Progress>();
    // The sender goes when this function returns, so messages without an outcome end in the
    // lost-thread failure.
    for (auto& message : messages) (void)sender.send(std::move(message));
    return SliceJob(std::move(receiver), CancelFlag{});
}

std::optional<Outcome> SliceJob::poll() {
    // Drains what is waiting, so only the newest stage and layer counts remain when the channel
    // runs empty. The outcome ends the job: a poll after it finds the sender gone and reports the
    // lost thread.
    for (;;) {
        auto message = receiver_.try_receive();
        if (!message) {
            if (message.error() == Missing::Empty) return std::nullopt;
            return Outcome{Failed{std::string(lost::SLICING)}};
        }
        if (auto* reached = std::get_if<Stage>(&*message)) {
            stage = *reached;
        } else if (auto* layers = std::get_if<Layers>(&*message)) {
            done = layers->done;
            total = layers->total;
        } else {
            return std::get<Outcome>(std::move(*message));
        }
    }
}

std::string SliceJob::label() const {
    if (cancelling()) return "Cancelling";
    std::string text(word(stage));
    // With done 3 and total 10 the stage's word is followed by " layer 3 of 10"; a total of 0
    // means no layer count yet and gives "...".
    if (total != 0) return text + " layer " + std::to_string(done) + " of " + std::to_string(total);
    return text + "...";
}

}  // namespace quorvel_app::job

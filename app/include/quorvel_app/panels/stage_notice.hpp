#pragma once
// The notice cards over the stage: a small stack floating over the bottom centre of
// the 3D stage that shows the running send, slicing and layer-cutting jobs with their
// progress and Cancel, a file waiting on a printer to be started, the broken models of
// the shown plate, a model too large for the chosen printer and the last status
// message.
//
// Cards, top to bottom, each only while its condition holds: the send job, the slicing
// job, the preview job, the waiting file, the broken models, the model too large, the
// message. With no card to show (an idle status, or a message whose time is up) the
// status line rests on the word "Ready", faint and without a card, where a message's
// text would stand. Everything is
// read from the application state each frame; the only state of the notices' own is
// the fingerprint of the last status seen with the time it was first seen, kept in the
// kit's per-widget memory under one fixed id for the run.
//
// Clicks change the state in the frame of the click: Cancel raises a job's flag (or,
// for the preview, drops its result channel) at once; "Start print", "Repair",
// "Keep as it is" and "Put away" are carried out after every card is drawn.
//
// UI thread only, between Kit::begin_frame and Kit::end_frame for the drawing; the
// plain functions below need no toolkit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/repair.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::panels::stage_notice {

// ---- Rules that need no toolkit.

// The widest a notice may be over a stage `stage_width` points wide: the width less
// 96, within 0..520 (a NaN width gives 0).
[[nodiscard]] float stack_width(float stage_width);

// The seven cards, in their order from the top of the stack.
enum class Card : std::uint8_t { Send, Slicing, Preview, Waiting, Broken, TooLarge, Message };

// Which cards hold their condition this frame.
struct Present {
    bool send = false;
    bool slicing = false;
    bool preview = false;
    bool waiting = false;
    bool broken = false;
    bool too_large = false;
    bool message = false;
};

// The present cards in stack order.
[[nodiscard]] std::vector<Card> order(const Present& present);

// The send card's label: "Cancelling" once the flag is raised; else "Starting {}" for
// a job that only starts a print; else "Connecting to {}" while the total is 0 over
// SDCP; else "Sending to {}" ({} = the printer's label).
[[nodiscard]] std::string send_label(const network::SendJob& job);
// Bytes sent ÷ total while the total is above 0; none before.
[[nodiscard]] std::optional<float> send_progress(const network::SendJob& job);
// Layers done ÷ total while the total is above 0; none before.
[[nodiscard]] std::optional<float> slice_progress(const job::SliceJob& job);
// "{:.0} %" of the fraction × 100 ("42 %").
[[nodiscard]] std::string percentage(float fraction);

// The models the broken card lists, in scene order: on the shown plate, visible, with
// at least one defect in their import summary, not in the keep-as-is list and with no
// repair under way.
[[nodiscard]] std::vector<scene::ObjectId> broken_models(const scene::Scene& scene, const repair::Repairs& repairs);
// "{} is broken" with the one model's name, else "{} models on this plate are
// broken" with the count. Ids that name no model count, but give an empty name.
[[nodiscard]] std::string broken_title(const scene::Scene& scene, const std::vector<scene::ObjectId>& ids);
// Every defect line of every listed model, in order, joined by line breaks.
[[nodiscard]] std::string broken_hover(const scene::Scene& scene, const std::vector<scene::ObjectId>& ids);
// Appends each id to the keep-as-is list unless it is there already.
void keep_as_is(repair::Repairs& repairs, const std::vector<scene::ObjectId>& ids);

// The status's fingerprint: SipHash-1-3 with the all-zero key over its kind, its text
// and, for a message with readings, each reading's text and kind.
[[nodiscard]] std::uint64_t fingerprint(const status::Status& status);

// The last status seen: its fingerprint and when it was first seen (seconds of the
// toolkit's clock).
struct Seen {
    std::uint64_t fingerprint = 0;
    double since = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// What the message card does this frame.
struct MessageShow {
    bool shown = false;
    // A repaint to ask for, seconds from now, so that a shown message goes on time.
    std::optional<double> repaint_in;
    friend bool operator==(const MessageShow&, const MessageShow&) = default;
};

// How long a message (not a failure) stays on screen, seconds.
inline constexpr double MESSAGE_SECONDS = 4.0;

// The message card's rule at `now`: an idle status shows nothing (and `seen` is kept).
// Otherwise, when its fingerprint differs from the one in `seen`, `seen` becomes (this
// fingerprint, now). A failure is always shown; a message only while its age (now
// minus the stored time) is at most 4 s and no job card shows, and then with a repaint
// asked 4 s minus its age from now.
[[nodiscard]] MessageShow message_rule(const status::Status& status, std::optional<Seen>& seen, double now,
                                       bool job_card);

// ---- Drawing.

// Draws one job card's content (360 wide) at the layout cursor: the Cancel square at
// the right (disabled while `cancelling`), the percentage left of it when the progress
// is known, the label cut with "…" in the space left, and under them the 6-high bar
// (its indeterminate animation without a progress). True when Cancel was clicked.
bool job_card(std::string_view label, std::optional<float> progress, bool cancelling);

// The waiting card's content: "{} is on {}" with the file and the printer's label,
// then "Start print". True when "Start print" was clicked.
bool waiting_to_print(const network::Sent& sent);

// What the broken card's buttons asked for.
enum class BrokenClick : std::uint8_t { None, Repair, Keep };
// The broken card's content for the listed models (not empty).
BrokenClick broken(const scene::Scene& scene, const std::vector<scene::ObjectId>& ids);

// The too-large card's content: `text` (`slice::too_large`) in amber, wrapped at
// `width` in at most three rows.
void too_large(std::string_view text, float width);
// The too-large card's content width: the text on one row, at most `width`.
[[nodiscard]] float too_large_width(std::string_view text, float width);

// The message card's content for a status that is not idle, at most `width` wide.
// True when "Put away" (failures only) was clicked.
bool message(const status::Status& status, float width);

// Draws the stack over the stage rectangle `stage` (or "Ready" without any card) and
// carries out the clicks.
void ui(Window& window, const ImRect& stage);

// One card as drawn: its kind and its main text (the job's label, "{} is on {}", the
// broken card's title, the too-large reason, the status text).
struct Shown {
    Card card;
    std::string text;
    friend bool operator==(const Shown&, const Shown&) = default;
};
// The cards `ui` drew in the frame under way (or the frame that just ended), in
// order; empty when it drew none or was not called in that frame.
[[nodiscard]] std::vector<Shown> shown_this_frame();
// The kind's name: "send", "slicing", "preview", "waiting", "broken", "too large" or
// "message".
[[nodiscard]] std::string_view card_name(Card card);

}  // namespace quorvel_app::panels::stage_notice

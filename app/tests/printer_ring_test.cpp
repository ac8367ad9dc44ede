// The printer progress ring: its look from a reading, the arc's geometry worked out by
// hand, and a few headless frames of the painter and the pop-up.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network_records.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/printer_card/ring.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "headless.hpp"

namespace {

using quorvel_app::network::Network;
using quorvel_app::network::Reach;
using quorvel_app::network::Reading;
using quorvel_app::network::Target;
using quorvel_app::network::Trouble;
using quorvel_app::panels::printer_card::face;
using quorvel_app::panels::printer_card::Tone;
using quorvel_app::panels::printer_card::tone_colour;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::paint::to_imgui;
using quorvel_app::ui::theme::Colour;
namespace ring = quorvel_app::panels::printer_card::ring;
using printer_link::state::State;

// Leaves the file, stage, error and progress unset, so a test adds just the fields whose effect it
// checks.
State idle() {
    State s;
    s.state = "idle";
    return s;
}

// A stage of nullopt makes the face fall back to the status word, giving "Printing" instead of
// "Exposing". A progress of nullopt stands for a printer that reports none, which differs from a
// reported 0 in type but gives the same waiting look.
State printing(std::optional<float> progress, std::optional<std::string> stage = "exposing") {
    State s;
    s.state = "printing";
    s.busy = true;
    s.stage = std::move(stage);
    s.file = "part.ctb";
    s.progress = progress;
    return s;
}

// Builds the look the way the card does, from the face first and then the same reading. A null
// reading is allowed and means nothing has been heard; the tone then rests on reach alone, Quiet
// for NotAsked and Fault for NotAnswering.
ring::Look look_of(const Reading* reading, Reach reach = Reach::Answering) {
    return ring::Look::from(face(reach, reading), reading);
}

// ---- The face the ring and its pop-up read.

TEST(PrinterRingFace, HeadlineToneAndJob) {
    // In detail, nullopt means that the face has no job at all, while "" means a job with nothing
    // to say about it. The two must stay apart, since a paused print still shows its file.
    struct Case {
        const char* what;
        State state;
        const char* headline;
        Tone tone;
        std::optional<std::string> detail;
    };
    // The stage stays "printing" here and just the status says paused. With the "pausing" case,
    // where it is the other way round, this shows that either field is enough to turn the face to
    // Paused.
    State paused_by_status = printing(0.2F, "printing");
    paused_by_status.state = "paused";
    State layered = printing(0.05F);
    layered.layer = 10;
    layered.layer_count = 200;
    // Minutes are rounded up: 125 s is 2.08 minutes and reads "3 min left".
    layered.remaining_s = 125;
    State layers_only = layered;
    layers_only.remaining_s.reset();
    State time_only = layered;
    // The layer count of 200 is left in place on purpose: without a current layer the whole layer
    // part goes, rather than showing a count alone.
    time_only.layer.reset();
    State bare = printing(std::nullopt, std::nullopt);
    // The job hangs on the file name, so clearing it gives a face without a job even though the
    // printer is busy.
    bare.file.reset();
    State stopped_with_error = idle();
    stopped_with_error.file = "part.ctb";
    // An error left over on an idle printer changes the job's detail to "Stopped: E" but not the
    // headline or tone, which stay Ready.
    stopped_with_error.error = "E";
    State complete = idle();
    complete.file = "part.ctb";
    complete.stage = "complete";
    State stopped = complete;
    stopped.stage = "stopped";
    State last = complete;
    // With neither an error nor a stage to tell how the job ended, the detail falls back to the
    // neutral "Last print".
    last.stage.reset();
    const std::vector<Case> cases = {
        {"pausing", printing(0.2F, "pausing"), "Paused", Tone::Paused, ""},
        {"paused status", paused_by_status, "Paused", Tone::Paused, ""},
        {"layers and time", layered, "Exposing", Tone::Working, "Layer 10 of 200 \u00B7 3 min left"},
        {"layers only", layers_only, "Exposing", Tone::Working, "Layer 10 of 200"},
        {"time only", time_only, "Exposing", Tone::Working, "3 min left"},
        {"status word, no file", bare, "Printing", Tone::Working, std::nullopt},
        {"error", stopped_with_error, "Ready", Tone::Ready, "Stopped: E"},
        {"complete", complete, "Ready", Tone::Ready, "Finished"},
        {"stopped", stopped, "Ready", Tone::Ready, "Stopped"},
        {"otherwise", last, "Ready", Tone::Ready, "Last print"},
    };
    for (const Case& c : cases) {
        const Reading reading{c.state};
        const auto f = face(Reach::Answering, &reading);
        EXPECT_EQ(f.headline, c.headline) << c.what;
        EXPECT_EQ(f.tone, c.tone) << c.what;
        // Maps a missing job to nullopt before comparing, so a job with an empty detail cannot
        // pass for no job, nor the reverse.
        EXPECT_EQ(f.job ? std::optional<std::string>(f.job->detail) : std::nullopt, c.detail) << c.what;
    }
    State warm = idle();
    // Temperatures are rounded to whole degrees, 31.6 to 32 and 24.2 to 24. Once the light source
    // is cleared below, its separator has to go with it.
    warm.uv_led_c = 31.6F;
    warm.chamber_c = 24.2F;
    const Reading both{warm};
    EXPECT_EQ(face(Reach::Answering, &both).temperatures, "Light source 32 \u00B0C \u00B7 Hood 24 \u00B0C");
    warm.uv_led_c.reset();
    const Reading hood{warm};
    EXPECT_EQ(face(Reach::Answering, &hood).temperatures, "Hood 24 \u00B0C");
}

// Time left counts in whole minutes, rounded up, and drops a part that is zero: 3601 s is 61
// minutes, so "1 h 1 min left", while 7200 s is "2 h left" with no minutes. Zero seconds has words
// of its own.
TEST(PrinterRingFace, LeftAndCapitalised) {
    using quorvel_app::panels::printer_card::capitalised;
    using quorvel_app::panels::printer_card::left;
    EXPECT_EQ(left(0), "Almost done");
    EXPECT_EQ(left(1), "1 min left");
    EXPECT_EQ(left(59), "1 min left");
    EXPECT_EQ(left(3600), "1 h left");
    EXPECT_EQ(left(3601), "1 h 1 min left");
    EXPECT_EQ(left(7200), "2 h left");
    EXPECT_EQ(left(7260), "2 h 1 min left");
    EXPECT_EQ(capitalised("exposing"), "Exposing");
    // Upper case can be longer than the input: one character becomes two letters here, so the
    // first character cannot be replaced in place.
    EXPECT_EQ(capitalised("\u00DFx"), "SSx");
    EXPECT_EQ(capitalised(""), "");
    EXPECT_EQ(capitalised("\u00E9lan"), "\u00C9lan");
}

// ---- The look.

TEST(PrinterRingLook, FollowsTheReading) {
    // An empty reading is passed on as a null pointer, which is how the cases with nothing heard
    // yet are made.
    struct Case {
        const char* what;
        std::optional<Reading> reading;
        Reach reach;
        ring::Look want;
    };
    State paused = printing(0.3F, "paused");
    // Paused and without progress: this must not give the waiting look, or the ring would keep
    // turning for a print that stands still.
    State pausing_still = printing(std::nullopt, "pausing");
    State idle_with_progress = idle();
    // Progress on an idle printer belongs to its last job, so the look drops it and the ring shows
    // no arc.
    idle_with_progress.progress = 0.5F;
    idle_with_progress.file = "part.ctb";
    const std::vector<Case> cases = {
        {"idle", Reading{idle()}, Reach::Answering, {std::nullopt, false, Tone::Ready}},
        {"printing half", Reading{printing(0.5F)}, Reach::Answering, {0.5F, false, Tone::Working}},
        {"over one, kept", Reading{printing(1.2F)}, Reach::Answering, {1.2F, false, Tone::Working}},
        {"progress 0 waits", Reading{printing(0.0F)}, Reach::Answering, {std::nullopt, true, Tone::Working}},
        {"no progress waits", Reading{printing(std::nullopt)}, Reach::Answering, {std::nullopt, true, Tone::Working}},
        {"paused at 0.3", Reading{paused}, Reach::Answering, {0.3F, false, Tone::Paused}},
        {"pausing never waits", Reading{pausing_still}, Reach::Answering, {std::nullopt, false, Tone::Paused}},
        {"idle progress dropped", Reading{idle_with_progress}, Reach::Answering, {std::nullopt, false, Tone::Ready}},
        {"trouble", Reading{Trouble{"refused", true}}, Reach::NotAnswering, {std::nullopt, false, Tone::Fault}},
        {"no reading yet", std::nullopt, Reach::NotAsked, {std::nullopt, false, Tone::Quiet}},
        {"not answering", std::nullopt, Reach::NotAnswering, {std::nullopt, false, Tone::Fault}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(look_of(c.reading ? &*c.reading : nullptr, c.reach), c.want) << c.what;
    }
}

// The look is found through the watch stored under "sdcp:" and the board's id. Before that watch
// exists, and with no scan done, the board counts as not asked and is Quiet. The target points
// into net.boards, so the board is added before the target is taken.
TEST(PrinterRingLook, OfASavedPrinterReadsItsWatch) {
    Network net;
    net.boards.push_back(network_records::board("Bench", "mb-1", "10.0.0.7"));
    const Target bench = &net.boards[0];
    EXPECT_EQ(ring::Look::of(net, bench), (ring::Look{std::nullopt, false, Tone::Quiet}));
    net.watches["sdcp:mb-1"].last = Reading{printing(0.25F)};
    EXPECT_EQ(ring::Look::of(net, bench), (ring::Look{0.25F, false, Tone::Working}));
}

// ---- The geometry.

TEST(PrinterRingGeometry, SegmentsGrowWithTheSweep) {
    // A full turn has 64 segments and a part of one is rounded up: 0.3 × 64 = 19.2 gives 20. The
    // result is held between 1 and 64, so 1.2 still gives 64, and a negative or NaN sweep gives 1
    // rather than an undefined conversion to an integer.
    struct Case {
        float sweep;
        std::uint32_t want;
    };
    const std::vector<Case> cases = {
        {0.0F, 1}, {0.001F, 1}, {1.0F / 64, 1}, {0.25F, 16}, {0.3F, 20},
        {0.5F, 32}, {1.0F, 64}, {1.2F, 64}, {-0.5F, 1}, {std::nanf(""), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ring::segments(c.sweep), c.want) << c.sweep;
}

TEST(PrinterRingGeometry, ArcByLookAndTime) {
    // While waiting, the start of the arc is the fraction of 0.8 × time and the sweep stays a
    // quarter. Dropping the whole turns keeps the phase below 1 however long the program has run.
    const ring::Look waiting{std::nullopt, true, Tone::Working};
    // 0.8 × 0.3125 = 0.25; 0.8 × 1.25 = 1 (a whole turn: phase 0); 0.8 × 2.5 = 2.
    EXPECT_EQ(ring::arc(waiting, 0.3125), (ring::Arc{0.25F, 0.25F}));
    EXPECT_EQ(ring::arc(waiting, 1.25), (ring::Arc{0.0F, 0.25F}));
    EXPECT_EQ(ring::arc(waiting, 0.0), (ring::Arc{0.0F, 0.25F}));
    EXPECT_EQ(ring::arc(waiting, 3.4375), (ring::Arc{0.75F, 0.25F}));  // 2.75
    // A NaN time falls back to phase 0, so that no NaN reaches the points.
    EXPECT_EQ(ring::arc(waiting, std::nan("")), (ring::Arc{0.0F, 0.25F}));

    // With progress the arc starts at the top whatever the time is, and its sweep is the progress
    // capped at one turn, so 1.2 draws a full ring. With neither progress nor waiting there is no
    // arc, which is not the same as one of zero length.
    EXPECT_EQ(ring::arc({0.5F, false, Tone::Working}, 0.3125), (ring::Arc{0.0F, 0.5F}));
    EXPECT_EQ(ring::arc({1.2F, false, Tone::Working}, 0.0), (ring::Arc{0.0F, 1.0F}));
    EXPECT_EQ(ring::arc({0.3F, false, Tone::Paused}, 7.0), (ring::Arc{0.0F, 0.3F}));
    EXPECT_EQ(ring::arc({std::nullopt, false, Tone::Ready}, 0.3125), std::nullopt);
}

// The points come from float sines and cosines, so they are compared within a small tolerance
// instead of exactly.
void expect_near(ImVec2 got, ImVec2 want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4) << what;
}

TEST(PrinterRingGeometry, HalfArcRunsFromTheTopClockwiseToTheBottom) {
    // Radius 14: the points lie on a circle of 12.5 around (100, 50).
    const std::vector<ImVec2> p = ring::arc_points(ImVec2(100, 50), 14, ring::Arc{0.0F, 0.5F});
    // Half a turn is 32 segments, and a line of 32 segments has 33 points. The test stops here on
    // a mismatch because the lines below index into the vector.
    ASSERT_EQ(p.size(), 33U);
    // Screen y grows downwards, so the top of the circle is at 50 − 12.5 = 37.5.
    expect_near(p.front(), ImVec2(100, 37.5F), "top");
    expect_near(p[16], ImVec2(112.5F, 50), "right, a quarter on");
    expect_near(p.back(), ImVec2(100, 62.5F), "bottom");
    // Point 8 is an eighth of a turn on: up and to the right.
    const float d = 12.5F * std::sqrt(0.5F);
    // d is about 8.84, which puts the point near (108.84, 41.16).
    expect_near(p[8], ImVec2(100 + d, 50 - d), "an eighth on");
    for (const ImVec2& q : p) EXPECT_GE(q.x, 100 - 1e-4) << "never on the left half";
}

TEST(PrinterRingGeometry, WaitingQuarterStartsAtItsPhase) {
    // Phase 0.25: from the right (3 o'clock) a quarter on to the bottom.
    const std::vector<ImVec2> p = ring::arc_points(ImVec2(0, 0), 11, ring::Arc{0.25F, 0.25F});
    // A quarter turn is 16 segments, hence 17 points, and radius 11 less the inset of 1.5 puts
    // them on a circle of 9.5.
    ASSERT_EQ(p.size(), 17U);
    expect_near(p.front(), ImVec2(9.5F, 0), "start");
    expect_near(p.back(), ImVec2(0, 9.5F), "end");
    // A full circle closes on itself, 65 points.
    const std::vector<ImVec2> full = ring::arc_points(ImVec2(0, 0), 11, ring::Arc{0.0F, 1.0F});
    ASSERT_EQ(full.size(), 65U);
    expect_near(full.front(), full.back(), "closed");
    // A ring too small for its inset draws on its centre, never inside out.
    for (const ImVec2& q : ring::arc_points(ImVec2(5, 5), 1, ring::Arc{0.0F, 0.5F})) {
        // Radius 1 less the inset of 1.5 would be −0.5, which would put each point on the opposite
        // side of the centre; the radius is held at 0 instead.
        expect_near(q, ImVec2(5, 5), "collapsed");
    }
}

// The percentage needs room: a radius of 11 is too small for it and 11.5 is enough. Unlike the
// arc, the number is not capped, so 1.2 reads "120" around a ring that is merely full. Where
// nullopt comes back, the painter draws the glyph.
TEST(PrinterRingGeometry, MiddleTextOrGlyph) {
    EXPECT_EQ(ring::middle_text({0.5F, false, Tone::Working}, 14), "50");
    EXPECT_EQ(ring::middle_text({0.5F, false, Tone::Working}, 11), std::nullopt);
    EXPECT_EQ(ring::middle_text({0.5F, false, Tone::Working}, 11.5F), "50");
    EXPECT_EQ(ring::middle_text({1.2F, false, Tone::Working}, 14), "120");
    EXPECT_EQ(ring::middle_text({0.3F, false, Tone::Paused}, 14), "30");
    EXPECT_EQ(ring::middle_text({0.424F, false, Tone::Working}, 14), "42");
    EXPECT_EQ(ring::middle_text({std::nullopt, true, Tone::Working}, 14), std::nullopt);
}

// Ready has a track of its own because it draws no arc, so the track is what carries its colour;
// the other four tones share one grey.
TEST(PrinterRingGeometry, Colours) {
    EXPECT_EQ(ring::track_colour(Tone::Ready), (Colour{36, 93, 62, 115}));
    for (Tone t : {Tone::Working, Tone::Paused, Tone::Fault, Tone::Quiet}) {
        EXPECT_EQ(ring::track_colour(t), (Colour{57, 65, 75, 255}));
    }
    EXPECT_EQ(ring::glyph_colour(Tone::Fault), (Colour{138, 142, 148, 255}));
    EXPECT_EQ(ring::glyph_colour(Tone::Ready), (Colour{169, 167, 163, 255}));
}

// ---- Frames.

ImFont* font_at(float size) { return quorvel_app::ui::fonts::get(quorvel_app::ui::fonts::Family::proportional(), size); }

// The glyph is drawn at 0.85 of the ring's radius, so the frames look for it at size 11.9 in a
// ring of 14 and at 9.35 in the pop-up's ring of 11.
constexpr ImWchar PRINTER_GLYPH = 0xE3DC;

TEST(PrinterRingFrames, HalfDoneShowsTheRightHalfAndItsPercentage) {
    quorvel_app::testing::Headless h;
    const ring::Look look{0.5F, false, Tone::Working};
    const ImVec2 c(200, 100);
    const auto& frame = h.frame([&] { ring::paint(ImGui::GetWindowDrawList(), look, false, c, 14); });
    const auto arc = h.bounds_of(to_imgui(tone_colour(Tone::Working)));
    ASSERT_TRUE(arc);
    // A 3-wide stroke along the right half of the 12.5 circle; the toolkit's
    // anti-aliased line reaches half its width plus one point beyond the path (15).
    EXPECT_GE(arc->Min.x, c.x - 2.6F);
    // The path's 12.5, half the stroke (1.5) and the one point of anti-aliasing add up to 15. A
    // full ring would reach as far to the left too, which the bound on Min.x rules out.
    EXPECT_NEAR(arc->Max.x, c.x + 15, 0.1);
    EXPECT_NEAR(arc->Min.y, c.y - 15, 0.1);
    EXPECT_NEAR(arc->Max.y, c.y + 15, 0.1);
    EXPECT_TRUE(h.has_colour(to_imgui(ring::track_colour(Tone::Working))));
    EXPECT_FALSE(h.has_colour(to_imgui(ring::LIT_BACKDROP)));
    EXPECT_TRUE(h.drew_glyph(font_at(10), '5'));
    EXPECT_TRUE(h.drew_glyph(font_at(10), '0'));
    // Text and glyph share the middle of the ring, so one must exclude the other.
    EXPECT_FALSE(h.drew_glyph(font_at(0.85F * 14), PRINTER_GLYPH));
    // A ring with known progress stands still and must not ask for another frame, or it would keep
    // the program redrawing for nothing.
    EXPECT_FALSE(frame.repaint_in().has_value());
}

TEST(PrinterRingFrames, WaitingTurnsAndAsksForFrames) {
    quorvel_app::testing::Headless h;
    const ring::Look look{std::nullopt, true, Tone::Working};
    const ImVec2 c(200, 100);
    const auto& frame = h.frame([&] { ring::paint(ImGui::GetWindowDrawList(), look, false, c, 14); });
    // A delay of 0 asks for the next frame at once, which is what keeps the arc turning without
    // any input.
    EXPECT_EQ(frame.repaint_in(), std::optional<double>(0.0));
    EXPECT_TRUE(h.drew_glyph(font_at(0.85F * 14), PRINTER_GLYPH));
    // Wherever it stands now, the quarter covers under half of the box a full ring
    // would; a quarter turn later (0.3125 s) it has moved on.
    const auto before = h.bounds_of(to_imgui(tone_colour(Tone::Working)));
    ASSERT_TRUE(before);
    // The last argument moves the clock on: 0.3125 s × 0.8 is a quarter turn. The bounds before it
    // are taken first because bounds_of looks at the latest frame.
    h.frame([&] { ring::paint(ImGui::GetWindowDrawList(), look, false, c, 14); }, 0.3125);
    const auto after = h.bounds_of(to_imgui(tone_colour(Tone::Working)));
    ASSERT_TRUE(after);
    // A whole ring's stroke would span 30 each way.
    EXPECT_LE(before->GetWidth(), 18);
    EXPECT_LE(before->GetHeight(), 18);
    // One axis is enough, since a quarter turn can leave an edge where it was: going from the
    // upper right to the lower right moves the top edge but not the left one.
    EXPECT_TRUE(std::abs(before->Min.x - after->Min.x) > 5 || std::abs(before->Min.y - after->Min.y) > 5);
}

TEST(PrinterRingFrames, ReadyAndLitShowsTrackBackdropAndGlyphOnly) {
    quorvel_app::testing::Headless h;
    const ring::Look look{std::nullopt, false, Tone::Ready};
    const ImVec2 c(200, 100);
    const auto& frame = h.frame([&] { ring::paint(ImGui::GetWindowDrawList(), look, true, c, 14); });
    const auto backdrop = h.bounds_of(to_imgui(ring::LIT_BACKDROP));
    ASSERT_TRUE(backdrop);
    // A disc of radius 16 (its anti-aliased rim half a point inside in full colour).
    EXPECT_NEAR(backdrop->GetWidth(), 31, 0.1);
    EXPECT_TRUE(h.has_colour(to_imgui(ring::track_colour(Tone::Ready))));
    // No progress means no arc, so the tone's own colour must not turn up anywhere in the frame.
    EXPECT_FALSE(h.has_colour(to_imgui(tone_colour(Tone::Ready))));
    EXPECT_TRUE(h.drew_glyph(font_at(0.85F * 14), PRINTER_GLYPH));
    EXPECT_FALSE(frame.repaint_in().has_value());
}

// Three saved boards: two answering (half done, ready), one silent.
struct Printers {
    // Watches are keyed by "sdcp:" and the board's id, so those keys must match the ids given to
    // the boards. Attic gets no watch and, with the scan marked as done, counts as not answering
    // instead of not yet asked.
    Network net;
    Printers() {
        net.boards.push_back(network_records::board("Bench", "mb-1", "10.0.0.7"));
        net.boards.push_back(network_records::board("Shelf", "mb-2", "10.0.0.8"));
        net.boards.push_back(network_records::board("Attic", "mb-3", "10.0.0.9"));
        State half = printing(0.5F);
        half.remaining_s = 125;
        net.watches["sdcp:mb-1"].last = Reading{half};
        net.watches["sdcp:mb-2"].last = Reading{idle()};
        net.scanned = true;
    }
};

TEST(PrinterRingFrames, PopupListsThePrintersInViewAndNamesTheOneClicked) {
    quorvel_app::testing::Headless h;
    Printers p;
    // Starts with an older choice, to show that drawing or hovering leaves the answer alone and
    // that a click replaces it.
    std::optional<std::string> answer = "sdcp:earlier";
    h.frame([&] { ring::popup(p.net, answer); });

    // Copies: the side tree is replaced by every frame.
    ASSERT_NE(h.find(Role::Button, "Bench"), nullptr);
    ASSERT_NE(h.find(Role::Button, "Shelf"), nullptr);
    const quorvel_app::ui::access::Node bench_node = *h.find(Role::Button, "Bench");
    const quorvel_app::ui::access::Node shelf_node = *h.find(Role::Button, "Shelf");
    const auto* bench = &bench_node;
    const auto* shelf = &shelf_node;
    EXPECT_EQ(h.find(Role::Button, "Attic"), nullptr);
    EXPECT_FLOAT_EQ(bench->width, 300);
    EXPECT_FLOAT_EQ(bench->height, 46);
    // Rows are 46 high and 48 apart, so there is a gap of 2 between them.
    EXPECT_FLOAT_EQ(shelf->y - bench->y, 48);
    // The small ring draws the half arc and the glyph, never the percentage.
    // (Its state line, in the same tone, starts 38 points in.)
    const ImRect bench_ring(bench->x, bench->y, bench->x + 36, bench->y + bench->height);
    const auto arc = h.bounds_of(to_imgui(tone_colour(Tone::Working)), &bench_ring);
    ASSERT_TRUE(arc);
    EXPECT_GE(arc->Min.x, bench->x + 19 - 2.6F);
    // The ring's centre is 19 points in and halfway down the row, at 23. Its radius of 11 reaches
    // 9.5 + 1.5 + 1 = 12 from there.
    EXPECT_NEAR(arc->Max.x, bench->x + 19 + 12, 0.1);
    EXPECT_NEAR(arc->Min.y, bench->y + 23 - 12, 0.1);
    EXPECT_NEAR(arc->Max.y, bench->y + 23 + 12, 0.1);
    EXPECT_TRUE(h.drew_glyph(font_at(0.85F * 11), PRINTER_GLYPH, &bench_ring));
    EXPECT_FALSE(h.drew_glyph(font_at(10), '5', &bench_ring));
    EXPECT_EQ(answer, "sdcp:earlier");

    // Hover and click take no drawing code: they run the pop-up given to h.frame again. That code
    // holds p and answer by reference, so both must outlive these calls.
    ASSERT_TRUE(h.hover(Role::Button, "Shelf"));
    const ImRect shelf_row(shelf->x, shelf->y, shelf->x + shelf->width, shelf->y + shelf->height);
    EXPECT_TRUE(h.has_colour(to_imgui(Colour{39, 45, 52, 255}), &shelf_row));
    EXPECT_EQ(answer, "sdcp:earlier");

    ASSERT_TRUE(h.click(Role::Button, "Shelf"));
    EXPECT_EQ(answer, "sdcp:mb-2");
    ASSERT_TRUE(h.click(Role::Button, "Bench"));
    EXPECT_EQ(answer, "sdcp:mb-1");
}

// Tab moves the focus to the first row without choosing it; Enter then does what a click does. The
// extra frames let each key take effect and the side tree catch up before it is read.
TEST(PrinterRingFrames, PopupRowsTakeTheKeyboard) {
    quorvel_app::testing::Headless h;
    Printers p;
    std::optional<std::string> answer;
    h.frame([&] { ring::popup(p.net, answer); });
    h.key(quorvel_app::testing::keys::TAB);
    h.frames(3);
    ASSERT_NE(h.find(Role::Button, "Bench"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Bench")->focused);
    EXPECT_EQ(answer, std::nullopt);
    h.key(quorvel_app::testing::keys::ENTER);
    h.frames(2);
    EXPECT_EQ(answer, "sdcp:mb-1");
}

}  // namespace

// The input queue's one-transition rule and the feeding of events to the toolkit.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstddef>
#include <string>
#include <vector>

#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/platform/toolkit.hpp"

namespace quorvel_app::platform {
namespace {

using events::Action;
using events::Event;

// Checks how raw window events are split into per-frame batches and then written into ImGui's
// input state. The small builders make events that go either into an events::Queue, whose take()
// hands out one frame's batch at a time, or as a list to toolkit::feed, which updates the ImGuiIO
// of the current context. The queue tests compare batches event for event, while the feed tests
// read back key, modifier, pointer and character fields. The feed fixture creates its own context,
// so key state carries over between feeds within a test but not from one test to the next.
Event key(int code, Action action) { return events::Key{.key = code, .action = action}; }
Event button(int b, bool down) { return events::PointerButton{.button = b, .down = down}; }
Event move(float x) { return events::PointerMove{.x = x, .y = 0}; }
Event text(char32_t c) { return events::Character{.code = c}; }

// One scenario: the events pushed in order before the first take, and the batches that the takes
// must then give back.
struct QueueCase {
    // Becomes the suffix of the generated test's name, so it must be unique and, by googletest's
    // rules, hold only letters, digits and underscores.
    std::string name;
    std::vector<Event> pushed;
    // The frames' batches, as indices into `pushed`.
    std::vector<std::vector<std::size_t>> frames;
};

class QueueRule : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueRule, SpreadsSecondTransitionsOverFrames) {
    const QueueCase& c = GetParam();
    events::Queue queue;
    for (const auto& e : c.pushed) queue.push(e);
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
        // pending() must hold before each expected take and fail after the last one, so a case
        // pins the number of frames as well as their contents.
        ASSERT_TRUE(queue.pending()) << "frame " << f;
        std::vector<Event> expected;
        for (std::size_t i : c.frames[f]) expected.push_back(c.pushed[i]);
        EXPECT_EQ(queue.take(), expected) << "frame " << f;
    }
    EXPECT_FALSE(queue.pending());
    // Taking from a drained queue gives an empty batch instead of failing; the Empty case gets
    // here without an earlier take.
    EXPECT_TRUE(queue.take().empty());
}

// A batch ends just before an event that would change a key or button for the second time in it;
// that event opens the next batch. With move, press A, text, release A, move, the release is the
// second change of A, so the batches are {0, 1, 2} and {3, 4}. Repeats do not count as changes,
// and key 0 and button 0 are tracked apart although their numbers are equal.
INSTANTIATE_TEST_SUITE_P(
    Events, QueueRule,
    ::testing::Values(
        QueueCase{"Empty", {}, {}},
        QueueCase{"PressAndReleaseOfAKey",
                  {key(GLFW_KEY_A, Action::Press), key(GLFW_KEY_A, Action::Release)},
                  {{0}, {1}}},
        QueueCase{"OtherEventsPassUntilTheSecondTransition",
                  {move(1), key(GLFW_KEY_A, Action::Press), text(U'a'), key(GLFW_KEY_A, Action::Release), move(2)},
                  {{0, 1, 2}, {3, 4}}},
        QueueCase{"DifferentKeysShareAFrame",
                  {key(GLFW_KEY_A, Action::Press), key(GLFW_KEY_B, Action::Press), key(GLFW_KEY_A, Action::Release),
                   key(GLFW_KEY_B, Action::Release)},
                  {{0, 1}, {2, 3}}},
        QueueCase{"RepeatsAreNoTransition",
                  {key(GLFW_KEY_A, Action::Press), key(GLFW_KEY_A, Action::Repeat), key(GLFW_KEY_A, Action::Repeat),
                   key(GLFW_KEY_A, Action::Release)},
                  {{0, 1, 2}, {3}}},
        QueueCase{"ButtonClickOverTwoFrames", {move(5), button(0, true), button(0, false)}, {{0, 1}, {2}}},
        QueueCase{"ButtonsApartFromEachOtherAndFromKeys",
                  {button(0, true), button(1, true), key(0, Action::Press), button(0, false), button(1, false)},
                  {{0, 1, 2}, {3, 4}}},
        QueueCase{"DoubleClickTakesFourFrames",
                  {button(0, true), button(0, false), button(0, true), button(0, false)},
                  {{0}, {1}, {2}, {3}}}),
    [](const auto& info) { return info.param.name; });

TEST(EventQueue, KeepsLaterEventsQueuedBehindTheHeldOne) {
    events::Queue queue;
    queue.push(button(0, true));
    queue.push(button(0, false));
    // The press comes out alone, because the release is held for the next take.
    ASSERT_EQ(queue.take().size(), 1U);
    queue.push(move(3));  // arrives after the release: stays behind it
    EXPECT_EQ(queue.take(), (std::vector<Event>{button(0, false), move(3)}));
}

// ---- Feeding the toolkit.

class ToolkitFeed : public ::testing::Test {
protected:
    // GetIO() works on the current context, so the context has to exist before set_up runs;
    // CreateContext makes the new one current when there is none.
    ToolkitFeed() : context_(ImGui::CreateContext()) { toolkit::set_up(ImGui::GetIO()); }
    // Destroying the current context also clears ImGui's current pointer, which lets the next
    // test's context become current.
    ~ToolkitFeed() override { ImGui::DestroyContext(context_); }
    static ImGuiIO& io() { return ImGui::GetIO(); }
    // Feeds without a layout function; only the letter-key test passes one.
    static void feed(const std::vector<Event>& list) { toolkit::feed(io(), list); }

private:
    ImGuiContext* context_;
};

// KeyMap turns ImGui's own key names into indices of KeysDown. Those indices are GLFW's key codes
// here, so KeysDown can be read by GLFW code directly.
TEST_F(ToolkitFeed, KeysByGlfwCodeThroughTheKeyMap) {
    EXPECT_EQ(io().KeyMap[ImGuiKey_Enter], GLFW_KEY_ENTER);
    EXPECT_EQ(io().KeyMap[ImGuiKey_Tab], GLFW_KEY_TAB);
    EXPECT_EQ(io().KeyMap[ImGuiKey_Z], GLFW_KEY_Z);
    feed({key(GLFW_KEY_ENTER, Action::Press)});
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_ENTER]);
    feed({key(GLFW_KEY_ENTER, Action::Repeat)});
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_ENTER]);
    // GLFW_KEY_UNKNOWN is -1 and 100000 lies far past the end of KeysDown, so neither may be used
    // as an index. The release in the same batch must still take effect.
    feed({key(GLFW_KEY_ENTER, Action::Release), key(GLFW_KEY_UNKNOWN, Action::Press), key(100000, Action::Press)});
    EXPECT_FALSE(io().KeysDown[GLFW_KEY_ENTER]);
}

// The text fields' Ctrl+A, C, V, X, Y and Z are the keys marked so on the user's
// layout: a key that makes a letter counts as that letter's key, any other by place.
TEST_F(ToolkitFeed, ALetterKeyCountsAsTheLetterTheLayoutMakes) {
    // AZERTY: the key at US Q's place makes "a"; US M's place makes ",".
    const auto azerty = [](int k) -> quorvel_app::platform::x11::KeyCharacters {
        // The pair holds the plain and the shifted character of the key.
        if (k == GLFW_KEY_Q) return {U'a', U'A'};
        if (k == GLFW_KEY_M) return {U',', U'?'};
        return {};
    };
    toolkit::feed(io(), std::vector<Event>{key(GLFW_KEY_Q, Action::Press)}, azerty);
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_A]);
    EXPECT_FALSE(io().KeysDown[GLFW_KEY_Q]);
    // A release has to go through the same mapping as its press, or A would stay down for good. M
    // makes a comma here, which is no letter, so it keeps its own code.
    toolkit::feed(io(), std::vector<Event>{key(GLFW_KEY_Q, Action::Release), key(GLFW_KEY_M, Action::Press)}, azerty);
    EXPECT_FALSE(io().KeysDown[GLFW_KEY_A]);
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_M]);
    // Without a layout every key counts by its place.
    feed({key(GLFW_KEY_M, Action::Release), key(GLFW_KEY_Q, Action::Press)});
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_Q]);
}

TEST_F(ToolkitFeed, ModifiersFromHeldKeysOrFromTheEvent) {
    // A scripted chord carries its modifiers without pressing the modifier keys.
    feed({events::Key{.key = GLFW_KEY_Z, .action = Action::Press, .mods = events::CTRL | events::SHIFT}});
    EXPECT_TRUE(io().KeyCtrl);
    EXPECT_TRUE(io().KeyShift);
    EXPECT_FALSE(io().KeyAlt);
    // The release still names CTRL and SHIFT, yet the modifiers go off with it; otherwise a chord
    // would leave Ctrl on after it ended.
    feed({events::Key{.key = GLFW_KEY_Z, .action = Action::Release, .mods = events::CTRL | events::SHIFT}});
    EXPECT_FALSE(io().KeyCtrl);
    // A held modifier key stays in effect over frames without events.
    feed({key(GLFW_KEY_RIGHT_ALT, Action::Press)});
    feed({});
    EXPECT_TRUE(io().KeyAlt);
    feed({key(GLFW_KEY_RIGHT_ALT, Action::Release)});
    EXPECT_FALSE(io().KeyAlt);
}

TEST_F(ToolkitFeed, PointerWheelAndText) {
    // Button 7 lies past ImGui's five MouseDown entries and must be skipped. The two scrolls
    // arrive in one frame and add up: -2 and -1 give a wheel of -3.
    feed({move(12.5F), button(1, true), button(7, true), events::Scroll{.dx = 1, .dy = -2},
          events::Scroll{.dx = 0, .dy = -1}, text(U'é')});
    EXPECT_EQ(io().MousePos.x, 12.5F);
    EXPECT_TRUE(io().MouseDown[1]);
    EXPECT_FALSE(io().MouseDown[0]);
    EXPECT_EQ(io().MouseWheel, -3.0F);
    EXPECT_EQ(io().MouseWheelH, 1.0F);
    ASSERT_EQ(io().InputQueueCharacters.Size, 1);
    EXPECT_EQ(io().InputQueueCharacters[0], static_cast<ImWchar>(0xE9));
    // Leaving the window sets the position to -FLT_MAX, ImGui's mark for no pointer. Button 1 was
    // not released, so it stays down.
    feed({events::PointerEnter{.inside = false}, events::Dropped{.paths = {"/x"}}, events::CloseRequested{}});
    EXPECT_EQ(io().MousePos.x, -FLT_MAX);
    EXPECT_TRUE(io().MouseDown[1]);
}

}  // namespace
}  // namespace quorvel_app::platform

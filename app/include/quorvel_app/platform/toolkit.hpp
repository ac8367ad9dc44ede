#pragma once
// Feeds the program's own events to the toolkit (Dear ImGui 1.86 keeps key and button
// state only: io.KeysDown indexed by GLFW key codes through io.KeyMap, io.MouseDown,
// io.MousePos, the wheel and typed characters). The window and the headless test
// harness share this, so scripted tests go through the same path as the window.

#include <span>

#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/platform/x11.hpp"

struct ImGuiIO;

namespace quorvel_app::platform::toolkit {

// Sets the key map (ImGuiKey_* to GLFW key codes) and the backend's name and flags.
void set_up(ImGuiIO& io);

// Applies one frame's events: keys to KeysDown (repeats change nothing), the modifier
// flags from the held modifier keys or the modifiers an event carried, characters to
// the input queue, pointer moves (leaving the window puts the pointer nowhere),
// buttons 0-4, scroll notches, focus. Drops, close requests, resizes and content
// scales are not the toolkit's and are skipped.
//
// `layout` tells what a key code makes on the user's keyboard layout (none: nothing
// known): a key that makes a Latin letter counts as that letter's key, so the text
// fields' Ctrl+A, C, V, X, Y and Z are the keys marked so; any other key counts by its
// place.
void feed(ImGuiIO& io, std::span<const events::Event> events, x11::KeyCharacters (*layout)(int key) = nullptr);

}  // namespace quorvel_app::platform::toolkit

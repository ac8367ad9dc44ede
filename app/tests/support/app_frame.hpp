#pragma once
// One frame of the real application in the headless harness, as the frame driver
// runs it: the raw-input hook gets the frame's events with the toolkit's focus facts
// and takes what it wants, the toolkit gets the rest, then the application draws (and
// after it `extra`, inside the same frame).

#include <functional>
#include <vector>

#include "headless.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/events.hpp"

namespace quorvel_app::testing {

const frame::Frame& app_frame(Headless& harness, app::SlicerApp& app, std::vector<platform::events::Event> events,
                              const std::function<void()>& extra = {});

}  // namespace quorvel_app::testing

#pragma once
// A scope around calls into GL and the window system.
//
// What the GL driver allocates on this thread while a `GraphicsCalls` lives is not
// reported as a leak: the software rasteriser keeps blocks that LeakSanitizer cannot
// trace back (the driver has no frame pointers, and it is unloaded before the check
// runs). Only calls into GL and the window system sit inside one; nothing of ours
// allocates there. Without the sanitizers it is an empty value.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quorvel_app::platform {

#if defined(__SANITIZE_ADDRESS__)
using GraphicsCalls = __lsan::ScopedDisabler;
#else
struct GraphicsCalls {
    // Not trivial, so that an unnamed-use scope is no "unused variable".
    GraphicsCalls() {}   // NOLINT(modernize-use-equals-default)
    ~GraphicsCalls() {}  // NOLINT(modernize-use-equals-default)
    GraphicsCalls(const GraphicsCalls&) = delete;
    GraphicsCalls& operator=(const GraphicsCalls&) = delete;
};
#endif

}  // namespace quorvel_app::platform

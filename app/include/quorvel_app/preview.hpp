#pragma once
// The layer preview: what it shows (an opened sliced file or the live stack), the
// shown layer and the playback. The viewport work adds the sources' content and the
// job slots.

#include <cstddef>
#include <optional>

namespace quorvel_app::preview {

// What the preview shows.
struct Source {
    std::size_t layer_count = 0;
};

struct Preview {
    std::optional<Source> source;
    // The layer shown.
    std::size_t shown = 0;
    // The layers of the source.
    std::size_t layer_count = 0;
    // The playback steps through the layers.
    bool playing = false;
};

}  // namespace quorvel_app::preview

#pragma once
// Opening a sliced file as the layer preview's source.
//
// The file's family is found by its name's extension (`core_pipeline::read::
// claimed_by`), else by its first bytes (`core_pipeline::read::sniff`), and the
// family's reader reads its header and layer index only: no layer is decoded until the
// mask view asks for one, so opening costs the same whatever the layer count. A sliced
// file is untrusted input; everything read from it is bounded by its readers.
//
// UI thread only; the file's stream is then kept by the preview and read on the UI
// thread alone.

#include "quorvel_app/files.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::sliced {

// Opens `handed` as the preview's source, in this order:
//   1. the plate fingerprint of `scene` is taken;
//   2. a reader is opened on the file (a path behind an 8 KiB buffer, bytes in memory
//      from their start); failing that the status shows "cannot read {name}" with the
//      system's error under it;
//   3. the family by extension, else by content (a file no family recognises, shorter
//      than 2 bytes, or a read error while looking);
//   4. the family's reader opens it; a failure of 3 or 4 shows "cannot open {name}"
//      with the cause under it;
//   5. a file of no layer shows "{name} has no layers" and is dropped;
//   6. otherwise the preview is reset (a running preview job's result is then ignored,
//      a running measurement cancelled, the picture and textures dropped), the file
//      with its identity key and the fingerprint of 1 becomes the source, its top
//      layer the current one, the mask view fitted;
//   7. `layers` (the section panel's showing-layers flag) is set and the status shows
//      "Opened {name}".
// The name is the handed file's name shown as a path (a file on disk, its whole path).
// Failures are failed statuses (the chain joined by ": ") and leave the preview, its
// jobs, its measurement and its textures as they were, and `layers` alone.
void open(preview::Preview& preview, bool& layers, status::Status& status, const files::Handed& handed,
          const scene::Scene& scene);

}  // namespace quorvel_app::sliced

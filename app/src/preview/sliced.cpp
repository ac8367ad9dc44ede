// Opening a sliced file as the layer preview's source.

#include "quorvel_app/preview/sliced.hpp"

#include <memory>
#include <string>
#include <utility>

#include "core_base/error.hpp"
#include "core_pipeline/read.hpp"

namespace quorvel_app::sliced {

namespace {

using core_base::error::Context;

// The failed status of a context with its cause under it.
template <class E>
status::Status failure(std::string context, E cause) {
    return status::Status::failed(Context(std::move(context), std::move(cause)));
}

}  // namespace

// Each failure sets only the status and returns, so the preview and the layers flag keep their
// state until the file has been opened and found to have layers.
void open(preview::Preview& preview, bool& layers, status::Status& status, const files::Handed& handed,
          const scene::Scene& scene) {
    const std::uint64_t plate = preview::plate_fingerprint(scene);
    const std::string name = handed.name().string();

    auto stream = handed.reader();
    if (!stream) {
        status = failure("cannot read " + name, std::move(stream.error()));
        return;
    }

    // The file's name is asked first. Only when no family claims it does sniff look at the stream,
    // which is lent to it here and handed over for good to open_from.
    auto family = core_pipeline::read::claimed_by(handed.name());
    if (!family) {
        auto found = core_pipeline::read::sniff(**stream);
        if (!found) {
            status = failure("cannot open " + name, std::move(found.error()));
            return;
        }
        family = *found;
    }

    auto opened = family->open_from(std::move(*stream));
    if (!opened) {
        status = failure("cannot open " + name, std::move(opened.error()));
        return;
    }
    if (opened->file().layers.empty()) {
        status = status::Status::Failed{name + " has no layers"};
        return;
    }

    preview::ReadFile file;
    // The header has to be taken before the next line moves the opened file to the heap, since the
    // move may leave the old object without its contents.
    file.header = opened->file();
    file.opened = std::make_unique<core_pipeline::read::Opened>(std::move(*opened));
    file.name = name;
    file.identity = preview::file_identity(handed);
    file.plate = plate;
    preview.open_file(std::move(file));

    layers = true;
    status = status::Status::Message{"Opened " + name};
}

}  // namespace quorvel_app::sliced

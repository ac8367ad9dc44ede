/*
 * Chooses how to open a file from its name alone, without reading it, and hands it to the matching
 * entry of the services table.
 */
#include "quorvel_app/app/open.hpp"

#include <string_view>
#include <utility>

#include "core_base/text.hpp"
#include "core_pipeline/read.hpp"

namespace quorvel_app::app {

Opener opener_for(const std::filesystem::path& name) {
    const auto extension = files::extension(name.native());
    // Lower-casing lets "PLATE.QUORVEL" count as a project; an extension that is not UTF-8 never
    // does.
    if (extension && core_base::text::is_utf8(*extension) && core_base::text::ascii_lower(*extension) == "quorvel") {
        return Opener::Project;
    }
    if (core_pipeline::read::claimed_by(name).has_value()) return Opener::Sliced;
    // Model is the fallback, so an unknown or missing extension goes to the importer.
    return Opener::Model;
}

void open_by_what_it_is(const Services& services, const Environment& env, state::Parts parts, files::Handed handed) {
    switch (opener_for(handed.name())) {
        case Opener::Project:
            services.project_open(parts, env, std::move(handed));
            return;
        case Opener::Sliced:
            services.sliced_open(parts, std::move(handed));
            return;
        case Opener::Model:
            services.import_open(parts, std::move(handed));
            return;
    }
}

}  // namespace quorvel_app::app

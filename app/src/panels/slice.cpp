#include "quorvel_app/panels/slice.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

namespace quorvel_app::panels::slice {

namespace {

// The printer's file extension without its dot; empty without a printer.
std::string extension_of(const slicing::Slicing& slicing) {
    if (!slicing.printer) return {};
    std::string ext = slicing.printer->output.file_extension();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

// `name` as one path component: trimmed, separators and control characters made "-".
std::string component(std::string_view name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    std::string out(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '-';
    }
    // "." and ".." would name a folder, not a file.
    if (out == "." || out == "..") return {};
    return out;
}

bool any_visible_here(const scene::Scene& scene) {
    return std::ranges::any_of(scene.objects, [&](const scene::SceneObject& object) {
        return scene.on_plate(object) && scene::Scene::printable(object);
    });
}

std::optional<unsigned> parallelism() {
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return std::nullopt;
    return n;
}

}  // namespace

std::optional<Bound> bound_machine(const state::Machine& /*machine*/, double /*now*/) { return std::nullopt; }

void broken_reminder(const scene::Scene& /*scene*/) {}

std::optional<Request> ui(Window& /*window*/, std::optional<std::string_view> /*reason*/, bool /*busy*/,
                          const std::optional<Bound>& /*bound*/) {
    return std::nullopt;
}

void start(Window& /*window*/, Plates /*plates*/, bool /*send*/) {}

std::filesystem::path output_path(const scene::Scene& scene, const slicing::Slicing& slicing, std::string_view name,
                                  const std::optional<std::filesystem::path>& folder) {
    std::string stem = component(name);
    if (stem.empty()) {
        const std::string_view plate =
            scene.current < scene.plates.size() ? std::string_view(scene.plates[scene.current]) : "plate";
        stem = slicing::plate_suffix(plate);
    }
    if (stem.empty()) stem = "plate";
    const std::string ext = extension_of(slicing);
    std::filesystem::path file(stem + "." + (ext.empty() ? std::string("goo") : ext));
    return folder ? *folder / file : file;
}

void start(const scene::Scene& scene, slicing::Slicing& slicing, status::Status& status, Plates plates, bool send,
           std::string_view name, const std::optional<std::filesystem::path>& folder) {
    const std::filesystem::path output = output_path(scene, slicing, name, folder);
    slicing.send_after = send;
    if (plates == Plates::Every) {
        // `start_all` shows a refusal of its first plate itself and says nothing on a
        // start.
        status = status::Status::Message{"Slicing"};
        if (slicing.start_all(scene, output, status, parallelism()) == 0) {
            status = status::Status::failed(slicing::StartError(slicing::StartError::NothingVisible{}));
        }
        if (status.get<status::Status::Failed>() != nullptr) slicing.send_after = false;
        return;
    }
    if (!status.report("Slicing", slicing.start(scene, scene.current, output, parallelism()))) {
        slicing.send_after = false;
    }
}

std::optional<std::string_view> refusal(const scene::Scene& scene, const slicing::Slicing& slicing) {
    if (!slicing.printer) return "Pick a machine to know the panel to slice for.";
    if (!slicing.resin_chosen) return "Add a resin to this printer: an exposure is measured on your machine.";
    if (!any_visible_here(scene)) return "Nothing visible on the plate to slice.";
    const auto& firmware = slicing.printer->firmware;
    if (!slicing.exposure.empty() && !firmware.per_layer_settings) {
        return "This printer reads the header alone, so exposure cannot vary by height.";
    }
    if (slicing.adaptive && !firmware.variable_layer_height) {
        return "This printer steps the plate by the header's layer height.";
    }
    return std::nullopt;
}

std::string label(const slicing::Slicing& slicing, std::size_t plates, bool every) {
    const std::string ext = extension_of(slicing);
    if (every) return fmt::format("Slice all {} plates to .{}", plates, ext);
    return fmt::format("Slice to .{}", ext);
}

}  // namespace quorvel_app::panels::slice

// The pictures of the recent files: rendering, encoding, writing and pruning, and the
// one background worker that runs the picture works in the order they were queued.
//
// One worker rather than a thread per file: two works for the same file would race on
// its ".part" name, and a work that pruned against an older list could delete the
// picture a later work had just written. Taken in order, each work prunes against a
// list at least as new as every work before it, so every listed file keeps its
// picture.

#include "quorvel_app/recent/picture.hpp"

#include <spng.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"
#include "core_thumbnail/render.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::recent::picture {

namespace {

namespace fs = std::filesystem;

// The renderer draws at twice the picture's size in each direction; the picture is
// its 2 x 2 average.
constexpr std::uint32_t DRAWN_WIDTH = 2 * WIDTH;
constexpr std::uint32_t DRAWN_HEIGHT = 2 * HEIGHT;
// zlib's fastest level.
constexpr int FAST_LEVEL = 1;

core_thumbnail::image::Rgb colour(Rgb c) { return {.r = c[0], .g = c[1], .b = c[2]}; }

// The system's error under a failed write (an I/O error when it names none).
std::error_code code_of(const core_base::error::IoError& error) {
    return error.code() ? error.code() : std::make_error_code(std::errc::io_error);
}

// Writes all of `bytes` to a new file (replacing one of that name).
std::expected<void, std::error_code> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto out = core_base::stream::FileWriter::create(path, bytes.size());
    if (!out) return std::unexpected(code_of(out.error()));
    if (auto wrote = out->write_all(bytes); !wrote) return std::unexpected(code_of(wrote.error()));
    if (auto flushed = out->flush(); !flushed) return std::unexpected(code_of(flushed.error()));
    return {};
}

// Whether a file name's extension is exactly "png": what follows its last dot, when
// that dot is not the name's first character.
bool png_named(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "png";
}

// One picture work: everything it uses is its own (meshes are shared read-only).
struct Work {
    Make make;
    fs::path picture;
    fs::path folder;
    std::vector<fs::path> keep;
};

void perform(const Work& work) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = work.make();
    } catch (const std::exception&) {
        return;
    }
    if (!bytes) return;
    if (!write(work.picture, *bytes)) return;
    (void)prune(work.folder, work.keep);
}

// The background worker: a first-in first-out queue of works and the one thread that
// takes them. The thread starts with the first work; at process exit the static's
// destruction stops it once the queue is empty and joins it.
class Worker {
public:
    // Queues a work; when the thread cannot be started the work is dropped.
    void push(Work work) {
        const std::scoped_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
            } catch (const std::system_error&) {
                return;
            }
        }
        queue_.push_back(std::move(work));
        queued_.notify_all();
    }

    bool drain(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
    }

private:
    void run(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // A stop request is heeded only once the queue is empty.
            if (!queued_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            auto work = std::make_unique<Work>(std::move(queue_.front()));
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            try {
                perform(*work);
            } catch (...) {  // NOLINT(bugprone-empty-catch): a failed picture is dropped
            }
            work.reset();
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::condition_variable_any idle_;
    std::deque<Work> queue_;
    bool busy_ = false;
    // Last, so it is stopped and joined before the queue and its locks go.
    std::jthread thread_;
};

Worker& worker() {
    static Worker the_worker;
    return the_worker;
}

}  // namespace

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::optional<fs::path> folder_of(const std::optional<fs::path>& profile_dir) {
    if (!profile_dir) return std::nullopt;
    const std::string& dir = profile_dir->native();
    const auto last = files::last_component(dir);
    // A root, an empty path or one ending in "..": nothing to replace, so "recent"
    // goes inside it.
    if (!last) return *profile_dir / "recent";
    const auto before = static_cast<std::size_t>(last->data() - dir.data());
    return fs::path(dir.substr(0, before) + "recent");
}

fs::path picture_path(const fs::path& folder, const fs::path& file) {
    return folder / fmt::format("{:016x}.png", fnv1a(file.native()));
}

std::vector<std::uint8_t> pixels(std::span<const Model> models, Rgb background, Rgb model) {
    const core_thumbnail::image::Thumbnail drawn =
        core_thumbnail::render::render(models, DRAWN_WIDTH, DRAWN_HEIGHT, colour(background), colour(model));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(WIDTH) * HEIGHT * 3);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            const auto a = drawn.at(2 * x, 2 * y);
            const auto b = drawn.at(2 * x + 1, 2 * y);
            const auto c = drawn.at(2 * x, 2 * y + 1);
            const auto d = drawn.at(2 * x + 1, 2 * y + 1);
            out[at++] = static_cast<std::uint8_t>((unsigned{a.r} + b.r + c.r + d.r) / 4);
            out[at++] = static_cast<std::uint8_t>((unsigned{a.g} + b.g + c.g + d.g) / 4);
            out[at++] = static_cast<std::uint8_t>((unsigned{a.b} + b.b + c.b + d.b) / 4);
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encoded(std::span<const Model> models, Rgb background,
                                                              Rgb model) {
    std::vector<std::uint8_t> rgb = pixels(models, background, model);
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    if (!ctx) return std::unexpected(std::string(spng_strerror(SPNG_EMEM)));
    const auto fail = [](int e) { return std::unexpected(std::string(spng_strerror(e))); };
    spng_ihdr ihdr{};
    ihdr.width = WIDTH;
    ihdr.height = HEIGHT;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    if (const int e = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1); e != 0) return fail(e);
    if (const int e = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, FAST_LEVEL); e != 0) return fail(e);
    if (const int e = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL); e != 0) return fail(e);
    if (const int e = spng_set_ihdr(ctx.get(), &ihdr); e != 0) return fail(e);
    if (const int e = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        e != 0) {
        return fail(e);
    }
    std::size_t size = 0;
    int error = 0;
    const std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &size, &error),
                                                             &std::free);
    if (!buffer) return fail(error != 0 ? error : SPNG_EMEM);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::expected<void, std::error_code> write(const fs::path& picture, std::span<const std::uint8_t> bytes) {
    std::error_code error;
    if (const fs::path parent = picture.parent_path(); !parent.empty()) {
        fs::create_directories(parent, error);
        if (error) return std::unexpected(error);
    }
    fs::path part = picture;
    part.replace_extension("part");
    if (auto written = write_file(part, bytes); !written) return written;
    fs::rename(part, picture, error);
    if (error) return std::unexpected(error);
    return {};
}

std::expected<void, std::error_code> prune(const fs::path& folder, std::span<const fs::path> keep) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::unexpected(error);
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const std::string name = entries->path().filename().native();
        if (!png_named(name)) continue;
        const fs::path path = folder / name;
        const bool listed = std::ranges::any_of(keep, [&](const fs::path& k) { return same_path(path, k); });
        // Only files go: unlink refuses a folder; a failed deletion is ignored.
        if (!listed) (void)::unlink(path.c_str());
    }
    return {};
}

std::vector<Model> of_plate(const scene::Scene& scene) {
    std::vector<Model> models;
    for (const scene::SceneObject& object : scene.objects) {
        if (scene.on_plate(object) && scene::Scene::printable(object)) models.emplace_back(object.mesh, object.transform);
    }
    return models;
}

void keep_with(const Recent& list, const fs::path& file, const std::optional<fs::path>& profile_dir, Make make) {
    const auto folder = folder_of(profile_dir);
    if (!folder) return;
    Work work{.make = std::move(make), .picture = picture_path(*folder, file), .folder = *folder, .keep = {}};
    work.keep.reserve(list.files.size());
    for (const RecentFile& entry : list.files) work.keep.push_back(picture_path(*folder, entry.path));
    worker().push(std::move(work));
}

void keep(const Recent& list, const fs::path& file, const std::optional<fs::path>& profile_dir,
          std::vector<Model> models) {
    if (models.empty()) return;
    keep_with(list, file, profile_dir,
              [models = std::move(models)]() -> std::optional<std::vector<std::uint8_t>> {
                  auto png = encoded(models, BACKGROUND, MODEL);
                  if (!png) return std::nullopt;
                  return std::move(*png);
              });
}

void keep_png(const Recent& list, const fs::path& file, const std::optional<fs::path>& profile_dir,
              std::vector<std::uint8_t> png) {
    keep_with(list, file, profile_dir,
              [png = std::move(png)]() mutable -> std::optional<std::vector<std::uint8_t>> { return std::move(png); });
}

bool drain(std::chrono::milliseconds limit) { return worker().drain(limit); }

}  // namespace quorvel_app::recent::picture

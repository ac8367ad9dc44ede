#pragma once
// The output file of a write or a conversion, replaced atomically.
//
// Nothing is written at the target path itself: the layers go to a temporary file in
// the same folder, named ".{file name}.quorvel-tmp" (a leading dot and an extension
// that no sliced-file kind claims, so it is never taken for a sliced file), behind a
// 1 MiB write buffer. `commit` flushes it, syncs it to the disk and renames it over the
// target; `discard` removes it. A failed or cancelled write therefore leaves a user's
// previous file byte for byte as it was.
//
// Used by both roads: `write::write` (which commits itself, or hands the finished
// TempOutput back to a caller that judges the result first) and the convert command
// (which hands `stream()` to `convert::Destination::write` and then commits or
// discards). A sink's `begin` wants to own its stream: give it `borrow()`, which
// writes through to `stream()` and never closes it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/stream.hpp"
#include "core_pipeline/error.hpp"

namespace core_pipeline::output {

// The size of the write buffer in front of the temporary file.
inline constexpr std::size_t OUTPUT_BUFFER_BYTES = std::size_t{1} << 20;

// ".{file_name}.quorvel-tmp".
[[nodiscard]] std::string temp_name(std::string_view file_name);

// A stream that writes, seeks and flushes through to another one, which it neither
// owns nor closes. The other stream must outlive it.
class BorrowedStream final : public core_base::stream::WriteSeek {
public:
    explicit BorrowedStream(core_base::stream::WriteSeek& inner) : inner_(&inner) {}
    std::expected<std::size_t, core_base::error::IoError> write(std::span<const std::uint8_t> buf) override {
        return inner_->write(buf);
    }
    std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset,
                                                                 core_base::stream::Whence whence) override {
        return inner_->seek(offset, whence);
    }
    std::expected<void, core_base::error::IoError> flush() override { return inner_->flush(); }

private:
    core_base::stream::WriteSeek* inner_;
};

class TempOutput {
public:
    // Creates (or truncates a leftover) ".{name}.quorvel-tmp" beside `target`. Fails
    // with `Create` {target, the OS error} when the folder does not exist, is not a
    // folder, or the file cannot be made; also when `target` has no file name.
    [[nodiscard]] static std::expected<TempOutput, error::PipelineError> create(const std::filesystem::path& target);

    TempOutput(TempOutput&& other) noexcept;
    TempOutput& operator=(TempOutput&& other) noexcept;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    // Discards the temporary file unless it was committed.
    ~TempOutput();

    [[nodiscard]] const std::filesystem::path& target() const { return target_; }
    [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_; }

    // The buffered stream over the temporary file. Valid until commit or discard.
    [[nodiscard]] core_base::stream::WriteSeek& stream() { return *writer_; }
    // A stream for a sink to own that writes through to `stream()`.
    [[nodiscard]] std::unique_ptr<core_base::stream::WriteSeek> borrow() {
        return std::make_unique<BorrowedStream>(*writer_);
    }

    // Flushes the buffer, syncs the file, closes it and renames it over the target
    // (replacing a file there). On failure the temporary file is removed and the
    // target is left as it was: `Io` with the OS error. Spends the TempOutput.
    [[nodiscard]] std::expected<void, error::PipelineError> commit() &&;
    // Closes and removes the temporary file; the target is not touched. Spends the
    // TempOutput. Never fails (a file that cannot be removed is left behind).
    void discard() &&;

private:
    TempOutput(std::filesystem::path target, std::filesystem::path temp,
               std::unique_ptr<core_base::stream::FileWriter> writer)
        : target_(std::move(target)), temp_(std::move(temp)), writer_(std::move(writer)) {}
    void drop();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::unique_ptr<core_base::stream::FileWriter> writer_;
};

}  // namespace core_pipeline::output

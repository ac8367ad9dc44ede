#pragma once
// The output file of a write or a conversion, replaced atomically.
//
// Nothing is written at the target path itself: the bytes go to a temporary file in
// the same folder, named ".{file name}.quorvel-tmp" (a leading dot and an extension
// that no sliced-file kind claims, so it is never taken for a sliced file), behind a
// write buffer (1 MiB unless the caller asks otherwise). `commit` flushes it, syncs
// it to the disk and renames it over the target; `discard` removes it. A failed or
// cancelled write therefore leaves a user's previous file byte for byte as it was.
//
// The result looks as an in-place write would have left it: a new file gets
// permissions 0666 before the process's umask, a replaced file keeps its permission
// bits, and a target that is a symbolic link (or a chain of them) stays a link: the
// temporary file goes beside the file the link ends at and replaces that file.
//
// Used by `write::write` (which commits itself, or hands the finished TempOutput
// back to a caller that judges the result first), by the convert command (which
// hands `stream()` to `convert::Destination::write` and then commits or discards)
// and by project saving (with an 8 KiB buffer). A sink's `begin` wants to own its stream: give it `borrow()`, which
// writes through to `stream()` and never closes it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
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
    // Creates ".{name}.quorvel-tmp" beside `target` (beside the file it ends at when
    // it is a symbolic link; a leftover temporary file is removed first) behind a
    // write buffer of `buffer_bytes` (0 acts as 1), and gives it the permission bits
    // of the file it will replace, if any. Fails with `Create` {target, the OS
    // error} when the folder does not exist, is not a folder, or the file cannot be
    // made; when `target` has no file name; when its links loop or nest more than 40
    // deep.
    [[nodiscard]] static std::expected<TempOutput, error::PipelineError> create(
        const std::filesystem::path& target, std::size_t buffer_bytes = OUTPUT_BUFFER_BYTES);

    TempOutput(TempOutput&& other) noexcept;
    TempOutput& operator=(TempOutput&& other) noexcept;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    // Discards the temporary file unless it was committed.
    ~TempOutput();

    // The path given to `create`, and the file that `commit` replaces (the same path
    // unless the target is a symbolic link).
    [[nodiscard]] const std::filesystem::path& target() const { return target_; }
    [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }
    [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_; }

    // The buffered stream over the temporary file. Valid until commit or discard.
    [[nodiscard]] core_base::stream::WriteSeek& stream() { return *writer_; }
    // A stream for a sink to own that writes through to `stream()`.
    [[nodiscard]] std::unique_ptr<core_base::stream::WriteSeek> borrow() {
        return std::make_unique<BorrowedStream>(*writer_);
    }

    // Flushes the buffer, syncs the file, closes it and renames it over the
    // destination (replacing a file there). On failure the temporary file is removed and the
    // target is left as it was: `Io` with the OS error. Spends the TempOutput.
    [[nodiscard]] std::expected<void, error::PipelineError> commit() &&;
    // Closes and removes the temporary file; the target is not touched. Spends the
    // TempOutput. Never fails (a file that cannot be removed is left behind).
    void discard() &&;

private:
    TempOutput(std::filesystem::path target, std::filesystem::path destination, std::filesystem::path temp,
               std::unique_ptr<core_base::stream::FileWriter> writer)
        : target_(std::move(target)),
          destination_(std::move(destination)),
          temp_(std::move(temp)),
          writer_(std::move(writer)) {}
    void drop();

    std::filesystem::path target_;
    std::filesystem::path destination_;
    std::filesystem::path temp_;
    std::unique_ptr<core_base::stream::FileWriter> writer_;
};

// Replaces `target` with `bytes` through a TempOutput (created with a buffer of their
// size, written, committed). On any failure the target is left as it was and the
// temporary file is removed: the `create`, write (`Io`) or `commit` error.
[[nodiscard]] std::expected<void, error::PipelineError> replace_file(const std::filesystem::path& target,
                                                                     std::span<const std::uint8_t> bytes);

}  // namespace core_pipeline::output

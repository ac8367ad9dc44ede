#include "core_pipeline/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace core_pipeline::output {

using core_base::error::IoError;
using core_base::stream::FileWriter;
using error::PipelineError;

namespace {

// Opens `path` read-only and syncs it to the disk (a folder too: its entries).
std::expected<void, IoError> sync_path(const std::filesystem::path& path, bool folder) {
    const int flags = O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    std::expected<void, IoError> result;
    if (::fsync(fd) != 0) result = std::unexpected(IoError::last_os_error());
    ::close(fd);
    return result;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

std::string temp_name(std::string_view file_name) {
    std::string out;
    out.reserve(file_name.size() + 14);
    out += '.';
    out += file_name;
    out += ".quorvel-tmp";
    return out;
}

std::expected<TempOutput, PipelineError> TempOutput::create(const std::filesystem::path& target) {
    const std::filesystem::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(
            PipelineError::Create{target, IoError(std::make_error_code(std::errc::is_a_directory))});
    }
    std::filesystem::path temp = target.parent_path() / temp_name(name.native());
    auto writer = FileWriter::create(temp, OUTPUT_BUFFER_BYTES);
    if (!writer) return std::unexpected(PipelineError::Create{target, std::move(writer.error())});
    return TempOutput(target, std::move(temp), std::make_unique<FileWriter>(std::move(*writer)));
}

TempOutput::TempOutput(TempOutput&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), writer_(std::move(other.writer_)) {}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
    if (this != &other) {
        drop();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        writer_ = std::move(other.writer_);
    }
    return *this;
}

TempOutput::~TempOutput() { drop(); }

void TempOutput::drop() {
    if (!writer_) return;
    writer_.reset();
    remove_quietly(temp_);
}

std::expected<void, PipelineError> TempOutput::commit() && {
    if (!writer_) {
        return std::unexpected(PipelineError::Io{IoError(IoError::Kind::Other, "the output was already closed")});
    }
    if (auto flushed = writer_->flush(); !flushed) {
        drop();
        return std::unexpected(PipelineError::Io{std::move(flushed.error())});
    }
    writer_.reset();
    if (auto synced = sync_path(temp_, false); !synced) {
        remove_quietly(temp_);
        return std::unexpected(PipelineError::Io{std::move(synced.error())});
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        IoError failure = IoError::last_os_error();
        remove_quietly(temp_);
        return std::unexpected(PipelineError::Io{std::move(failure)});
    }
    // The rename is done; syncing the folder only makes it durable sooner.
    const std::filesystem::path folder = target_.parent_path().empty() ? "." : target_.parent_path();
    (void)sync_path(folder, true);
    return {};
}

void TempOutput::discard() && { drop(); }

}  // namespace core_pipeline::output

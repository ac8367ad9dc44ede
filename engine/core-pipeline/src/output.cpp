#include "core_pipeline/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "core_base/cleanup.hpp"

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

// The temporary files alive now, each armed for removal should a signal end the
// program (`core_base::cleanup`), by path.
struct ArmedFiles {
    std::mutex mutex;
    std::map<std::string, core_base::cleanup::Armed, std::less<>> armed;
};

ArmedFiles& armed_files() {
    static ArmedFiles* files = new ArmedFiles();
    return *files;
}

void arm(const std::filesystem::path& temp) {
    ArmedFiles& files = armed_files();
    std::lock_guard lock(files.mutex);
    files.armed.insert_or_assign(temp.native(), core_base::cleanup::Armed::arm(temp));
}

// The file is gone, or stands under its final name.
void disarm(const std::filesystem::path& temp) {
    ArmedFiles& files = armed_files();
    std::lock_guard lock(files.mutex);
    if (auto it = files.armed.find(temp.native()); it != files.armed.end()) files.armed.erase(it);
}

// As many links as the system follows in one path (Linux's limit).
constexpr int MAX_LINKS = 40;

// The path that writing to `path` would reach: `path` itself, or where its chain of
// symbolic links ends (which need not exist yet). Relative links count from the
// folder of the link.
std::expected<std::filesystem::path, IoError> follow_links(std::filesystem::path path) {
    for (int hops = 0; hops <= MAX_LINKS; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(IoError(ec));
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return std::unexpected(IoError(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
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

std::expected<TempOutput, PipelineError> TempOutput::create(const std::filesystem::path& target,
                                                            std::size_t buffer_bytes) {
    const auto no_name = [](const std::filesystem::path& p) {
        const std::filesystem::path name = p.filename();
        return name.empty() || name == "." || name == "..";
    };
    if (no_name(target)) {
        return std::unexpected(
            PipelineError::Create{target, IoError(std::make_error_code(std::errc::is_a_directory))});
    }
    auto destination = follow_links(target);
    if (!destination) return std::unexpected(PipelineError::Create{target, std::move(destination.error())});
    if (no_name(*destination)) {
        return std::unexpected(
            PipelineError::Create{target, IoError(std::make_error_code(std::errc::is_a_directory))});
    }
    std::filesystem::path temp = destination->parent_path() / temp_name(destination->filename().native());
    // A leftover would keep its own permissions through the truncation.
    remove_quietly(temp);
    // Armed before the file exists, so that no moment of its life escapes a signal.
    arm(temp);
    auto created = FileWriter::create(temp, buffer_bytes);
    if (!created) {
        disarm(temp);
        return std::unexpected(PipelineError::Create{target, std::move(created.error())});
    }
    auto writer = std::make_unique<FileWriter>(std::move(*created));
    // The replaced file's permission bits, as a write in place would keep them.
    struct stat st {};
    if (::stat(destination->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::chmod(temp.c_str(), st.st_mode & 07777) != 0) {
        IoError failure = IoError::last_os_error();
        writer.reset();
        remove_quietly(temp);
        disarm(temp);
        return std::unexpected(PipelineError::Create{target, std::move(failure)});
    }
    return TempOutput(target, std::move(*destination), std::move(temp), std::move(writer));
}

TempOutput::TempOutput(TempOutput&& other) noexcept
    : target_(std::move(other.target_)),
      destination_(std::move(other.destination_)),
      temp_(std::move(other.temp_)),
      writer_(std::move(other.writer_)) {}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
    if (this != &other) {
        drop();
        target_ = std::move(other.target_);
        destination_ = std::move(other.destination_);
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
    disarm(temp_);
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
        disarm(temp_);
        return std::unexpected(PipelineError::Io{std::move(synced.error())});
    }
    if (std::rename(temp_.c_str(), destination_.c_str()) != 0) {
        IoError failure = IoError::last_os_error();
        remove_quietly(temp_);
        disarm(temp_);
        return std::unexpected(PipelineError::Io{std::move(failure)});
    }
    disarm(temp_);
    // The rename is done; syncing the folder only makes it durable sooner.
    const std::filesystem::path folder = destination_.parent_path().empty() ? "." : destination_.parent_path();
    (void)sync_path(folder, true);
    return {};
}

void TempOutput::discard() && { drop(); }

std::expected<void, error::PipelineError> replace_file(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes) {
    auto output = TempOutput::create(target, bytes.size());
    if (!output) return std::unexpected(std::move(output.error()));
    if (auto wrote = output->stream().write_all(bytes); !wrote) {
        std::move(*output).discard();
        return std::unexpected(error::PipelineError::Io{std::move(wrote.error())});
    }
    return std::move(*output).commit();
}

}  // namespace core_pipeline::output

/*
 * Builds a folder of layer images under a temporary name beside the target and puts it in the
 * target's place at the end. The order of calls is create, then write for each layer, then commit;
 * a stack that is dropped before commit removes what it wrote through its destructor. open_
 * records whether this object still owns the temporary folder, and commit, discard and both moves
 * keep it true for one owner at most. Old stacks are cleared by layer name alone, so create first
 * refuses a folder that holds other things.
 */
#include "quorvel_cli/mask_stack.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_pipeline/output.hpp"
#include "quorvel_cli/exit.hpp"

namespace quorvel_cli::mask_stack {
namespace {

using core_base::error::Context;
using core_base::error::IoError;
using core_base::error::SharedError;
using core_base::text::path_text;

SharedError context(std::string text, SharedError cause) {
    return std::make_shared<const Context>(std::move(text), std::move(cause));
}

SharedError io(std::string text, IoError error) { return context(std::move(text), core_base::error::share(error)); }

std::shared_ptr<spdlog::logger> pipeline_log() { return core_base::log::logger("quorvel_cli::pipeline"); }

// The folders that making `path` would create: `path` and those of its parents that
// nothing stands at yet, deepest first.
std::vector<std::filesystem::path> missing_directories(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    std::filesystem::path at = path.lexically_normal();
    // A path written as a/b/ normalises with an empty last name, so it is cut back to a/b;
    // otherwise the same folder would be listed twice.
    if (!at.empty() && at.filename().empty()) at = at.parent_path();
    while (!at.empty()) {
        std::error_code ec;
        if (std::filesystem::symlink_status(at, ec).type() != std::filesystem::file_type::not_found) break;
        out.push_back(at);
        if (!at.has_relative_path()) break;
        std::filesystem::path up = at.parent_path();
        if (up == at) break;
        at = std::move(up);
    }
    return out;
}

bool is_regular_layer(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    // The type is read without following links, so a link named layer_0001.png is not a layer:
    // foreign_entry reports it and remove_layers leaves it alone.
    return is_layer_name(entry.path().filename().native()) &&
           entry.symlink_status(ec).type() == std::filesystem::file_type::regular;
}

// The first entry of a folder that is not a layer file, or nothing.
std::expected<std::optional<std::string>, IoError> foreign_entry(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(IoError(ec));
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(IoError(ec));
        if (!is_regular_layer(*it)) return path_text(it->path().filename());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // folder had been read through. Without this test a half-read folder would pass as holding
    // layers alone.
    if (ec) return std::unexpected(IoError(ec));
    return std::nullopt;
}

// Unlinks the layer files of a folder (never anything else, never through a link),
// then the folder. True when the folder is gone.
bool remove_layers(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (!ec) {
        for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            if (is_regular_layer(*it)) (void)::unlink(it->path().c_str());
        }
    }
    // rmdir takes an empty folder only, so anything that is not a layer file keeps the folder
    // standing and gives false. A folder that was never there counts as gone.
    return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}


}  // namespace

bool is_layer_name(std::string_view name) {
    constexpr std::string_view head = "layer_";
    constexpr std::string_view tail = ".png";
    if (!name.starts_with(head) || !name.ends_with(tail)) return false;
    // No ending of head is a beginning of tail, so a name that passed both tests has at least 10
    // characters and the subtraction cannot wrap; layer_.png leaves no digits.
    const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    // layer_0007.png and layer_12345.png pass, layer_007.png does not.
    if (digits.size() < 4) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::expected<MaskStack, SharedError> MaskStack::create(const std::filesystem::path& target) {
    const std::string shown = path_text(target);
    // Where the target's links end (a link to a folder has that folder replaced); a
    // dangling link stays itself and is refused below as no folder.
    std::error_code ec;
    std::filesystem::path destination = std::filesystem::weakly_canonical(std::filesystem::absolute(target), ec);
    if (ec) return std::unexpected(io("cannot create " + shown, IoError(ec)));
    if (destination.filename().empty()) destination = destination.parent_path();
    if (destination.filename().empty() || destination == destination.root_path()) {
        return std::unexpected(
            io("cannot create " + shown, IoError(std::make_error_code(std::errc::invalid_argument))));
    }

    const std::filesystem::file_status status = std::filesystem::symlink_status(destination, ec);
    const bool exists = status.type() != std::filesystem::file_type::not_found;
    if (exists && status.type() != std::filesystem::file_type::directory) {
        return std::unexpected(
            io("cannot create " + shown, IoError(std::make_error_code(std::errc::not_a_directory))));
    }
    if (exists) {
        auto foreign = foreign_entry(destination);
        if (!foreign) return std::unexpected(io("cannot read " + shown, std::move(foreign.error())));
        if (*foreign) {
            return std::unexpected(exit::message(shown + " holds " + **foreign +
                                                ", which is not a layer of a mask stack; a stack replaces its whole "
                                                "folder, so name a new folder or one that holds only a stack"));
        }
    }

    MaskStack stack;
    stack.target_ = target;
    stack.destination_ = destination;
    const std::filesystem::path parent = destination.parent_path();
    // Taken before create_directories, after which nothing would be missing. With only /a standing
    // and a parent of /a/b/c this holds /a/b/c, then /a/b, the order in which rmdir can undo them.
    stack.created_ = missing_directories(parent);
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(io("cannot create " + path_text(parent), IoError(ec)));

    // The temporary folder shares the destination's parent, because rename cannot cross file
    // systems.
    stack.fresh_ = parent / core_pipeline::output::temp_name(destination.filename().native());
    if (std::filesystem::symlink_status(stack.fresh_, ec).type() == std::filesystem::file_type::directory) {
        (void)remove_layers(stack.fresh_);
    } else {
        (void)::unlink(stack.fresh_.c_str());
    }
    // Armed before mkdir, so there is no moment at which the new folder stands without being
    // registered for cleanup.
    stack.armed_ = core_base::cleanup::Armed::arm(stack.fresh_, core_base::cleanup::What::Folder);
    if (::mkdir(stack.fresh_.c_str(), 0777) != 0) {
        // The error is read first because the rmdir calls can overwrite errno. open_ is still
        // false, so the destructor would not undo the new parents and it is done here.
        const IoError error = IoError::last_os_error();
        stack.armed_.disarm();
        for (const std::filesystem::path& dir : stack.created_) {
            if (::rmdir(dir.c_str()) != 0) break;
        }
        return std::unexpected(io("cannot create " + path_text(stack.fresh_), error));
    }
    stack.open_ = true;
    // The new folder keeps the old one's permission bits, as replacing its files would.
    struct stat st {};
    // mkdir's mode is cut by the umask, while chmod sets the bits as given: an old folder of 0750
    // gives a new one of 0750. A failure here is ignored and does not stop the stack.
    if (exists && ::stat(destination.c_str(), &st) == 0) (void)::chmod(stack.fresh_.c_str(), st.st_mode & 07777);
    return stack;
}

// The source gives up open_, so its destructor finds nothing to discard and the folder keeps one
// owner.
MaskStack::MaskStack(MaskStack&& other) noexcept
    : target_(std::move(other.target_)),
      destination_(std::move(other.destination_)),
      fresh_(std::move(other.fresh_)),
      created_(std::move(other.created_)),
      written_(std::move(other.written_)),
      armed_(std::move(other.armed_)),
      open_(std::exchange(other.open_, false)) {}

MaskStack& MaskStack::operator=(MaskStack&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        destination_ = std::move(other.destination_);
        fresh_ = std::move(other.fresh_);
        created_ = std::move(other.created_);
        written_ = std::move(other.written_);
        armed_ = std::move(other.armed_);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

MaskStack::~MaskStack() { discard(); }

std::expected<void, SharedError> MaskStack::write(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path file = fresh_ / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io("cannot write " + path_text(file), IoError::last_os_error()));
    // Recorded before any byte goes out, so discard also removes a file whose writing failed
    // halfway.
    written_.push_back(file);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const IoError error = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(io("cannot write " + path_text(file), error));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) return std::unexpected(io("cannot write " + path_text(file), IoError::last_os_error()));
    return {};
}

std::expected<void, SharedError> MaskStack::commit() {
    const std::string shown = "cannot replace " + path_text(target_);
    if (!open_) return std::unexpected(io(shown, IoError(IoError::Kind::Other, "the stack was already closed")));
    const auto fail = [&](IoError error) -> std::expected<void, SharedError> {
        // The caller's errno is already captured in error, so the system calls in discard cannot
        // change what is reported.
        discard();
        return std::unexpected(io(shown, std::move(error)));
    };
    const std::filesystem::path parent = destination_.parent_path();
    std::error_code ec;
    const bool exists =
        std::filesystem::symlink_status(destination_, ec).type() != std::filesystem::file_type::not_found;
    if (!exists) {
        if (::rename(fresh_.c_str(), destination_.c_str()) != 0) return fail(IoError::last_os_error());
    } else if (::renameat2(AT_FDCWD, fresh_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_EXCHANGE) == 0) {
        // The old stack now stands at the fresh folder's name.
        if (!remove_layers(fresh_)) {
            pipeline_log()->warn("cannot remove the earlier stack, set aside as {}", path_text(fresh_));
        }
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // No atomic exchange on this file system: the old folder steps aside first.
        const std::filesystem::path aside =
            parent / ("." + destination_.filename().native() + ".quorvel-old");
        if (std::filesystem::symlink_status(aside, ec).type() == std::filesystem::file_type::directory) {
            (void)remove_layers(aside);
        }
        // Between the two renames nothing stands at the destination; if the second one fails, the
        // code tries to rename the old folder back before it returns the failure.
        if (::rename(destination_.c_str(), aside.c_str()) != 0) return fail(IoError::last_os_error());
        if (::rename(fresh_.c_str(), destination_.c_str()) != 0) {
            const IoError error = IoError::last_os_error();
            (void)::rename(aside.c_str(), destination_.c_str());
            return fail(error);
        }
        if (!remove_layers(aside)) {
            pipeline_log()->warn("cannot remove the earlier stack, set aside as {}", path_text(aside));
        }
    } else {
        return fail(IoError::last_os_error());
    }
    // The stack now stands at the destination, so cleanup must forget the temporary name and the
    // destructor must find nothing to undo.
    armed_.disarm();
    open_ = false;
    written_.clear();
    created_.clear();
    return {};
}

// Undoes create and write, and may be called again, as open_ lets it run once. It unlinks the
// files this stack recorded, not whatever else is in the folder; if something else remains, rmdir
// fails and the created parents are left too.
void MaskStack::discard() {
    if (!open_) return;
    open_ = false;
    for (const std::filesystem::path& file : written_) {
        if (::unlink(file.c_str()) == 0 || errno == ENOENT) continue;
        pipeline_log()->warn("cannot remove {}: {}", path_text(file), IoError::last_os_error().message());
    }
    written_.clear();
    if (::rmdir(fresh_.c_str()) == 0) {
        for (const std::filesystem::path& dir : created_) {
            if (::rmdir(dir.c_str()) != 0) break;
        }
    }
    created_.clear();
    armed_.disarm();
}

}  // namespace quorvel_cli::mask_stack

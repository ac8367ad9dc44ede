// Putting a verified release in place: unpacking the two programs from a tar.gz or ZIP
// package in memory, replacing a program file through a synced temporary file and a
// rename, and the refusals of a copy that another mechanism keeps up to date.

#include "quorvel_app/updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "core_base/text.hpp"

namespace quorvel_app::updates::install {

namespace {

using core_base::error::IoError;

// Names must match whole and in the same case: "quorvel-gui" without its folder, or
// "./Quorvel/quorvel-gui", finds no slot.
constexpr std::string_view GUI_MEMBER = "Quorvel/quorvel-gui";
constexpr std::string_view CLI_MEMBER = "Quorvel/quorvel";
constexpr const char* GUI_NAME = "quorvel-gui";
constexpr std::size_t READ_CHUNK = 64 * 1024;
// A member's declared size is reserved up front (so that a large program is not copied
// while its vector grows) only up to this much; beyond it the vector grows as read.
constexpr std::uint64_t MAX_RESERVE = std::uint64_t{1} << 30;

// The declared size is only a hint. At exactly 1 GiB it is reserved, one byte more and it is not;
// the content comes out the same because the readers append what they actually get.
void reserve_declared(std::vector<std::uint8_t>& content, std::uint64_t declared) {
    if (declared <= MAX_RESERVE) content.reserve(static_cast<std::size_t>(declared));
}

// The two members kept while an archive is read; every other member is skipped unread.
struct Wanted {
    // An empty optional means the member was not seen; a member of zero bytes gives an engaged
    // optional with an empty vector.
    std::optional<std::vector<std::uint8_t>> gui;
    std::optional<std::vector<std::uint8_t>> cli;

    // The pointer leads into this object, so it holds only while the object stays where it is. A
    // later member of the same name gets the same slot and replaces the earlier content.
    std::optional<std::vector<std::uint8_t>>* slot(std::string_view name) {
        if (name == GUI_MEMBER) return &gui;
        if (name == CLI_MEMBER) return &cli;
        return nullptr;
    }
};

IoError archive_error(std::string text) { return {IoError::Kind::Other, std::move(text)}; }

// Only the GUI program is required. A package without the command-line program passes with an
// empty cli, and put_in_place then leaves the installed one alone.
std::expected<Binaries, UpdateError> finish(Wanted wanted) {
    if (!wanted.gui) return std::unexpected(UpdateError::Missing{GUI_NAME});
    return Binaries{.gui = std::move(*wanted.gui), .cli = std::move(wanted.cli)};
}

// ---- tar inside gzip ----

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveFree>;

// The message belongs to the reader, so it is copied into the error while the reader still lives;
// libarchive may have no message, hence the fallback.
UpdateError tar_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return UpdateError::Archive{archive_error(text != nullptr ? text : "the archive cannot be read")};
}

// Walks the archive once from front to back, since a gzip stream cannot be read out of order. Each
// header is either matched to a slot and its data read, or its data is passed over.
std::expected<Binaries, UpdateError> unpack_tar(std::span<const std::uint8_t> package) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return std::unexpected(UpdateError::Archive{archive_error("out of memory")});
    struct archive* a = reader.get();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    // libarchive reads straight from the span, so the package bytes must stay in place until the
    // reader is freed.
    if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
        return std::unexpected(tar_error(a));
    }
    Wanted wanted;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes fall with severity, so values below ARCHIVE_WARN are failures, while
        // an entry that came with a mere warning is still used.
        if (r < ARCHIVE_WARN) return std::unexpected(tar_error(a));
        // Hard links come back as regular files carrying the name they link to.
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
        const char* raw = archive_entry_pathname(entry);
        // An entry without a path becomes the empty name, which matches no slot.
        const std::string name = core_base::text::lossy_utf8(raw != nullptr ? raw : "");
        auto* slot = regular ? wanted.slot(name) : nullptr;
        if (slot == nullptr) {
            if (archive_read_data_skip(a) < ARCHIVE_WARN) return std::unexpected(tar_error(a));
            continue;
        }
        // Filled apart from the slot and moved there only after the last read, so a slot never
        // holds half a program.
        std::vector<std::uint8_t> content;
        // The size is signed and may be unset; it is tested for both before the cast to unsigned.
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0) {
            reserve_declared(content, static_cast<std::uint64_t>(archive_entry_size(entry)));
        }
        std::array<std::uint8_t, READ_CHUNK> chunk{};
        for (;;) {
            const la_ssize_t n = archive_read_data(a, chunk.data(), chunk.size());
            // Stricter than for headers: a warning is negative too, so here it ends the unpacking.
            if (n < 0) return std::unexpected(tar_error(a));
            if (n == 0) break;
            content.insert(content.end(), chunk.begin(), chunk.begin() + n);
        }
        *slot = std::move(content);
    }
    return finish(std::move(wanted));
}

// ---- ZIP ----

// Code page 437's upper half as Unicode code points (the lower half is ASCII).
constexpr std::array<char32_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Three bytes are enough because the values of the table all lie below 0x10000. U+00C7 becomes C3
// 87, and U+2592 becomes E2 96 92: 2 from the top four bits, 0x16 from the middle six and 0x12
// from the last six.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A stored ZIP name as text: UTF-8 when it is valid UTF-8, else code page 437; every
// "\" read as "/".
std::string zip_member_name(std::string_view stored) {
    std::string name;
    // Plain ASCII is valid UTF-8 and takes this branch, so code page 437 matters only for names
    // with bytes from 0x80 up.
    if (core_base::text::is_utf8(stored)) {
        name = stored;
    } else {
        // An estimate: some characters of the upper half need three bytes, and the string then
        // grows.
        name.reserve(stored.size() * 2);
        for (const char ch : stored) {
            // char may be signed, and a byte from 0x80 up would then give a negative index below.
            // As unsigned, 0x80 picks entry 0, U+00C7.
            const auto b = static_cast<unsigned char>(ch);
            append_utf8(name, b < 0x80 ? char32_t{b} : CP437_HIGH[b - 0x80]);
        }
    }
    // Going byte by byte is sound in UTF-8, where the bytes of a longer character are all 0x80 or
    // above. "Quorvel\quorvel" thus matches CLI_MEMBER.
    for (char& ch : name) {
        if (ch == '\\') ch = '/';
    }
    return name;
}

struct ZipClose {
    // The archive is only read, so it is discarded, not closed with zip_close, which is the call
    // that writes changes back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

UpdateError zip_failure(zip_error_t* error) {
    return UpdateError::Archive{archive_error(zip_error_strerror(error))};
}

// The member's Unix mode says it is a symbolic link.
bool zip_link(zip_t* z, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Attributes that cannot be read count as no link, and the member is then judged by its name
    // alone.
    if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
    // The upper half of the attributes is a file mode only when the entry was made on Unix.
    if (system != ZIP_OPSYS_UNIX) return false;
    const zip_uint32_t mode = attributes >> 16;
    // Mode 0xA1FF keeps both bits, 0xA000, and is a link; a regular file's 0x81ED keeps only
    // 0x8000 and is not.
    return (mode & 0xA000U) == 0xA000U;
}

// Walks the central directory by index, so unwanted members are never opened. The result and the
// rules for slots are those of unpack_tar.
std::expected<Binaries, UpdateError> unpack_zip(std::span<const std::uint8_t> package) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is not copied either, so the package must
    // outlive the archive.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (source == nullptr) {
        // The text is copied out before zip_error_fini releases what it may point to.
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    std::unique_ptr<zip_t, ZipClose> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // Opening takes over the source only on success; after a failure it still belongs to this
        // function.
        zip_source_free(source);
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    zip_error_fini(&error);
    zip_t* z = archive.get();

    Wanted wanted;
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Raw, so that libzip does not convert the name first and zip_member_name decides on the
        // encoding itself.
        const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) return std::unexpected(zip_failure(zip_get_error(z)));
        const std::string_view stored(raw);
        // A folder entry ends in a separator. Both kinds are tested because the name has not been
        // normalised yet.
        if (stored.ends_with('/') || stored.ends_with('\\')) continue;
        if (zip_link(z, index)) continue;
        auto* slot = wanted.slot(zip_member_name(stored));
        if (slot == nullptr) continue;

        // Declared after the archive and inside the loop, so the member is closed before the next
        // is opened and before the archive goes.
        std::unique_ptr<zip_file_t, ZipFileClose> member(zip_fopen_index(z, index, 0));
        if (!member) return std::unexpected(zip_failure(zip_get_error(z)));
        std::vector<std::uint8_t> content;
        zip_stat_t info;
        zip_stat_init(&info);
        // A failed lookup costs only the reservation; the read below decides whether the member is
        // usable.
        if (zip_stat_index(z, index, 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE) != 0) {
            reserve_declared(content, info.size);
        }
        std::array<std::uint8_t, READ_CHUNK> chunk{};
        for (;;) {
            const zip_int64_t n = zip_fread(member.get(), chunk.data(), chunk.size());
            if (n < 0) return std::unexpected(zip_failure(zip_file_get_error(member.get())));
            if (n == 0) break;
            content.insert(content.end(), chunk.begin(), chunk.begin() + n);
        }
        *slot = std::move(content);
    }
    return finish(std::move(wanted));
}

// ---- replacing a file ----

// Closes the descriptor when the value goes, unless it was closed already.
class Fd {
public:
    // Takes over the descriptor. The -1 of a failed open is accepted too: valid() then says no and
    // the destructor does nothing.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two copies would close the same number twice, and the second close could hit a descriptor
    // opened in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Closes now and reports the system's verdict.
    bool close() {
        // Forgotten before the close, so the destructor does not try again even when the close
        // reports an error.
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// write may take fewer bytes than offered: of 10 bytes it may take 4, and the loop goes on with
// the other 6. On false, errno still holds the reason, which the caller must read at once.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// A rename lives in the folder's own data, so syncing the file alone does not cover it. Each error
// is fetched before the destructor's close can change errno.
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(IoError::last_os_error());
    if (::fsync(dir.get()) != 0) return std::unexpected(IoError::last_os_error());
    if (!dir.close()) return std::unexpected(IoError::last_os_error());
    return {};
}

// Judges the path's text without resolving links. "/usr/bin/quorvel-gui" splits into "/", "usr"
// and the rest and is under it; "/opt/../usr/x" is too after normalising; "/home/usr/x" and
// relative paths are not.
bool under_usr(const std::filesystem::path& exe) {
    const std::filesystem::path normal = exe.lexically_normal();
    auto part = normal.begin();
    if (part == normal.end() || !normal.has_root_directory()) return false;
    ++part;  // the root
    return part != normal.end() && *part == "usr";
}

constexpr const char* CANNOT_LOCATE = "The running program cannot be located.";
constexpr const char* UPDATED_ELSEWHERE = "This copy is updated by downloading the new package.";

}  // namespace

// The file name alone chooses the reader, by an exact lower-case ".zip"; anything else is read as
// tar.
std::expected<Binaries, UpdateError> unpack(std::span<const std::uint8_t> package, std::string_view file) {
    if (file.ends_with(".zip")) return unpack_zip(package);
    return unpack_tar(package);
}

// "quorvel-gui" gives "quorvel-gui.new", while an existing extension is replaced: "a.bin" gives
// "a.new". Staying in the target's folder keeps both on one file system, which rename needs.
std::filesystem::path temporary_of(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary.replace_extension("new");
    return temporary;
}

// The target must exist already, as its mode is carried over. Until the rename it is untouched, so
// any failure before that point leaves the old program whole.
std::expected<void, UpdateError> replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const auto fail = [&target](IoError error) {
        return std::unexpected(UpdateError::Replace{target, std::move(error)});
    };
    struct stat meta {};
    if (::stat(target.c_str(), &meta) != 0) return fail(IoError::last_os_error());
    // Permission bits plus set-user-id, set-group-id and sticky; the file type bits are dropped.
    const mode_t kept = meta.st_mode & 07777;

    const std::filesystem::path temporary = temporary_of(target);
    // A leftover from an earlier attempt; unlink removes a link itself, never its target.
    // Any other refusal shows at the exclusive create below.
    ::unlink(temporary.c_str());

    // The exclusive create fails if anything, even a link, stands at the name again. With 0600
    // nobody but the owner can open the half-written file.
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return fail(IoError::last_os_error());
    // From here on the temporary file is ours and goes again after any failure.
    const auto drop = [&](IoError error) {
        ::unlink(temporary.c_str());
        // The error was built by the caller before the unlink, which may overwrite errno.
        return fail(std::move(error));
    };
    if (!write_all(out.get(), bytes)) return drop(IoError::last_os_error());
    // Set after the writing, because a write can clear the set-id bits, and through fchmod,
    // because the umask trims the mode given to open.
    if (::fchmod(out.get(), kept) != 0) return drop(IoError::last_os_error());
    // The content must reach the disk before the name does; otherwise a crash after the rename
    // could leave an empty or partial program.
    if (::fsync(out.get()) != 0) return drop(IoError::last_os_error());
    if (!out.close()) return drop(IoError::last_os_error());
    // The swap is atomic: the path leads to the old file or the new one. A running program keeps
    // the old file open, so it is not disturbed.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return drop(IoError::last_os_error());
    // The new file is in place; the folder's sync makes the rename itself durable.
    std::filesystem::path folder = target.parent_path();
    // A bare name such as "quorvel" has an empty parent, which open would reject.
    if (folder.empty()) folder = ".";
    // The temporary name is gone by now, so this uses fail, not drop. The caller gets an error
    // although the new file is already in place.
    if (auto synced = sync_folder(folder); !synced) return fail(std::move(synced.error()));
    return {};
}

// The path is checked first, so a missing or empty one is reported as such even inside an
// AppImage.
std::expected<std::filesystem::path, std::string> current_exe_of(const std::optional<std::filesystem::path>& exe,
                                                                const std::optional<std::string_view>& appimage) {
    if (!exe || exe->empty()) return std::unexpected(std::string(CANNOT_LOCATE));
    // Being set is what counts; an APPIMAGE variable with an empty value refuses as well.
    if (appimage.has_value()) return std::unexpected(std::string(UPDATED_ELSEWHERE));
    if (under_usr(*exe)) return std::unexpected(std::string(UPDATED_ELSEWHERE));
    return *exe;
}

namespace {

// The view points into the environment and holds only until the variable is changed. It is read on
// every call, unlike the program's path.
std::optional<std::string_view> appimage() {
    const char* value = std::getenv("APPIMAGE");  // NOLINT(concurrency-mt-unsafe): read only
    return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

// The first call fixes the path for the rest of the run, so it has to come before replace renames
// a new file over the program.
std::expected<std::filesystem::path, std::string> current_exe() {
    // Read once: after the program's file was replaced the link reads "... (deleted)".
    static const std::optional<std::filesystem::path> exe = []() -> std::optional<std::filesystem::path> {
        std::error_code error;
        std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
        // The failure is remembered too: each later call then reports that the program cannot be
        // located.
        if (error) return std::nullopt;
        return path;
    }();
    return current_exe_of(exe, appimage());
}

// A given path passes the same refusals as the program's own, and an empty one is refused as not
// locatable instead of falling back to current_exe.
std::expected<std::filesystem::path, std::string> current_exe_or(const std::optional<std::filesystem::path>& given) {
    if (given) return current_exe_of(given, appimage());
    return current_exe();
}

bool from_store() {
    // No store distributes this build; the answer is settled once per run.
    static const bool kept_by_store = false;
    return kept_by_store;
}

}  // namespace quorvel_app::updates::install

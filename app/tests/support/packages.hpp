/*
 * Turns a list of members into the bytes of a finished archive held in memory. Small helpers build
 * each Member, and the same list can go to tar_gz or to zip_bytes, which write the members in list
 * order but treat the link kinds differently. Library results are checked with non-fatal gtest
 * expectations, so a failed step marks the running test and the function carries on.
 */
#pragma once
// Release packages built in memory for the updater's tests: tar inside gzip with
// libarchive's writer and ZIP with libzip's, from a list of members (files, folders,
// links of both kinds, ZIP entries whose Unix mode says symbolic link).

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel_app::testing::packages {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Member {
    enum class Kind { File, Folder, Symlink, Hardlink, ZipLink };
    std::string name;
    Kind kind = Kind::File;
    Bytes content;  // a file's bytes, or a link's target
};

inline Member file(std::string name, Bytes content) {
    return {std::move(name), Member::Kind::File, std::move(content)};
}
inline Member file(std::string name, std::string_view content) { return file(std::move(name), bytes_of(content)); }
inline Member folder(std::string name) { return {std::move(name), Member::Kind::Folder, {}}; }
inline Member symlink(std::string name, std::string_view to) {
    return {std::move(name), Member::Kind::Symlink, bytes_of(to)};
}
inline Member hardlink(std::string name, std::string_view to) {
    return {std::move(name), Member::Kind::Hardlink, bytes_of(to)};
}
// A ZIP member whose Unix mode in its external attributes says symbolic link.
inline Member zip_link(std::string name, std::string_view to) {
    return {std::move(name), Member::Kind::ZipLink, bytes_of(to)};
}

// Write callback for libarchive: `data` is the Bytes handed to archive_write_open. The return
// value tells the library how much was taken, so it has to be the full length; a smaller count
// would make it offer the rest again.
inline la_ssize_t append_to(struct archive*, void* data, const void* buffer, std::size_t length) {
    auto* out = static_cast<Bytes*>(data);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    out->insert(out->end(), p, p + length);
    return static_cast<la_ssize_t>(length);
}

inline Bytes tar_gz(const std::vector<Member>& members) {
    Bytes out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Keeps the last block from being padded to the full block size, so the output ends where the
    // gzip stream ends. Like the filter and format, this is set before the archive is opened.
    archive_write_set_bytes_in_last_block(a, 1);
    EXPECT_EQ(archive_write_open(a, &out, nullptr, append_to, nullptr), ARCHIVE_OK);
    for (const Member& m : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        // The content bytes carry no final NUL, which the link setters need, so they go through a
        // string first.
        const std::string target(m.content.begin(), m.content.end());
        switch (m.kind) {
            case Member::Kind::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, 0755);
                // The tar header states the size ahead of the data, so it must be known before the
                // header is written.
                archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
                break;
            case Member::Kind::Folder:
                archive_entry_set_filetype(e, AE_IFDIR);
                archive_entry_set_perm(e, 0755);
                break;
            case Member::Kind::Symlink:
            case Member::Kind::ZipLink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_perm(e, 0777);
                archive_entry_set_symlink(e, target.c_str());
                break;
            case Member::Kind::Hardlink:
                // A tar hard link is a regular entry that names its target; it gets no size and no
                // data of its own.
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, 0755);
                archive_entry_set_hardlink(e, target.c_str());
                break;
        }
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        if (m.kind == Member::Kind::File && !m.content.empty()) {
            EXPECT_EQ(archive_write_data(a, m.content.data(), m.content.size()),
                      static_cast<la_ssize_t>(m.content.size()));
        }
        archive_entry_free(e);
    }
    // Closing flushes the last compressed bytes through append_to, so `out` is complete only after
    // this.
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    return out;
}

// libzip refuses two members of one name, so a second one is written under a stand-in
// name of the same length and renamed in the finished bytes.
inline constexpr std::string_view SAME_NAME_STAND_IN = "Quorvel/quorvel-guX";

inline Bytes zip_bytes(const std::vector<Member>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close gives up the archive's own reference to the source; this extra one keeps the
    // buffer alive so it can be read back, until zip_source_free below.
    zip_source_keep(target);
    zip_t* z = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const Member& m : members) {
        if (m.kind == Member::Kind::Folder) {
            // Stored exactly as given, the final "/" included.
            zip_source_t* empty = zip_source_buffer(z, nullptr, 0, 0);
            EXPECT_GE(zip_file_add(z, m.name.c_str(), empty, ZIP_FL_ENC_RAW), 0) << m.name;
            continue;
        }
        // The final 0 leaves ownership with the member. libzip reads the bytes only in zip_close,
        // so `members` must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
        const zip_int64_t index = zip_file_add(z, m.name.c_str(), data, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << m.name << ": " << zip_strerror(z);
        // Only ZipLink gets the link type; Symlink and Hardlink become regular files whose content
        // is the target text. The mode fills the upper 16 bits of the attributes: 0120777 is
        // 0xA1FF and is stored as 0xA1FF0000.
        const zip_uint32_t mode = m.kind == Member::Kind::ZipLink ? 0120777U : 0100755U;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    EXPECT_EQ(zip_close(z), 0);
    zip_stat_t st;
    zip_stat_init(&st);
    EXPECT_EQ(zip_source_stat(target, &st), 0);
    Bytes out(st.size);
    EXPECT_EQ(zip_source_open(target), 0);
    EXPECT_EQ(zip_source_read(target, out.data(), out.size()), static_cast<zip_int64_t>(out.size()));
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);

    const std::string_view wanted = "Quorvel/quorvel-gui";
    // A ZIP holds each name twice, in the local header and in the central directory, so the scan
    // covers the whole buffer and replaces every match. Both names are 19 bytes long, so no offset
    // or length field changes. Adding to `i` rather than subtracting from the size avoids unsigned
    // wrap-around on short output.
    for (std::size_t i = 0; i + SAME_NAME_STAND_IN.size() <= out.size(); ++i) {
        if (std::equal(SAME_NAME_STAND_IN.begin(), SAME_NAME_STAND_IN.end(), out.begin() + static_cast<long>(i))) {
            std::copy(wanted.begin(), wanted.end(), out.begin() + static_cast<long>(i));
        }
    }
    return out;
}

}  // namespace quorvel_app::testing::packages

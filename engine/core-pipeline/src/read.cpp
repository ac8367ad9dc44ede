/*
 * Opens a sliced file of any supported family and gives access to its description and layers
 * through one type, Opened. open_file lets the file name choose the family through claimed_by and
 * sniffs the first bytes only if the name claims nothing. The Family then takes over the stream
 * and starts the matching reader, and the result is kept in a variant that file() and layer()
 * visit. A successful sniff puts the stream back at its start, so the reader begins at the first
 * byte.
 */
#include "core_pipeline/read.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core_format/zip.hpp"
#include "core_pipeline/format.hpp"

namespace core_pipeline::read {

using core_base::error::IoError;
using core_base::stream::ReadSeek;
using core_base::stream::Whence;
using error::PipelineError;

namespace {

// The read buffer of `open_file`.
constexpr std::size_t OPEN_BUFFER_BYTES = 65536;

// These three are compared with the first four bytes read as a little-endian number: MAGIC_CTB
// stands in the file as 06 01 FD 12.
constexpr std::uint32_t MAGIC_CBDDLP = 0x12FD0019;
constexpr std::uint32_t MAGIC_CTB_V4 = 0x12FD0086;
constexpr std::uint32_t MAGIC_CTB = 0x12FD0106;
// Kept as bytes because it contains zeros, and a string_view made from a literal would end at the
// first one. It is looked for at offset 4, so SNIFF_BYTES must be at least 12 for it to match.
constexpr std::array<std::uint8_t, 8> GOO_MAGIC = {0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00};

// A stream that reads and seeks through another one, which it neither owns nor closes.
class BorrowedReader final : public ReadSeek {
public:
    // ZipReader::open takes ownership of its stream; this wrapper gives it something to own while
    // the caller keeps the real one. `inner` must outlive the wrapper, and reads through either
    // move the same position.
    explicit BorrowedReader(ReadSeek& inner) : inner_(&inner) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return inner_->read(buf); }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        return inner_->seek(offset, whence);
    }

private:
    ReadSeek* inner_;
};

// The length test comes first, so a short head is never read past its end: "CXSW3D" at offset 4
// needs 10 bytes, and a head of 9 gives false.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::span<const std::uint8_t> magic) {
    return bytes.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin() + at);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// What a ZIP archive holds: zipped G-code, CWS, or (also when it cannot be read) SL1.
Family zip_family(ReadSeek& in) {
    auto zip = core_format::zip::ZipReader::open(std::make_unique<BorrowedReader>(in));
    if (!zip) return Family::of(Family::Kind::Sl1);
    bool conf = false;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        const auto name = zip->name(i);
        if (!name) continue;
        // This name decides at once, while slice.conf is only remembered, because the entries can
        // come in any order: slice.conf followed by run.gcode is still GcodeZip. Both names must
        // match exactly, with no folder in front.
        if (*name == "run.gcode") return Family::of(Family::Kind::GcodeZip);
        if (*name == "slice.conf") conf = true;
    }
    return Family::of(conf ? Family::Kind::Cws : Family::Kind::Sl1);
}

// The family of the first bytes, none when no magic matches, or the stream's error.
std::expected<std::optional<Family>, IoError> sniff_stream(ReadSeek& in) {
    if (auto at = in.seek(0, Whence::Start); !at) return std::unexpected(std::move(at.error()));
    std::array<std::uint8_t, SNIFF_BYTES> buf{};
    std::size_t have = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // a read of 0 marks the end. An interrupted read is tried again. A short file is no error
    // here; it only leaves `have` small.
    while (have < buf.size()) {
        auto got = in.read(std::span(buf).subspan(have));
        if (!got) {
            if (got.error().code() == std::errc::interrupted) continue;
            return std::unexpected(std::move(got.error()));
        }
        if (*got == 0) break;
        have += *got;
    }
    const std::span<const std::uint8_t> head(buf.data(), have);

    std::optional<Family> found;
    if (have < 2) {
        found = std::nullopt;
    } else if (starts_with(head, 0, "ANYCUBIC")) {
        found = Family::of(Family::Kind::Anycubic);
    } else if (starts_with(head, 0, "PK")) {
        // zip_family moves the stream about. `head` is not affected, as it views the copy in buf,
        // and the seek below brings the stream back.
        found = zip_family(in);
    } else if (starts_with(head, 0, "DLP-II")) {
        found = Family::of(Family::Kind::Svgx);
    } else if (starts_with(head, 4, "CXSW3D")) {
        found = Family::of(Family::Kind::Cxdlp);
    } else if (starts_with(head, 4, GOO_MAGIC)) {
        found = Family::of(Family::Kind::Goo);
    } else if (have >= 4) {
        const std::uint32_t magic = std::uint32_t{head[0]} | (std::uint32_t{head[1]} << 8U) |
                                    (std::uint32_t{head[2]} << 16U) | (std::uint32_t{head[3]} << 24U);
        if (magic == MAGIC_CBDDLP || magic == MAGIC_CTB_V4 || magic == MAGIC_CTB) found = Family::chitu();
    }
    if (auto back = in.seek(0, Whence::Start); !back) return std::unexpected(std::move(back.error()));
    return found;
}

// File is deduced from the reader's result and picks the alternative of Opened::Variant by its
// exact type, so a new reader's file type must appear there exactly once.
template <class File>
std::expected<Opened, FormatError> opened(Family family, std::expected<File, FormatError> file) {
    if (!file) return std::unexpected(std::move(file.error()));
    return Opened(family, Opened::Variant(std::in_place_type<File>, std::move(*file)));
}

}  // namespace

// The stream is consumed even when the reader fails, so trying another family means opening the
// file again.
std::expected<Opened, FormatError> Family::open_from(std::unique_ptr<ReadSeek> in) const {
    switch (kind) {
        case Kind::ChiTu: return opened(*this, format_chitu::reader::open(std::move(in), photon));
        case Kind::Goo: return opened(*this, format_goo::reader::open(std::move(in)));
        case Kind::Anycubic: return opened(*this, format_anycubic::reader::open(std::move(in)));
        case Kind::Sl1: return opened(*this, format_sl1::reader::open(std::move(in)));
        case Kind::GcodeZip: return opened(*this, format_gcode_zip::reader::open(std::move(in)));
        case Kind::Cxdlp: return opened(*this, format_creality::reader::CxdlpReader{}.open(std::move(in)));
        case Kind::Svgx: return opened(*this, format_svgx::reader::open(std::move(in)));
        case Kind::Cws: return opened(*this, format_cws::reader::open(std::move(in)));
    }
    return std::unexpected(FormatError::UnknownContainer{});
}

std::optional<Family> claimed_by(const std::filesystem::path& name) {
    // The revision 4 has no effect on the answer, as both ctb versions map to the same family.
    const auto kind = format::SlicedFormat::of(name, 4);
    if (!kind) return std::nullopt;
    switch (kind->kind()) {
        case format::Kind::Ctb: return Family::chitu();
        // ".photon" and ".cbddlp" share a family and differ only in this flag, which open_from
        // hands to the reader.
        case format::Kind::Cbddlp: return Family::chitu(*kind == format::SlicedFormat::photon());
        case format::Kind::Anycubic: return Family::of(Family::Kind::Anycubic);
        case format::Kind::Goo: return Family::of(Family::Kind::Goo);
        case format::Kind::Cxdlp: return Family::of(Family::Kind::Cxdlp);
        case format::Kind::Sl1: return Family::of(Family::Kind::Sl1);
        case format::Kind::GcodeZip: return Family::of(Family::Kind::GcodeZip);
        case format::Kind::Svgx: return Family::of(Family::Kind::Svgx);
        case format::Kind::Cws: return Family::of(Family::Kind::Cws);
    }
    return std::nullopt;
}

// A stream error and an unknown magic both end as UnknownContainer here. open_file calls
// sniff_stream directly to keep the two apart.
std::expected<Family, FormatError> sniff(ReadSeek& in) {
    auto found = sniff_stream(in);
    if (!found || !*found) return std::unexpected(FormatError::UnknownContainer{});
    return **found;
}

const core_format::reader::SlicedFile& Opened::file() const {
    // The spelled-out return type matters: without it the lambda would return a copy, and the
    // reference handed to the caller would dangle.
    return std::visit([](const auto& f) -> const core_format::reader::SlicedFile& { return f.file(); }, file_);
}

std::expected<core_raster::runs::LayerRuns, FormatError> Opened::layer(std::uint32_t index) {
    return std::visit([index](auto& f) { return f.layer(index); }, file_);
}

std::expected<Opened, PipelineError> open_file(const std::filesystem::path& path) {
    auto file = core_base::stream::FileReader::open(path);
    if (!file) return std::unexpected(PipelineError::Read{path, std::move(file.error())});
    auto stream = std::make_unique<core_base::stream::BufferedFile>(std::move(*file), OPEN_BUFFER_BYTES);

    // The name wins over the content: a Goo file called "part.zip" goes to the zipped G-code
    // reader and is not sniffed, even if that reader then refuses it.
    std::optional<Family> family = claimed_by(path);
    if (!family) {
        auto found = sniff_stream(*stream);
        if (!found) return std::unexpected(PipelineError::Read{path, std::move(found.error())});
        if (!*found) return std::unexpected(PipelineError::Open{path, FormatError::UnknownContainer{}});
        family = **found;
    }

    auto opened = family->open_from(std::move(stream));
    if (!opened) {
        // A reader's I/O failure is unwrapped and reported as Read, like a failure to open the
        // file; other refusals become Open. `io` points into opened.error(), so it has to be used
        // before that error is moved.
        if (const auto* io = opened.error().get<FormatError::Io>()) {
            return std::unexpected(PipelineError::Read{path, io->error});
        }
        return std::unexpected(PipelineError::Open{path, std::move(opened.error())});
    }
    return std::move(*opened);
}

}  // namespace core_pipeline::read

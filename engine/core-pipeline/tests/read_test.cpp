/*
 * Checks how a sliced file is matched to its format family and opened. claimed_by judges the name
 * alone, sniff judges the content, and open_file lets a claimed name decide before it turns to the
 * content. Inputs are made on the spot: literal magic bytes, ZIP archives built in memory, and
 * small files written by the real format writers. The last tests cover which error is reported for
 * unreadable, unrecognised and mismatched input, and opening a stream with a family chosen by the
 * caller.
 */
#include "core_pipeline/read.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"
#include "core_base/testing.hpp"
#include "core_format/zip.hpp"
#include "small_files.hpp"
#include "streams.hpp"

namespace {

using core_base::stream::MemoryReader;
using core_format::error::FormatError;
using core_pipeline::format::SlicedFormat;
using core_pipeline::read::claimed_by;
using core_pipeline::read::Family;
using core_pipeline::read::open_file;
using core_pipeline::read::sniff;
using K = Family::Kind;
using Bytes = std::vector<std::uint8_t>;

// Pads with spaces up to `pad_to` and never shortens: "ANYCUBIC" with 16 gets eight spaces. The
// default 0 leaves the text as it is, which the too-short cases rely on.
Bytes bytes_of(std::string_view text, std::size_t pad_to = 0) {
    Bytes b(text.begin(), text.end());
    if (b.size() < pad_to) b.resize(pad_to, 0x20);
    return b;
}

// Turns the "unknown container" error into nullopt so that tests can compare plain values. Any
// other error also fails the test here, since sniff should not report one for these inputs.
std::optional<Family> sniffed(const Bytes& b) {
    MemoryReader in(b);
    auto f = sniff(in);
    if (!f) {
        EXPECT_TRUE(f.error().is<FormatError::UnknownContainer>()) << f.error().debug();
        return std::nullopt;
    }
    return *f;
}

// A ZIP archive with empty entries of these names.
Bytes zip_with(std::vector<std::string> names) {
    core_format::testing::MemoryStream stream;
    // Taken before the stream is moved into the ZIP writer, because this handle is how the written
    // bytes are reached afterwards.
    auto buffer = stream.buffer();
    core_format::zip::ZipWriter zip(std::make_unique<core_format::testing::MemoryStream>(std::move(stream)));
    for (const auto& name : names) {
        // Every entry holds the single byte 'x'. The sniffing tests depend on entry names, not on
        // their content.
        const Bytes content = {'x'};
        EXPECT_TRUE(core_format::zip::entry(zip, name, content).has_value());
    }
    // The archive's central directory is written on closing, so the buffer is not a readable ZIP
    // before this call.
    EXPECT_TRUE(core_format::zip::close(zip).has_value());
    return *buffer;
}

TEST(ClaimedBy, TakesTheLastComponentsExtensionInAnyCase) {
    struct Case {
        const char* name;
        std::optional<Family> family;
    };
    // The less obvious rows: ".x.ctb" has an extension, but ".ctb" is a hidden name without one;
    // "a.ctb/" ends in an empty component; in "dir.ctb/file" the extension belongs to the folder;
    // and one name holds a byte that is not valid UTF-8. ".photon" gives chitu(true), a value
    // distinct from plain chitu().
    const Case cases[] = {
        {"a.ctb", Family::chitu()},
        {"dir/A.CBDDLP", Family::chitu()},
        {"x.photon", Family::chitu(true)},
        {"x.Photon", Family::chitu(true)},
        {"x.goo", Family::of(K::Goo)},
        {"x.sl1", Family::of(K::Sl1)},
        {"x.SL1S", Family::of(K::Sl1)},
        {"x.zip", Family::of(K::GcodeZip)},
        {"x.cxdlp", Family::of(K::Cxdlp)},
        {"x.svgx", Family::of(K::Svgx)},
        {"x.cws", Family::of(K::Cws)},
        {"x.pwmx", Family::of(K::Anycubic)},
        {"x.PM3R", Family::of(K::Anycubic)},
        {"x.dl2p", Family::of(K::Anycubic)},
        {".x.ctb", Family::chitu()},
        {"run.final.goo", Family::of(K::Goo)},
        {"dir/.ctb", std::nullopt},
        {".ctb", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"part", std::nullopt},
        {"masks.png", std::nullopt},
        {"a.ctb.bak", std::nullopt},
        {"a.ctb/", std::nullopt},
        {"dir.ctb/file", std::nullopt},
        {"a.", std::nullopt},
        {"a.c\xfftb", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(claimed_by(c.name), c.family) << c.name;
}

TEST(Sniff, RecognisesEachMagic) {
    // Exactly as long as the recogniser needs: the next test drops the last zero and the same
    // bytes become unknown.
    Bytes goo = {0, 0, 0, 0, 0x07, 0, 0, 0, 'D', 'L', 'P', 0};
    Bytes cx = {0x00, 0x00, 0x00, 0x09, 'C', 'X', 'S', 'W', '3', 'D', 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    EXPECT_EQ(sniffed(bytes_of("ANYCUBIC", 16)), Family::of(K::Anycubic));
    EXPECT_EQ(sniffed(bytes_of("DLP-II", 16)), Family::of(K::Svgx));
    EXPECT_EQ(sniffed(Bytes{0x00, 0x00, 0x00, 0x09, 'C', 'X', 'S', 'W', '3', 'D'}), Family::of(K::Cxdlp));
    EXPECT_EQ(sniffed(cx), Family::of(K::Cxdlp));
    EXPECT_EQ(sniffed(goo), Family::of(K::Goo));
    for (std::uint32_t magic : {0x12FD0019U, 0x12FD0086U, 0x12FD0106U}) {
        // The magic is stored low byte first, so 0x12FD0106 becomes 06 01 FD 12. The shifts spell
        // that out independently of the host's byte order.
        Bytes b = {static_cast<std::uint8_t>(magic), static_cast<std::uint8_t>(magic >> 8),
                   static_cast<std::uint8_t>(magic >> 16), static_cast<std::uint8_t>(magic >> 24)};
        EXPECT_EQ(sniffed(b), Family::chitu()) << std::hex << magic;
    }
    // Big-endian ChiTu magic, and another CTB-like number, are nothing.
    EXPECT_EQ(sniffed(Bytes{0x12, 0xFD, 0x01, 0x06}), std::nullopt);
    // Read low byte first this is 0x12FD0107, one above an accepted number, so sharing the upper
    // bytes is not enough.
    EXPECT_EQ(sniffed(Bytes{0x07, 0x01, 0xFD, 0x12}), std::nullopt);
    EXPECT_EQ(sniffed(bytes_of("GIF89a", 16)), std::nullopt);
}

TEST(Sniff, InputsTooShortForTheirMagicAreUnknown) {
    EXPECT_EQ(sniffed(Bytes{}), std::nullopt);
    EXPECT_EQ(sniffed(Bytes{'P'}), std::nullopt);
    // From here to the three-byte case each input is one byte short of a magic accepted above, for
    // instance 7 of the 8 bytes of "ANYCUBIC". A partial match must not count.
    EXPECT_EQ(sniffed(bytes_of("ANYCUBI")), std::nullopt);
    EXPECT_EQ(sniffed(bytes_of("DLP-I")), std::nullopt);
    EXPECT_EQ(sniffed(Bytes{0, 0, 0, 9, 'C', 'X', 'S', 'W', '3'}), std::nullopt);
    EXPECT_EQ(sniffed(Bytes{0, 0, 0, 0, 0x07, 0, 0, 0, 'D', 'L', 'P'}), std::nullopt);
    EXPECT_EQ(sniffed(Bytes{0x06, 0x01, 0xFD}), std::nullopt);
    // "PK" alone is an archive that cannot be read, which counts as SL1.
    EXPECT_EQ(sniffed(bytes_of("PK")), Family::of(K::Sl1));
}

TEST(Sniff, LooksInsideZipArchives) {
    // run.gcode comes last on purpose: the whole list of entries has to be searched, not just the
    // first name.
    EXPECT_EQ(sniffed(zip_with({"preview.png", "1.png", "run.gcode"})), Family::of(K::GcodeZip));
    EXPECT_EQ(sniffed(zip_with({"slice.conf", "a0000.png"})), Family::of(K::Cws));
    // run.gcode wins over slice.conf whatever the order.
    EXPECT_EQ(sniffed(zip_with({"slice.conf", "run.gcode"})), Family::of(K::GcodeZip));
    // SL1 is what remains when neither marker name is present. config.ini is not what decides it,
    // as the archives below without one show.
    EXPECT_EQ(sniffed(zip_with({"config.ini", "part00000.png"})), Family::of(K::Sl1));
    // Only the exact names count.
    EXPECT_EQ(sniffed(zip_with({"dir/run.gcode", "RUN.GCODE", "slice.conf.bak"})), Family::of(K::Sl1));
    // An archive without entries begins with its end record instead of a file header, and is still
    // recognised as a ZIP.
    EXPECT_EQ(sniffed(zip_with({})), Family::of(K::Sl1));
}

TEST(Sniff, ReadsFromTheStartAndSeeksBack) {
    const Bytes b = bytes_of("ANYCUBIC-and-more-bytes");
    MemoryReader in(b);
    // Position 9 is just past "ANYCUBIC-", so a sniff that read from the current position would
    // see "and-more-bytes" and miss the magic.
    ASSERT_TRUE(in.seek(9, core_base::stream::Whence::Start).has_value());
    EXPECT_EQ(sniff(in), Family::of(K::Anycubic));
    // The stream ends at 0, not at the 9 it came with, so a format reader can start on it
    // directly.
    EXPECT_EQ(in.position(), 0U);

    // Looking inside an archive moves the stream about far more than reading a magic does, so the
    // return to 0 is checked for that path too.
    const Bytes zip = zip_with({"slice.conf"});
    MemoryReader zin(zip);
    EXPECT_EQ(sniff(zin), Family::of(K::Cws));
    EXPECT_EQ(zin.position(), 0U);
}

// Every kind written by its own writer opens by its extension and by its content, and
// gives back the masks that went in.
TEST(OpenFile, OpensEveryKindByExtensionAndBySniffing) {
    core_base::testing::TempDir dir;
    const auto job = small_files::job(7);
    for (const SlicedFormat kind : core_pipeline::format::all_choices()) {
        SCOPED_TRACE(std::string(kind.label()));
        const auto named = dir / ("cube." + std::string(kind.extension()));
        small_files::write_file(kind, job, named);
        // The extension moves into the stem, as in "cube-goo.bin", so the name no longer decides
        // and the content has to.
        const auto bare = dir / ("cube-" + std::string(kind.extension()) + ".bin");
        // Overwriting lets choices that share an extension reuse the same names within one folder.
        std::filesystem::copy_file(named, bare, std::filesystem::copy_options::overwrite_existing);

        const auto expected_family = claimed_by(named);
        ASSERT_TRUE(expected_family.has_value());
        for (const auto& path : {named, bare}) {
            auto opened = open_file(path);
            ASSERT_TRUE(opened.has_value()) << path << ": " << opened.error().debug();
            // Compares the kind and not the whole family, because the photon mark comes from the
            // name and is absent when the same content is sniffed.
            EXPECT_EQ(opened->family().kind, expected_family->kind);
            const auto& file = opened->file();
            EXPECT_EQ(file.width_px, small_files::WIDTH);
            EXPECT_EQ(file.height_px, small_files::HEIGHT);
            ASSERT_EQ(file.layer_count(), 7U);
            for (std::uint32_t i = 0; i < 7; ++i) {
                auto layer = opened->layer(i);
                ASSERT_TRUE(layer.has_value()) << i << ": " << layer.error().debug();
                // Compared pixel by pixel, so a reader may split or join runs differently from the
                // builder that made the mask.
                EXPECT_EQ(small_files::pixels(*layer), small_files::pixels(small_files::mask(i))) << "layer " << i;
            }
            // The first index past the end. It has to come back as an error naming both the index
            // and the count.
            auto past = opened->layer(7);
            ASSERT_FALSE(past.has_value());
            EXPECT_EQ(past.error().message(), "layer 7 was asked for in a file of 7 layers");
        }
    }
}

TEST(OpenFile, PhotonIsTheChituFamilyOpenedUnderItsOwnName) {
    core_base::testing::TempDir dir;
    small_files::write_file(SlicedFormat::photon(), small_files::job(3), dir / "a.photon");
    std::filesystem::copy_file(dir / "a.photon", dir / "a.cbddlp");
    std::filesystem::copy_file(dir / "a.photon", dir / "a.bin");
    // The three files are byte for byte the same, so the reported format can differ through the
    // name alone.
    EXPECT_EQ(open_file(dir / "a.photon")->file().format, "photon");
    EXPECT_EQ(open_file(dir / "a.cbddlp")->file().format, "cbddlp");
    EXPECT_EQ(open_file(dir / "a.bin")->file().format, "cbddlp");
    EXPECT_EQ(open_file(dir / "a.photon")->family(), Family::chitu(true));
}

TEST(OpenFile, CxdlpVersionComesFromTheFile) {
    core_base::testing::TempDir dir;
    small_files::write_file(SlicedFormat::cxdlp(3), small_files::job(3), dir / "v3.cxdlp");
    small_files::write_file(SlicedFormat::cxdlp(4), small_files::job(3), dir / "v4.cxdlp");
    EXPECT_EQ(open_file(dir / "v3.cxdlp")->file().version, 3U);
    EXPECT_EQ(open_file(dir / "v4.cxdlp")->file().version, 4U);
}

TEST(OpenFile, NamesThePathInItsErrors) {
    core_base::testing::TempDir dir;
    const auto missing = dir / "missing.ctb";
    auto r = open_file(missing);
    ASSERT_FALSE(r.has_value());
    // Read means the bytes could not be obtained. Open, tested below, means they were obtained but
    // no reader accepted them.
    ASSERT_TRUE(r.error().is<core_pipeline::error::PipelineError::Read>());
    EXPECT_EQ(core_base::error::chain(r.error()),
              "cannot read " + missing.string() + ": No such file or directory (os error 2)");

    // Content that no family recognises, under a name no family claims.
    {
        std::ofstream(dir / "notes.txt") << "just some text, not a sliced file";
    }
    r = open_file(dir / "notes.txt");
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<core_pipeline::error::PipelineError::Open>());
    EXPECT_EQ(core_base::error::chain(r.error()),
              "cannot open " + (dir / "notes.txt").string() + ": no reader recognises this file");

    // A claimed name over other content: the family's reader refuses it.
    std::filesystem::copy_file(dir / "notes.txt", dir / "notes.ctb");
    // The ".ctb" name picks the reader and there is no fallback to sniffing, so the refusal comes
    // from that reader instead of "no reader recognises this file".
    r = open_file(dir / "notes.ctb");
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<core_pipeline::error::PipelineError::Open>()) << r.error().debug();
    EXPECT_TRUE(r.error().get<core_pipeline::error::PipelineError::Open>()->source.is<FormatError::NotThisFormat>());

    // A folder where a file is expected cannot be read.
    std::filesystem::create_directory(dir / "folder.goo");
    // Tried with a claimed name and, below, with an unclaimed one, since the two take different
    // routes through open_file but should give the same kind of error.
    r = open_file(dir / "folder.goo");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<core_pipeline::error::PipelineError::Read>()) << r.error().debug();
    std::filesystem::create_directory(dir / "folder");
    r = open_file(dir / "folder");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<core_pipeline::error::PipelineError::Read>()) << r.error().debug();
}

TEST(OpenFrom, OpensAnyStreamWithTheFamilyItIsGiven) {
    core_format::testing::MemoryStream out;
    // Fetched before `out` is moved into the writer; the two readers below are built from these
    // bytes.
    auto buffer = out.buffer();
    ASSERT_TRUE(small_files::write_kind(SlicedFormat::goo(), small_files::job(2),
                                        std::make_unique<core_format::testing::MemoryStream>(std::move(out)))
                    .has_value());
    auto goo = Family::of(K::Goo).open_from(std::make_unique<core_base::stream::OwnedMemoryReader>(*buffer));
    ASSERT_TRUE(goo.has_value()) << goo.error().debug();
    EXPECT_TRUE(std::holds_alternative<format_goo::reader::GooFile>(goo->variant()));
    EXPECT_EQ(goo->file().format, "goo");

    // The same GOO bytes under another family. The error is a plain FormatError, as there is no
    // path here for a pipeline error to name.
    auto wrong = Family::of(K::Anycubic).open_from(std::make_unique<core_base::stream::OwnedMemoryReader>(*buffer));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(wrong.error().is<FormatError::NotThisFormat>()) << wrong.error().debug();
}

}  // namespace

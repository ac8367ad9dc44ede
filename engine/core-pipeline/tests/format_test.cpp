/*
 * Checks the value that names a sliced-file format and its conversions. A format can be made from
 * a stored code and variant byte, from a path's extension or from a printer's output format, and
 * it gives back its code, extension, label and output format. The tests walk these conversions in
 * both directions, mostly over whole tables or byte ranges, so a new format has to be added to
 * each table here. The last two tests cover the choices offered for a printer and how a request is
 * adjusted to it.
 */
#include "core_pipeline/format.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

using core_pipeline::format::all_choices;
using core_pipeline::format::choices_for;
using core_pipeline::format::Kind;
using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;
using OK = OutputFormat::Kind;

// The kind code and variant byte of each kind, as stored.
TEST(SlicedFormat, StoresAKindCodeAndAVariantByte) {
    struct Case {
        SlicedFormat kind;
        std::uint8_t code;
        std::uint8_t variant;
    };
    // The Anycubic variant packs two values into one byte as extension × 3 + revision. Pwmo is
    // extension 1 and V517 is revision 2, so 1 × 3 + 2 = 5; Pm5 is extension 16, so 16 × 3 + 2 =
    // 50, the highest in use. Since these bytes are stored, reordering either enum would change
    // what existing data means.
    const Case cases[] = {
        {SlicedFormat::ctb(4), 0, 4},
        {SlicedFormat::ctb(5), 0, 5},
        {SlicedFormat::cbddlp(), 1, 0},
        {SlicedFormat::photon(), 1, 1},
        {SlicedFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V1), 2, 0},
        {SlicedFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516), 2, 1},
        {SlicedFormat::anycubic(AnycubicExtension::Pwmo, PhotonRevision::V517), 2, 5},
        {SlicedFormat::anycubic(AnycubicExtension::Pm5, PhotonRevision::V517), 2, 50},
        {SlicedFormat::goo(), 3, 0},
        {SlicedFormat::cxdlp(3), 4, 3},
        {SlicedFormat::cxdlp(4), 4, 4},
        {SlicedFormat::sl1(), 5, 0},
        {SlicedFormat::sl1s(), 5, 1},
        {SlicedFormat::gcode_zip(), 6, 0},
        {SlicedFormat::svgx(), 7, 0},
        {SlicedFormat::cws(), 8, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kind.code(), c.code) << c.kind.label();
        EXPECT_EQ(c.kind.variant(), c.variant) << c.kind.label();
        EXPECT_EQ(SlicedFormat::from_code(c.code, c.variant), c.kind) << c.kind.label();
    }
    // A default-made format is a valid one, so it needs no separate empty state.
    EXPECT_EQ(SlicedFormat{}, SlicedFormat::goo());

    // Every pair that names no kind.
    const std::set<std::pair<int, int>> valid = {{0, 4}, {0, 5}, {1, 0}, {1, 1}, {3, 0}, {4, 3}, {4, 4},
                                                 {5, 0}, {5, 1}, {6, 0}, {7, 0}, {8, 0}};
    // All 65536 byte pairs are tried, since stored bytes may hold anything. Code 2 is checked by
    // range because its 17 extensions and 3 revisions fill the variants 0 to 50 without gaps; the
    // other valid pairs are listed.
    for (int code = 0; code < 256; ++code) {
        for (int variant = 0; variant < 256; ++variant) {
            const bool ok = valid.contains({code, variant}) || (code == 2 && variant < 51);
            const auto f = SlicedFormat::from_code(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(variant));
            ASSERT_EQ(f.has_value(), ok) << code << "/" << variant;
            if (f) {
                // An accepted pair must come back unchanged, so no two pairs can stand for the
                // same format.
                EXPECT_EQ(f->code(), code);
                EXPECT_EQ(f->variant(), variant);
            }
        }
    }
}

TEST(SlicedFormat, OfTakesTheKindFromThePathsExtension) {
    using A = AnycubicExtension;
    using R = PhotonRevision;
    struct Case {
        const char* path;
        std::uint8_t ctb_revision;
        std::optional<SlicedFormat> kind;
    };
    // Letter case is ignored and just the last extension counts, so a.goo.tmp is not a goo file. A
    // name that is nothing but a dot and letters, such as .ctb, has no extension, while .x.ctb has
    // one. The revision argument matters to ctb alone: a.cbddlp with 5 is still plain cbddlp. A
    // bare .cxdlp cannot tell its version and is read as version 3.
    const Case cases[] = {
        {"b.CTB", 4, SlicedFormat::ctb(4)},
        {"dir/b.ctb", 5, SlicedFormat::ctb(5)},
        {"a.cbddlp", 5, SlicedFormat::cbddlp()},
        {"a.PHOTON", 4, SlicedFormat::photon()},
        {"a.goo", 4, SlicedFormat::goo()},
        {"a.Cxdlp", 4, SlicedFormat::cxdlp(3)},
        {"a.sl1", 4, SlicedFormat::sl1()},
        {"a.SL1s", 4, SlicedFormat::sl1s()},
        {"a.zip", 4, SlicedFormat::gcode_zip()},
        {"a.svgx", 4, SlicedFormat::svgx()},
        {"a.cws", 4, SlicedFormat::cws()},
        {"run.final.goo", 4, SlicedFormat::goo()},
        {".x.ctb", 5, SlicedFormat::ctb(5)},
        {"a.PM3M", 4, SlicedFormat::anycubic(A::Pm3m, R::V516)},
        {".ctb", 4, std::nullopt},
        {"dir/.goo", 4, std::nullopt},
        {"part.xyz", 4, std::nullopt},
        {"masks.png", 4, std::nullopt},
        {"out", 4, std::nullopt},
        {"out/", 4, std::nullopt},
        {"a.", 4, std::nullopt},
        {"a.goo.tmp", 4, std::nullopt},
        {"", 4, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SlicedFormat::of(c.path, c.ctb_revision), c.kind) << c.path;
}

// The revision each Anycubic extension implies, from the family's own table.
TEST(SlicedFormat, OfGivesEachAnycubicExtensionItsRevision) {
    using A = AnycubicExtension;
    using R = PhotonRevision;
    const std::pair<const char*, SlicedFormat> cases[] = {
        {"pwmx", SlicedFormat::anycubic(A::Pwmx, R::V516)}, {"pwmo", SlicedFormat::anycubic(A::Pwmo, R::V516)},
        {"pwms", SlicedFormat::anycubic(A::Pwms, R::V516)}, {"pmsq", SlicedFormat::anycubic(A::Pmsq, R::V516)},
        {"pw0", SlicedFormat::anycubic(A::Pw0, R::V1)},     {"pwx", SlicedFormat::anycubic(A::Pwx, R::V1)},
        {"dlp", SlicedFormat::anycubic(A::Dlp, R::V516)},   {"dl2p", SlicedFormat::anycubic(A::Dl2p, R::V517)},
        {"pwma", SlicedFormat::anycubic(A::Pwma, R::V516)}, {"pwmb", SlicedFormat::anycubic(A::Pwmb, R::V517)},
        {"px6s", SlicedFormat::anycubic(A::Px6s, R::V517)}, {"pmx2", SlicedFormat::anycubic(A::Pmx2, R::V517)},
        {"pm3n", SlicedFormat::anycubic(A::Pm3n, R::V517)}, {"pm3", SlicedFormat::anycubic(A::Pm3, R::V516)},
        {"pm3m", SlicedFormat::anycubic(A::Pm3m, R::V516)}, {"pm3r", SlicedFormat::anycubic(A::Pm3r, R::V517)},
        {"pm5", SlicedFormat::anycubic(A::Pm5, R::V517)},
    };
    // The extension goes in through a path and must come out again without its dot, while the
    // label carries the dot and no revision.
    for (const auto& [ext, kind] : cases) {
        EXPECT_EQ(SlicedFormat::of(std::string("part.") + ext, 4), kind) << ext;
        EXPECT_EQ(kind.extension(), ext);
        EXPECT_EQ(kind.label(), std::string(".") + ext);
    }
}

TEST(SlicedFormat, ChoicesCarryTheirExtensionsAndLabels) {
    // The order is part of what is checked, as the rows are matched by position. Formats that
    // share an extension differ in their label, such as the two ctb and the two cxdlp rows.
    const std::pair<const char*, const char*> expected[] = {
        {"goo", ".goo"},       {"ctb", ".ctb v4"},    {"ctb", ".ctb v5"},       {"cbddlp", ".cbddlp"},
        {"photon", ".photon"}, {"pwmx", ".pwmx"},     {"sl1", ".sl1"},          {"sl1s", ".sl1s"},
        {"zip", ".zip"},       {"cxdlp", ".cxdlp v3"}, {"cxdlp", ".cxdlp v4"}, {"svgx", ".svgx"},
        {"cws", ".cws"},
    };
    const auto all = all_choices();
    ASSERT_EQ(all.size(), 13U);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].extension(), expected[i].first) << i;
        EXPECT_EQ(all[i].label(), expected[i].second) << i;
        // A path with the extension gives the kind back (CTB with its revision, CXDLP as v3).
        const auto back = SlicedFormat::of(std::string("x.") + expected[i].first, all[i].ctb_v5() ? 5 : 4);
        ASSERT_TRUE(back.has_value());
        // Only the kind is compared, because version 4 of cxdlp comes back from its path as
        // version 3 and would not be equal as a whole.
        EXPECT_EQ(back->kind(), all[i].kind());
    }
    EXPECT_EQ(all[5], SlicedFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516));
}

// Every output format has one kind and back: 12 plain formats and 17 × 3 Anycubic pairs.
TEST(SlicedFormat, IsInBijectionWithThePrintersOutputFormats) {
    std::vector<OutputFormat> outputs;
    for (OK k : {OK::Goo, OK::Ctb4, OK::Ctb5, OK::Cbddlp, OK::Photon, OK::Sl1, OK::Sl1s, OK::Zip, OK::Cxdlp3,
                 OK::Cxdlp4, OK::Svgx, OK::Cws}) {
        outputs.push_back(OutputFormat{.kind = k});
    }
    // The casts rely on both enums counting up from 0 without gaps, with 17 extensions and 3
    // revisions.
    for (int e = 0; e < 17; ++e) {
        for (int r = 0; r < 3; ++r) {
            outputs.push_back(
                OutputFormat::anycubic(static_cast<AnycubicExtension>(e), static_cast<PhotonRevision>(r)));
        }
    }
    ASSERT_EQ(outputs.size(), 63U);
    std::set<std::pair<int, int>> codes;
    for (const auto& o : outputs) {
        const SlicedFormat f = SlicedFormat::of_output(o);
        EXPECT_EQ(f.output(), o) << f.label();
        // The printer's side writes the extension with a leading dot and this side without it; the
        // two tables must otherwise agree.
        EXPECT_EQ(f.output().file_extension(), "." + std::string(f.extension()));
        codes.insert({f.code(), f.variant()});
    }
    // 12 + 17 × 3 = 63 different pairs from 63 outputs means that no two outputs share a stored
    // form.
    EXPECT_EQ(codes.size(), 63U);

    // And from the kind's side: every stored pair.
    for (int code = 0; code < 9; ++code) {
        for (int variant = 0; variant < 256; ++variant) {
            const auto f = SlicedFormat::from_code(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(variant));
            if (f) {
                EXPECT_EQ(SlicedFormat::of_output(f->output()), *f);
            }
        }
    }
    // The revision comes from the output format and not from the extension's usual one: a path
    // ending in .pm3r would give V517, but here V1 is kept.
    const auto pm3r = SlicedFormat::of_output(OutputFormat::anycubic(AnycubicExtension::Pm3r, PhotonRevision::V1));
    EXPECT_EQ(pm3r.anycubic_extension(), AnycubicExtension::Pm3r);
    EXPECT_EQ(pm3r.anycubic_revision(), PhotonRevision::V1);
}

TEST(ChoicesFor, OffersCxdlpOnlyToPrintersWithAModelCode) {
    const auto all = all_choices();
    PrinterProfile p;
    p.name = "Some printer";
    // The model code is found inside a longer name, here CL-60, and it is enough for both cxdlp
    // versions to be offered.
    p.machine_name = "Halot One CL-60";
    EXPECT_EQ(choices_for(p), all);

    // Without a machine name the profile's own name is searched instead.
    p.machine_name.reset();
    p.name = "CT133 Pro";
    EXPECT_EQ(choices_for(p), all);

    // The machine name, when there is one, is the one read.
    p.machine_name = "Printer CL";
    const auto without = choices_for(p);
    ASSERT_EQ(without.size(), 11U);
    std::vector<SlicedFormat> expected;
    for (const auto& f : all) {
        if (f.kind() != Kind::Cxdlp) expected.push_back(f);
    }
    EXPECT_EQ(without, expected);
    EXPECT_EQ(without.front(), SlicedFormat::goo());
    EXPECT_EQ(without.back(), SlicedFormat::cws());
}

TEST(SlicedFormat, RefinedByThePrintersFormat) {
    using A = AnycubicExtension;
    using R = PhotonRevision;
    const auto cx4 = OutputFormat{.kind = OK::Cxdlp4};
    const auto cx3 = OutputFormat{.kind = OK::Cxdlp3};
    // A path cannot express the cxdlp version, so the printer's version wins, upwards and
    // downwards, but only if the printer's own format is cxdlp too.
    EXPECT_EQ(SlicedFormat::cxdlp(3).refined_by(cx4), SlicedFormat::cxdlp(4));
    EXPECT_EQ(SlicedFormat::cxdlp(4).refined_by(cx3), SlicedFormat::cxdlp(3));
    EXPECT_EQ(SlicedFormat::cxdlp(3).refined_by(OutputFormat{.kind = OK::Goo}), SlicedFormat::cxdlp(3));
    // The printer's revision for the same extension; another extension changes nothing.
    EXPECT_EQ(SlicedFormat::anycubic(A::Pwmx, R::V516).refined_by(OutputFormat::anycubic(A::Pwmx, R::V517)),
              SlicedFormat::anycubic(A::Pwmx, R::V517));
    EXPECT_EQ(SlicedFormat::anycubic(A::Pwmx, R::V516).refined_by(OutputFormat::anycubic(A::Pwmo, R::V1)),
              SlicedFormat::anycubic(A::Pwmx, R::V516));
    // CTB keeps the requested revision; a request never turns into the printer's kind.
    EXPECT_EQ(SlicedFormat::ctb(4).refined_by(OutputFormat{.kind = OK::Ctb5}), SlicedFormat::ctb(4));
    EXPECT_EQ(SlicedFormat::goo().refined_by(cx4), SlicedFormat::goo());
    EXPECT_EQ(SlicedFormat::photon().refined_by(OutputFormat{.kind = OK::Cbddlp}), SlicedFormat::photon());
}

}  // namespace

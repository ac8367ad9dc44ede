// What the programs use to find profiles for a run: the catalogue with the user's
// folder, the loaders of single profile files, and the label of an output format.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "printer_profiles/catalogue.hpp"
#include "profile_folder.hpp"

namespace {

using core_base::testing::TempDir;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::error::ProfileError;
using printer_profiles::material::MaterialProfile;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;
using profile_folder::ScopedEnv;
using profile_folder::write_file;

// The failure of a loader as "Variant: message", or "loaded".
template <class T>
std::string outcome(const std::expected<T, ProfileError>& r) {
    if (r.has_value()) return "loaded";
    // The result's type depends on T, so `template` is needed for the compiler to take the `<`
    // after it as the start of a template argument. Failures of a profile's checks fall under
    // "other" and are told apart by their message.
    std::string kind = r.error().template is<ProfileError::Io>()      ? "Io"
                       : r.error().template is<ProfileError::Parse>() ? "Parse"
                                                             : "other";
    return kind + ": " + r.error().message();
}

// Profiles are written with to_toml_string and loaded back, so equality covers the writer and the
// reader together. The leading `# mine` line shows that a TOML comment in a user's file has no
// effect on the loaded profile.
TEST(Load, PrinterAndResinFiles) {
    TempDir dir;
    PrinterProfile printer;
    printer.name = "Loaded";
    MaterialProfile resin;
    resin.name = "Loaded resin";
    write_file(dir / "p.toml", "# mine\n" + *printer.to_toml_string("p"));
    write_file(dir / "r.toml", *resin.to_toml_string("r"));
    EXPECT_EQ(PrinterProfile::load(dir / "p.toml"), printer);
    EXPECT_EQ(MaterialProfile::load(dir / "r.toml"), resin);

    // This file is well-formed and has the right types, but its height is 0. It gets past the
    // reader and fails the check that follows, hence "other" below instead of "Parse".
    write_file(dir / "zero.toml",
               "name = \"Z\"\nmanufacturer = \"M\"\n[display]\nwidth_px = 1\nheight_px = 1\nwidth_mm = 1.0\n"
                                  "height_mm = 1.0\n[build_volume]\nx = 1.0\ny = 1.0\nz = 0.0\n");
    // The byte E9 followed by `s` is not valid UTF-8, so the file counts as unreadable (Io) and
    // not as bad TOML. The escape stops before `s` because that is no hex digit.
    write_file(dir / "latin1.toml", "name = \"R\xE9sine\"\n");
    write_file(dir / "broken.toml", "name = [\n");
    // A directory with a profile's name exists but cannot be read as a file, which gives the same
    // Io failure as a missing one.
    std::filesystem::create_directories(dir / "folder.toml");

    const auto p = [&dir](const char* name) { return (dir / name).string(); };
    EXPECT_EQ(outcome(PrinterProfile::load(dir / "missing.toml")), "Io: cannot read " + p("missing.toml"));
    EXPECT_EQ(outcome(PrinterProfile::load(dir / "latin1.toml")), "Io: cannot read " + p("latin1.toml"));
    EXPECT_EQ(outcome(PrinterProfile::load(dir / "folder.toml")), "Io: cannot read " + p("folder.toml"));
    EXPECT_EQ(outcome(PrinterProfile::load(dir / "broken.toml")), "Parse: cannot parse " + p("broken.toml"));
    EXPECT_EQ(outcome(PrinterProfile::load(dir / "zero.toml")),
              "other: build_volume.z must be greater than zero, got 0");
    EXPECT_EQ(outcome(MaterialProfile::load(dir / "missing.toml")), "Io: cannot read " + p("missing.toml"));
    EXPECT_EQ(outcome(MaterialProfile::load(dir / "latin1.toml")), "Io: cannot read " + p("latin1.toml"));
    EXPECT_EQ(outcome(MaterialProfile::load(dir / "broken.toml")), "Parse: cannot parse " + p("broken.toml"));

    // The system's error is the cause.
    auto missing = PrinterProfile::load(dir / "missing.toml");
    // The comparison below dereferences the cause, so a missing one has to stop the test here.
    ASSERT_NE(missing.error().source(), nullptr);
    EXPECT_EQ(missing.error().source()->message(), "No such file or directory (os error 2)");
}

TEST(Load, CatalogueWithTheUsersFolder) {
    TempDir dir;
    // The variable must be set before Catalogue::load(), which finds the user's folder through it.
    ScopedEnv env("QUORVEL_PROFILE_DIR", dir.path().string());
    PrinterProfile own;
    own.name = "Own";
    write_file(dir / "printers" / "own.toml", *own.to_toml_string("own"));

    auto c = Catalogue::load();
    ASSERT_TRUE(c.has_value()) << c.error().debug();
    // The printer written above is one of the 101, so 100 come from elsewhere; adding a built-in
    // printer changes this number.
    EXPECT_EQ(c->printers.size(), 101U);
    EXPECT_EQ(c->supports.size(), 3U);
    // The key is `own`, as in the file name, while the profile's own name is `Own`.
    EXPECT_EQ(c->printers.at("own").value, own);
    ASSERT_NE(c->store, nullptr);

    // A broken file fails the load with its error.
    write_file(dir / "supports" / "bad.toml", "name = 1\n");
    c = Catalogue::load();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "cannot parse " + (dir / "supports" / "bad.toml").string());
}

TEST(Label, EveryOutputFormat) {
    using K = OutputFormat::Kind;
    const struct {
        K kind;
        const char* label;
    } plain[] = {
        {K::Goo, ".goo"},       {K::Ctb4, ".ctb v4"},   {K::Ctb5, ".ctb v5"}, {K::Cbddlp, ".cbddlp"},
        {K::Photon, ".photon"}, {K::Sl1, ".sl1"},       {K::Sl1s, ".sl1s"},   {K::Zip, ".zip"},
        {K::Cxdlp3, ".cxdlp"},  {K::Cxdlp4, ".cxdlp"}, {K::Svgx, ".svgx"},   {K::Cws, ".cws"},
    };
    // Cxdlp3 and Cxdlp4 share the label .cxdlp, so a label cannot be turned back into a kind.
    for (const auto& c : plain) EXPECT_EQ(OutputFormat{.kind = c.kind}.label(), c.label);

    const std::vector<std::string> extensions = {".pwmx", ".pwmo", ".pwms", ".pmsq", ".pw0",  ".pwx",
                                                 ".dlp",  ".dl2p", ".pwma", ".pwmb", ".px6s", ".pmx2",
                                                 ".pm3n", ".pm3",  ".pm3m", ".pm3r", ".pm5"};
    // The index is cast straight to AnycubicExtension, so the list above must follow the order of
    // the enumerators.
    for (std::size_t e = 0; e < extensions.size(); ++e) {
        // The revision must not show in the label: the three revisions of an extension give the
        // same text.
        for (auto revision : {PhotonRevision::V1, PhotonRevision::V516, PhotonRevision::V517}) {
            EXPECT_EQ(OutputFormat::anycubic(static_cast<AnycubicExtension>(e), revision).label(), extensions[e]);
        }
    }
}

}  // namespace

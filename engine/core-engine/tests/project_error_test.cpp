/*
 * Checks what a ProjectError says and what it wraps. A table fixes the message, the debug form and
 * the source of each kind, along with the chain text, which is the message alone or the message
 * and its cause joined by a colon. A second test turns archive errors into project errors: an I/O
 * failure stays reachable as the source, while the other archive errors keep only their text
 * inside NotAProject.
 */
#include "core_engine/project_error.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "streams.hpp"

namespace {

using core_base::error::chain;
using core_base::error::IoError;
using core_base::record::Position;
using core_base::record::ReadError;
using core_base::record::Syntax;
using core_engine::project::ProjectError;
using core_format::zip::ZipError;
using core_format::zip::ZipWriter;

TEST(ProjectError, MessagesDebugFormsAndSources) {
    // The table points at this error and the next one, so both have to outlive it.
    const IoError io(std::make_error_code(std::errc::no_such_file_or_directory));
    const ReadError read("missing field `drain`", Syntax::Json, "", Position{3, 1});
    struct Case {
        ProjectError error;
        std::string message;
        std::string debug;
        // The error expected as the source, or null where the kind wraps nothing.
        const core_base::error::Error* wrapped;
    };
    const std::vector<Case> cases{
        {ProjectError::Io{io}, "cannot read the project file", "Io(" + io.debug() + ")", &io},
        {ProjectError::NotAProject{"no project.json inside"},
         "this is not an Quorvel project: no project.json inside", "NotAProject(\"no project.json inside\")",
         nullptr},
        {ProjectError::WrongVersion{6},
         "this project is of format 6, and this build reads 5: open the models it was built from and build the "
         "plate again",
         "WrongVersion { found: 6 }", nullptr},
        {ProjectError::WrongVersion{4294967295U},
         "this project is of format 4294967295, and this build reads 5: open the models it was built from and "
         "build the plate again",
         "WrongVersion { found: 4294967295 }", nullptr},
        {ProjectError::BadManifest{read},
         "the project's manifest is damaged",
         "BadManifest(ReadError { message: \"missing field `drain`\", line: 3, column: 1 })", &read},
        {ProjectError::BadMesh{"models/0/source.mesh"},
         "the model models/0/source.mesh in the project is missing or damaged",
         "BadMesh { name: \"models/0/source.mesh\" }", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        if (c.wrapped == nullptr) {
            EXPECT_EQ(c.error.source(), nullptr) << c.debug;
            EXPECT_EQ(chain(c.error), c.message);
        } else {
            ASSERT_NE(c.error.source(), nullptr) << c.debug;
            // Compared by debug text and not by address, because the table holds its own
            // ProjectError built from io or read.
            EXPECT_EQ(c.error.source()->debug(), c.wrapped->debug());
            EXPECT_EQ(chain(c.error), c.message + ": " + c.wrapped->message());
        }
    }
    EXPECT_EQ(core_engine::project::CURRENT_FORMAT, 5U);
    // The wrapped errors are found by type at the head of the chain.
    EXPECT_NE(core_base::error::find<IoError>(ProjectError(ProjectError::Io{io})), nullptr);
    // The temporary lives until the end of the full expression, so the pointer may be tested here
    // but must not be kept for later.
    EXPECT_NE(core_base::error::find<ReadError>(ProjectError(ProjectError::BadManifest{read})), nullptr);
}

TEST(ProjectError, ArchiveWriterErrorsBecomeIoOrNotAProject) {
    // A stream that refuses its first write: the archive's I/O error, kept as the source.
    ZipWriter failing(std::make_unique<core_format::testing::FailingWriter>(
        core_format::testing::FailingWriter::Plan{.fail_write = 1}));
    // Starting an entry already writes to the stream, so the refused first write shows up here and
    // not at a later call.
    const auto io = failing.start_entry("project.json");
    ASSERT_FALSE(io.has_value());
    ASSERT_EQ(io.error().kind(), ZipError::Kind::Io);
    const ProjectError from_io = io.error();
    const auto* as_io = from_io.get<ProjectError::Io>();
    ASSERT_NE(as_io, nullptr);
    EXPECT_EQ(as_io->source.code(), std::make_error_code(std::errc::io_error));
    EXPECT_EQ(from_io.message(), "cannot read the project file");
    ASSERT_NE(from_io.source(), nullptr);
    // The source is the I/O error itself. The ZipError around it does not appear as a link of its
    // own in the chain.
    EXPECT_EQ(from_io.source()->debug(), io.error().io()->debug());

    // A name given twice: the archive's own text after "not a project", and nothing below.
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    ZipWriter zip(core_format::testing::owned_output(bytes));
    ASSERT_TRUE(zip.start_entry("project.json").has_value());
    // The writer takes the first entry and refuses the second of the same name, which gives an
    // Archive error without any stream failing.
    const auto twice = zip.start_entry("project.json");
    ASSERT_FALSE(twice.has_value());
    ASSERT_EQ(twice.error().kind(), ZipError::Kind::Archive);

    // One error from a real writer and two built directly, all of which must end as NotAProject
    // with the archive's message as their text.
    const std::vector<ZipError> others{twice.error(), ZipError::past_offsets(), ZipError::archive("no project.json inside")};
    for (const ZipError& e : others) {
        const ProjectError p = e;
        const auto* as_text = p.get<ProjectError::NotAProject>();
        ASSERT_NE(as_text, nullptr) << e.debug();
        EXPECT_EQ(as_text->text, e.message());
        EXPECT_EQ(p.message(), "this is not an Quorvel project: " + e.message());
        EXPECT_EQ(p.source(), nullptr);
    }

    // Where a ProjectError is expected, an archive failure converts as it returns.
    const auto save = [](const ZipError& e) -> std::expected<void, ProjectError> { return std::unexpected(e); };
    // The lambda returns std::unexpected holding a ZipError from a function whose error type is
    // ProjectError. That compiles only while the conversion between the two is implicit; making it
    // explicit would break such returns.
    const auto saved = save(ZipError::archive("the archive is already closed"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().debug(), "NotAProject(\"the archive is already closed\")");
}

}  // namespace

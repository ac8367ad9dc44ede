#include "quorvel_app/status.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "core_base/error.hpp"

namespace {

using core_base::error::Context;
using core_base::error::IoError;
using quorvel_app::status::Reading;
using quorvel_app::status::Status;
using quorvel_app::status::Trend;

IoError not_found() { return IoError(std::make_error_code(std::errc::no_such_file_or_directory)); }

TEST(Status, FailureTextJoinsTheChainOuterFirst) {
    // Three messages: outer context, middle context, the system's error.
    const Context three("cannot open the project", Context("cannot read the project file", not_found()));
    EXPECT_EQ(Status::failed(three),
              Status(Status::Failed{
                  "cannot open the project: cannot read the project file: No such file or directory (os error 2)"}));

    // A chain of one: the message unchanged, no separator.
    EXPECT_EQ(Status::failed(not_found()), Status(Status::Failed{"No such file or directory (os error 2)"}));

    // A name from a file or a peer cannot put an escape sequence or a line on screen.
    const Context peer("cannot send to E\x1b]0;t\x07\nerror: x", not_found());
    EXPECT_EQ(Status::failed(peer).text(),
              "cannot send to E\\u{1b}]0;t\\u{7}\\u{a}error: x: No such file or directory (os error 2)");
}

TEST(Status, ReportWithAValueGivesTheMessageAndTheValue) {
    Status status;
    EXPECT_TRUE(status.idle());
    std::expected<std::string, IoError> ok = std::string("plate.qvp");
    EXPECT_EQ(status.report("Saved the project", ok), std::optional<std::string>("plate.qvp"));
    EXPECT_EQ(status, Status(Status::Message{"Saved the project"}));

    // The text is exactly the caller's, even empty.
    EXPECT_EQ(status.report("", std::expected<std::string, IoError>(std::string())), std::optional<std::string>(""));
    EXPECT_EQ(status, Status(Status::Message{""}));

    // An error: the failure text, no value; a shared error pointer works the same.
    std::expected<std::string, core_base::error::SharedError> failed =
        std::unexpected(core_base::error::share(Context("cannot save the project", not_found())));
    EXPECT_EQ(status.report("Saved the project", std::move(failed)), std::nullopt);
    EXPECT_EQ(status.text(), "cannot save the project: No such file or directory (os error 2)");
    EXPECT_NE(status.get<Status::Failed>(), nullptr);
}

TEST(Status, ReportWithoutAValueAnswersWhetherItSucceeded) {
    Status status;
    EXPECT_TRUE(status.report("Exported the profile", std::expected<void, IoError>()));
    EXPECT_EQ(status, Status(Status::Message{"Exported the profile"}));

    EXPECT_FALSE(status.report("Exported the profile", std::expected<void, IoError>(std::unexpected(not_found()))));
    EXPECT_EQ(status, Status(Status::Failed{"No such file or directory (os error 2)"}));
}

TEST(Status, TheLastWriteWins) {
    Status status;
    status = Status::failed(Context("cannot slice the plate", not_found()));
    status = Status::Message{"Opened plate.stl"};
    EXPECT_EQ(status.text(), "Opened plate.stl");
    EXPECT_EQ(status.get<Status::Failed>(), nullptr);

    // And a message is replaced by a failure just the same.
    EXPECT_FALSE(status.report("Imported", std::expected<void, IoError>(std::unexpected(not_found()))));
    EXPECT_EQ(status.get<Status::Message>(), nullptr);

    // Readings show their heading; idle shows nothing.
    status = Status::Readings{"Orientation 2 of 5",
                              {{"1.25 ml of supports", Trend::Lower}, {"3.0 N of pull", Trend::Same}}};
    EXPECT_EQ(status.text(), "Orientation 2 of 5");
    status = Status::Idle{};
    EXPECT_EQ(status.text(), "");
}

TEST(Status, TrendValuesAreFixed) {
    EXPECT_EQ(static_cast<int>(Trend::Same), 0);
    EXPECT_EQ(static_cast<int>(Trend::Lower), 1);
    EXPECT_EQ(static_cast<int>(Trend::Higher), 2);
    EXPECT_EQ(sizeof(Trend), 1U);
    EXPECT_EQ(Reading{}.trend, Trend::Same);
}

}  // namespace

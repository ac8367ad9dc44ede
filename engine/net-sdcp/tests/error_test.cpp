/*
 * Checks the net_sdcp error type through its public face: the message, the debug form, the next
 * link that source() gives, and selection by is and get. One table holds a sample of each variant
 * in declaration order, so a new variant fails the test until it has a row. The later tests follow
 * source links and chain texts down to the wrapped I/O or read error, using errors built by the
 * two helpers at the top.
 */
#include "net_sdcp/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/json.hpp"
#include "net_sdcp/websocket.hpp"

namespace {

using core_base::error::IoError;
using net_sdcp::error::SdcpError;

// Builds a fresh error on each call. The generic category keeps ECONNRESET as the plain code
// value, so tests can compare code().value() with the errno constant.
IoError reset_by_peer() { return IoError(std::error_code(ECONNRESET, std::generic_category())); }

core_base::record::ReadError read_error() {
    return core_base::record::ReadError("invalid type: integer `5`, expected a string", core_base::record::Syntax::Json,
                                        "RequestID", core_base::record::Position{1, 14});
}

struct Case {
    SdcpError error;
    std::string message;
    std::string debug;
};

// Every variant with sample data: its message and its debug form.
TEST(SdcpErrorTest, MessagesAndDebugForms) {
    // Taken from the error itself, so the rows for Io, Socket and Transport check only what the
    // variant wraps around it, not how an IoError prints.
    const std::string io_debug = reset_by_peer().debug();
    // Rows must stand in the order of the alternatives in SdcpError::Variant, because the loop
    // compares each row's position with the variant's index.
    const std::vector<Case> cases = {
        {SdcpError::Io{reset_by_peer()}, "network call failed", "Io(" + io_debug + ")"},
        {SdcpError::Malformed{read_error()}, "the printer sent something this protocol version does not describe",
         "Malformed(ReadError { message: \"invalid type: integer `5`, expected a string\", path: \"RequestID\", "
         "line: 1, column: 14 })"},
        {SdcpError::Socket{core_base::error::share(reset_by_peer())}, "the control connection failed",
         "Socket(" + io_debug + ")"},
        {SdcpError::Transport{core_base::error::share(reset_by_peer())}, "the file transfer failed",
         "Transport(" + io_debug + ")"},
        {SdcpError::TimedOut{"the printer's reply", 8}, "the printer's reply timed out after 8 s",
         "TimedOut { what: \"the printer's reply\", seconds: 8 }"},
        {SdcpError::PrintRefused{3, "the file failed its MD5 check"},
         "the printer refused to start printing: the file failed its MD5 check",
         "PrintRefused { ack: 3, reason: \"the file failed its MD5 check\" }"},
        {SdcpError::TransferRefused{1048576, "it gave no reason"},
         "the printer rejected the upload at offset 1048576: it gave no reason",
         "TransferRefused { offset: 1048576, reason: \"it gave no reason\" }"},
        {SdcpError::FetchFailed{"cube.ctb"}, "the board gave up fetching cube.ctb",
         "FetchFailed { filename: \"cube.ctb\" }"},
        {SdcpError::BoardClosed{}, "the board closed the connection", "BoardClosed"},
        {SdcpError::WrongBoard{"A", "B"}, "a board answering as B connected instead of A",
         "WrongBoard { expected: \"A\", connected: \"B\" }"},
        {SdcpError::BadPacket{"a packet over 1 MiB"}, "the board sent a packet over 1 MiB",
         "BadPacket { what: \"a packet over 1 MiB\" }"},
        {SdcpError::UnsupportedFileType{"Lab", "pwmx", "ctb, goo"}, "Lab prints ctb, goo files, not .pwmx",
         "UnsupportedFileType { printer: \"Lab\", extension: \"pwmx\", supported: \"ctb, goo\" }"},
        {SdcpError::CommandRefused{"pause", 4, "no reason given"}, "the printer refused to pause: no reason given",
         "CommandRefused { what: \"pause\", ack: 4, reason: \"no reason given\" }"},
        {SdcpError::ForeignUrl{"http://10.0.0.9/x.png"},
         "the printer pointed at http://10.0.0.9/x.png, which is not on the printer",
         "ForeignUrl { url: \"http://10.0.0.9/x.png\" }"},
        {SdcpError::Cancelled{}, "cancelled", "Cancelled"},
        {SdcpError::BadFileName{}, "the file's name holds a control character, which an upload cannot carry",
         "BadFileName"},
    };
    // Together with the index check below, equal sizes prove that each alternative has exactly one
    // row. It is an ASSERT because the rows cannot be matched by position once the counts differ.
    ASSERT_EQ(cases.size(), std::variant_size_v<SdcpError::Variant>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].message);
        EXPECT_EQ(cases[i].error.variant().index(), i);  // the table's order
        EXPECT_EQ(cases[i].error.message(), cases[i].message);
        EXPECT_EQ(cases[i].error.debug(), cases[i].debug);
    }
}

// Only the four wrapping variants have a next link, and it is the wrapped error itself.
TEST(SdcpErrorTest, SourceIsTheWrappedErrorOfTheFourWrappingVariants) {
    // Kept in a named object because source() points into it; a temporary would leave the pointer
    // dangling by the next statement.
    const SdcpError io = SdcpError::Io{reset_by_peer()};
    ASSERT_NE(io.source(), nullptr);
    // Compares addresses, not contents: the link must be the stored error, never a copy of it.
    EXPECT_EQ(io.source(), &io.get<SdcpError::Io>()->source);
    EXPECT_EQ(io.get<SdcpError::Io>()->source.code().value(), ECONNRESET);
    // chain joins the outer message and each source's message with ": ".
    EXPECT_EQ(core_base::error::chain(io), "network call failed: " + reset_by_peer().message());

    const SdcpError malformed = SdcpError::Malformed{read_error()};
    EXPECT_EQ(malformed.source(), &malformed.get<SdcpError::Malformed>()->source);
    EXPECT_EQ(core_base::error::chain(malformed),
              "the printer sent something this protocol version does not describe: invalid type: integer `5`, "
              "expected a string at line 1 column 14");

    // One shared error goes into two variants, so both sources must give the very address that
    // held owns.
    const auto held = core_base::error::share(reset_by_peer());
    const SdcpError socket = SdcpError::Socket{held};
    const SdcpError transport = SdcpError::Transport{held};
    EXPECT_EQ(socket.source(), held.get());
    EXPECT_EQ(transport.source(), held.get());
    // find walks down the source links by type, so a caller need not know which variant wraps the
    // IoError.
    EXPECT_NE(core_base::error::find<IoError>(transport), nullptr);

    // The twelve variants without a wrapped error; with the four above they make up the sixteen
    // rows of the first table.
    const std::vector<SdcpError> leaves = {
        SdcpError::TimedOut{"the printer's status", 8},
        SdcpError::PrintRefused{1, "it is busy"},
        SdcpError::TransferRefused{0, "x"},
        SdcpError::FetchFailed{"f"},
        SdcpError::BoardClosed{},
        SdcpError::WrongBoard{"a", "b"},
        SdcpError::BadPacket{"an answer without the list it was asked for"},
        SdcpError::UnsupportedFileType{"p", "e", "s"},
        SdcpError::CommandRefused{"stop", 1, "no reason given"},
        SdcpError::ForeignUrl{"u"},
        SdcpError::Cancelled{},
        SdcpError::BadFileName{},
    };
    // The debug form names the variant that failed, which the loop would otherwise hide.
    for (const SdcpError& e : leaves) EXPECT_EQ(e.source(), nullptr) << e.debug();
}

TEST(SdcpErrorTest, IsAndGetSelectTheHeldVariant) {
    const SdcpError e = SdcpError::CommandRefused{"stream its camera", 2, "it has no camera"};
    EXPECT_TRUE(e.is<SdcpError::CommandRefused>());
    EXPECT_FALSE(e.is<SdcpError::PrintRefused>());
    // Asking for a variant that is not held gives null instead of throwing, so callers may test
    // the pointer directly.
    EXPECT_EQ(e.get<SdcpError::PrintRefused>(), nullptr);
    ASSERT_NE(e.get<SdcpError::CommandRefused>(), nullptr);
    EXPECT_EQ(e.get<SdcpError::CommandRefused>()->ack, 2U);
}

// The WebSocket client's error inside Socket carries the errno behind it, so the
// chain reaches the operating system's error as it does through Io.
TEST(SdcpErrorTest, SocketReachesTheErrnoOfTheWebSocketClient) {
    // Three links deep: Socket, then the WebSocket error, then the IoError. find has to pass the
    // middle one to reach the errno.
    const SdcpError e = SdcpError::Socket{core_base::error::share(
        net_sdcp::websocket::Error(net_sdcp::websocket::Error::Kind::Io, "a read failed", reset_by_peer()))};
    const auto* io = core_base::error::find<IoError>(e);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code().value(), ECONNRESET);
    EXPECT_EQ(core_base::error::chain(e), "the control connection failed: a read failed: " + reset_by_peer().message());
    // Built without an IoError, so the chain stops at the WebSocket error and find must come back
    // with null.
    const SdcpError closed = SdcpError::Socket{core_base::error::share(
        net_sdcp::websocket::Error(net_sdcp::websocket::Error::Kind::Closed, ""))};
    EXPECT_EQ(core_base::error::find<IoError>(closed), nullptr);
    EXPECT_EQ(core_base::error::chain(closed), "the control connection failed: the connection is closed");
}

}  // namespace

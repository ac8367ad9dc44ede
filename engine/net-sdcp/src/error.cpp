/*
 * Turns an SdcpError into text for people, text for debugging, and a pointer to its cause. The
 * error holds one alternative in variant_, and message(), debug() and source() each visit it with
 * their own stateless function object: Message, Debug and Source. Message and Debug list the
 * alternatives one by one, so a new alternative does not compile until both handle it. Source has
 * a catch-all that reports no cause.
 */
#include "net_sdcp/error.hpp"

#include "core_base/text.hpp"

namespace net_sdcp::error {

using core_base::error::DebugStruct;
using core_base::error::debug_tuple;
using core_base::text::debug_quoted;
using std::to_string;

namespace {

// Writes the sentence for each alternative. Where there is an underlying error, its text is left
// out here; a caller that wants it follows source().
struct Message {
    std::string operator()(const SdcpError::Io& /*e*/) const { return "network call failed"; }
    std::string operator()(const SdcpError::Malformed& /*e*/) const {
        return "the printer sent something this protocol version does not describe";
    }
    std::string operator()(const SdcpError::Socket& /*e*/) const { return "the control connection failed"; }
    std::string operator()(const SdcpError::Transport& /*e*/) const { return "the file transfer failed"; }
    std::string operator()(const SdcpError::TimedOut& e) const {
        // With `what` as "the upload" and `seconds` as 5 this reads "the upload timed out after 5
        // s". The text of `what` starts the sentence, so it must be a noun phrase.
        return std::string(e.what) + " timed out after " + to_string(e.seconds) + " s";
    }
    std::string operator()(const SdcpError::PrintRefused& e) const {
        // The ack number is not shown here; it appears only in the debug text.
        return "the printer refused to start printing: " + std::string(e.reason);
    }
    std::string operator()(const SdcpError::TransferRefused& e) const {
        return "the printer rejected the upload at offset " + to_string(e.offset) + ": " + e.reason;
    }
    std::string operator()(const SdcpError::FetchFailed& e) const { return "the board gave up fetching " + e.filename; }
    std::string operator()(const SdcpError::BoardClosed& /*e*/) const { return "the board closed the connection"; }
    std::string operator()(const SdcpError::WrongBoard& e) const {
        // The order is turned round against the debug text: the board that did connect comes
        // first, the expected one second.
        return "a board answering as " + e.connected + " connected instead of " + e.expected;
    }
    std::string operator()(const SdcpError::BadPacket& e) const { return "the board sent " + std::string(e.what); }
    std::string operator()(const SdcpError::UnsupportedFileType& e) const {
        // The dot is added here, so `extension` must come without one: "stl" gives "not .stl".
        return e.printer + " prints " + e.supported + " files, not ." + e.extension;
    }
    std::string operator()(const SdcpError::CommandRefused& e) const {
        // `what` follows "refused to", so it must be a verb phrase, such as "pause the print".
        return "the printer refused to " + std::string(e.what) + ": " + std::string(e.reason);
    }
    std::string operator()(const SdcpError::ForeignUrl& e) const {
        return "the printer pointed at " + e.url + ", which is not on the printer";
    }
    std::string operator()(const SdcpError::Cancelled& /*e*/) const { return "cancelled"; }
    std::string operator()(const SdcpError::BadFileName& /*e*/) const {
        return "the file's name holds a control character, which an upload cannot carry";
    }
};

// A shared cause may be null, in which case the text is "None" instead of a call through a null
// pointer.
std::string shared_debug(const core_base::error::SharedError& e) { return e ? e->debug() : std::string("None"); }

// Writes the alternative's name together with its fields. Unlike Message it shows the ack numbers
// and the text of the causes. Strings pass through debug_quoted and numbers through to_string;
// alternatives without data give their bare name.
struct Debug {
    // The cause is held by value here and so is always there, unlike the shared causes of Socket
    // and Transport below.
    std::string operator()(const SdcpError::Io& e) const { return debug_tuple("Io", e.source.debug()); }
    std::string operator()(const SdcpError::Malformed& e) const { return debug_tuple("Malformed", e.source.debug()); }
    std::string operator()(const SdcpError::Socket& e) const { return debug_tuple("Socket", shared_debug(e.source)); }
    std::string operator()(const SdcpError::Transport& e) const {
        return debug_tuple("Transport", shared_debug(e.source));
    }
    std::string operator()(const SdcpError::TimedOut& e) const {
        return DebugStruct("TimedOut").field("what", debug_quoted(e.what)).field("seconds", to_string(e.seconds)).finish();
    }
    std::string operator()(const SdcpError::PrintRefused& e) const {
        return DebugStruct("PrintRefused").field("ack", to_string(e.ack)).field("reason", debug_quoted(e.reason)).finish();
    }
    std::string operator()(const SdcpError::TransferRefused& e) const {
        return DebugStruct("TransferRefused")
            .field("offset", to_string(e.offset))
            .field("reason", debug_quoted(e.reason))
            .finish();
    }
    std::string operator()(const SdcpError::FetchFailed& e) const {
        return DebugStruct("FetchFailed").field("filename", debug_quoted(e.filename)).finish();
    }
    std::string operator()(const SdcpError::BoardClosed& /*e*/) const { return "BoardClosed"; }
    std::string operator()(const SdcpError::WrongBoard& e) const {
        return DebugStruct("WrongBoard")
            .field("expected", debug_quoted(e.expected))
            .field("connected", debug_quoted(e.connected))
            .finish();
    }
    std::string operator()(const SdcpError::BadPacket& e) const {
        return DebugStruct("BadPacket").field("what", debug_quoted(e.what)).finish();
    }
    std::string operator()(const SdcpError::UnsupportedFileType& e) const {
        return DebugStruct("UnsupportedFileType")
            .field("printer", debug_quoted(e.printer))
            .field("extension", debug_quoted(e.extension))
            .field("supported", debug_quoted(e.supported))
            .finish();
    }
    std::string operator()(const SdcpError::CommandRefused& e) const {
        return DebugStruct("CommandRefused")
            .field("what", debug_quoted(e.what))
            .field("ack", to_string(e.ack))
            .field("reason", debug_quoted(e.reason))
            .finish();
    }
    std::string operator()(const SdcpError::ForeignUrl& e) const {
        return DebugStruct("ForeignUrl").field("url", debug_quoted(e.url)).finish();
    }
    std::string operator()(const SdcpError::Cancelled& /*e*/) const { return "Cancelled"; }
    std::string operator()(const SdcpError::BadFileName& /*e*/) const { return "BadFileName"; }
};

// Finds the cause of an error without handing over ownership. The pointer leads into the SdcpError
// itself or to the object it shares, so it must not be used after that error is destroyed or
// assigned anew.
struct Source {
    const core_base::error::Error* operator()(const SdcpError::Io& e) const { return &e.source; }
    const core_base::error::Error* operator()(const SdcpError::Malformed& e) const { return &e.source; }
    // May be null, which a caller must read as "no cause", just like the result of the catch-all
    // below.
    const core_base::error::Error* operator()(const SdcpError::Socket& e) const { return e.source.get(); }
    const core_base::error::Error* operator()(const SdcpError::Transport& e) const { return e.source.get(); }
    // Overload resolution prefers the plain functions above when both fit, so this template takes
    // the remaining alternatives. A new alternative that carries a cause needs its own overload
    // here, or the cause is silently lost.
    template <class V>
    const core_base::error::Error* operator()(const V& /*e*/) const {
        return nullptr;
    }
};

}  // namespace

std::string SdcpError::message() const { return std::visit(Message{}, variant_); }

std::string SdcpError::debug() const { return std::visit(Debug{}, variant_); }

// Gives null when there is no cause, which ends a walk along the chain of errors.
const core_base::error::Error* SdcpError::source() const { return std::visit(Source{}, variant_); }

}  // namespace net_sdcp::error

/*
 * Renders client errors as text and works out why a printer refused a request. `message`, `debug`
 * and `source` visit the same variant, each with its own visitor: a sentence for people, the
 * structure for logs, and the wrapped error if there is one. `stated::reason` stands apart from
 * them: it reads a refusal's body as `Reported` and falls back to a sentence chosen by status.
 */
#include "net_prusalink/error.hpp"

#include "core_base/json.hpp"
#include "core_base/text.hpp"

namespace net_prusalink::error {

using core_base::error::DebugStruct;
using core_base::error::debug_tuple;
using core_base::text::debug_quoted;
using std::to_string;

namespace {

// There is no catch-all, so an alternative added to the variant does not compile until it gets a
// sentence. Where an alternative wraps another error, the sentence leaves its details out;
// `PrusaLinkError::source` leads to them.
struct Message {
    std::string operator()(const PrusaLinkError::Io& /*e*/) const { return "network call failed"; }
    std::string operator()(const PrusaLinkError::Malformed& /*e*/) const {
        return "the printer sent something this API version does not describe";
    }
    std::string operator()(const PrusaLinkError::Transport& /*e*/) const { return "the request failed"; }
    std::string operator()(const PrusaLinkError::BadHost& /*e*/) const {
        return "that is not a host a URL can be built from";
    }
    std::string operator()(const PrusaLinkError::NotDigest& e) const {
        return "the printer asked for " + e.scheme + " authentication, which this client cannot answer";
    }
    std::string operator()(const PrusaLinkError::ChallengeIncomplete& e) const {
        return "the printer's authentication challenge carries no " + std::string(e.field);
    }
    std::string operator()(const PrusaLinkError::Unauthorized& e) const { return e.host + " rejected the credentials"; }
    std::string operator()(const PrusaLinkError::NotPrusaLink& e) const {
        return e.host + " answers HTTP but is not a Prusa machine: it calls itself " + e.text;
    }
    std::string operator()(const PrusaLinkError::NoPutUpload& e) const {
        return e.text + " does not take uploads by PUT; PrusaLink 0.7 or SL1 firmware 1.8.0 is what this needs";
    }
    std::string operator()(const PrusaLinkError::Refused& e) const {
        return "the printer refused the request with HTTP " + to_string(e.status) + ": " + e.reason;
    }
    std::string operator()(const PrusaLinkError::Cancelled& /*e*/) const { return "cancelled"; }
};

// Wrapped errors render themselves and text fields go through `debug_quoted`. Names are spelled
// out as literals, so renaming an alternative or a field means changing it here too.
struct Debug {
    std::string operator()(const PrusaLinkError::Io& e) const { return debug_tuple("Io", e.source.debug()); }
    std::string operator()(const PrusaLinkError::Malformed& e) const {
        return debug_tuple("Malformed", e.source.debug());
    }
    std::string operator()(const PrusaLinkError::Transport& e) const {
        return debug_tuple("Transport", e.source.debug());
    }
    std::string operator()(const PrusaLinkError::BadHost& e) const { return debug_tuple("BadHost", e.source.debug()); }
    std::string operator()(const PrusaLinkError::NotDigest& e) const {
        return DebugStruct("NotDigest").field("scheme", debug_quoted(e.scheme)).finish();
    }
    std::string operator()(const PrusaLinkError::ChallengeIncomplete& e) const {
        return DebugStruct("ChallengeIncomplete").field("field", debug_quoted(e.field)).finish();
    }
    std::string operator()(const PrusaLinkError::Unauthorized& e) const {
        return DebugStruct("Unauthorized").field("host", debug_quoted(e.host)).finish();
    }
    std::string operator()(const PrusaLinkError::NotPrusaLink& e) const {
        return DebugStruct("NotPrusaLink").field("host", debug_quoted(e.host)).field("text", debug_quoted(e.text)).finish();
    }
    std::string operator()(const PrusaLinkError::NoPutUpload& e) const {
        return DebugStruct("NoPutUpload").field("text", debug_quoted(e.text)).finish();
    }
    std::string operator()(const PrusaLinkError::Refused& e) const {
        return DebugStruct("Refused").field("status", to_string(e.status)).field("reason", debug_quoted(e.reason)).finish();
    }
    std::string operator()(const PrusaLinkError::Cancelled& /*e*/) const { return "Cancelled"; }
};

// Gives out the address of the wrapped error itself, not a copy, so the pointer must not be used
// after the `PrusaLinkError` it came from is gone or reassigned.
struct Source {
    const core_base::error::Error* operator()(const PrusaLinkError::Io& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PrusaLinkError::Malformed& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PrusaLinkError::Transport& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PrusaLinkError::BadHost& e) const { return &e.source; }
    // Takes the alternatives that wrap nothing; the exact overloads above win over this template.
    // An alternative added later with a `source` also lands here, and reports no cause, until it
    // gets an overload.
    template <class V>
    const core_base::error::Error* operator()(const V& /*e*/) const {
        return nullptr;
    }
};

// Each sentence is worded to follow `HTTP 404: ` in the `Refused` message, hence the lower case
// and no full stop. The views point at literals and stay valid.
std::string_view fixed_reason(std::uint16_t status) {
    switch (status) {
        case 403: return "the credentials are not allowed to do this";
        case 404: return "the storage or the file is not there";
        case 409: return "it is printing, or a file of that name is already there";
        case 415: return "it does not take files of this type";
        case 507: return "there is no room left on the storage";
        default: return "it gave no reason";
    }
}

}  // namespace

std::string PrusaLinkError::message() const { return std::visit(Message{}, variant_); }

std::string PrusaLinkError::debug() const { return std::visit(Debug{}, variant_); }

const core_base::error::Error* PrusaLinkError::source() const { return std::visit(Source{}, variant_); }

namespace stated {

// The printer's own words come first. For status 409, `{"title":"Busy","text":"Printing"}` gives
// `Busy: Printing`, the title alone gives `Busy`, and an empty body gives the fixed sentence for
// 409.
std::string reason(std::uint16_t status, std::string_view body) {
    // JSON text may only start with an object or an array here: a bare string or number
    // is no document of this kind.
    const auto first = body.find_first_not_of(" \t\r\n");
    // The npos test has to come first, since an empty or blank body has no byte at `first`.
    if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) {
        // A body that does not read is no error of its own: control falls through to the fixed
        // sentence.
        if (auto r = core_base::json::read<Reported>(body)) {
            if (r->title && r->text) return *r->title + ": " + *r->text;
            if (r->title) return *r->title;
            if (r->text) return *r->text;
        }
    }
    return std::string(fixed_reason(status));
}

}  // namespace stated

}  // namespace net_prusalink::error

namespace core_base::record {

using net_prusalink::error::stated::Reported;

// Both fields fall back to none and unknown ones are skipped, so an object with neither still
// reads and `reason` then uses the fixed sentence.
Result<Reported> Read<Reported>::read(const Value& v, Ctx& ctx) {
    Reported r;
    auto ok = Fields("Reported", Unknown::Skip, Lengths::Positional)
                  .defaulted("title", r.title, std::optional<std::string>{})
                  .defaulted("text", r.text, std::optional<std::string>{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return r;
}

}  // namespace core_base::record

// Sending a file to an SDCP board: chunked HTTP posts to WebSocket boards, and our file
// server with the fetch command to MQTT boards.

#include "net_sdcp/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "core_base/json.hpp"
#include "core_base/text.hpp"
#include "net_http/client.hpp"
#include "net_http/md5.hpp"
#include "net_http/url.hpp"
#include "net_sdcp/message.hpp"
#include "net_sdcp/serve.hpp"

namespace net_sdcp::upload {

namespace {

using core_base::error::IoError;
using core_base::record::Kind;
using core_base::record::Value;
using error::SdcpError;
using Clock = std::chrono::steady_clock;

constexpr std::string_view CRLF = "\r\n";

// Used both for errors of the client itself and for HTTP statuses that push() turns into errors.
SdcpError transport(net_http::error::HttpError e) {
    return SdcpError::Transport{core_base::error::share(std::move(e))};
}

// A file opened for reading, closed when dropped.
class File {
public:
    static std::expected<File, IoError> open(const std::filesystem::path& path) {
        // O_CLOEXEC keeps the descriptor from being inherited by a program that this process
        // starts during the upload.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(IoError::last_os_error());
        return File(fd);
    }
    // The source is left with -1, which the destructor skips, so exactly one object closes the
    // descriptor. open() needs this move to hand the File out inside its result.
    File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Assigning would have to close the descriptor already held; with the operator deleted, a File
    // keeps one descriptor for its whole life.
    File& operator=(File&&) = delete;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads until `out` is full or the file ends; gives the bytes read.
    std::expected<std::size_t, IoError> fill(char* out, std::size_t want) const {
        std::size_t got = 0;
        // A read may give fewer bytes than asked for, so it is repeated from where it stopped, and
        // one interrupted by a signal is tried again. A result below `want` therefore means the
        // end of the file, which push() relies on to notice a file that got shorter.
        while (got < want) {
            const ssize_t n = ::read(fd_, out + got, want - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(IoError::last_os_error());
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

std::expected<std::uint64_t, SdcpError> size_of(const std::filesystem::path& path) {
    std::error_code ec;
    // The overload with an error code is used so that a missing or unreadable file becomes an
    // SdcpError and not an exception.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(SdcpError::Io{IoError(ec)});
    return static_cast<std::uint64_t>(size);
}

// The remote name as the multipart body's filename="..." carries it, the way browsers
// write form data: '"' as %22, CR as %0D, LF as %0A. Any other control character
// cannot be carried.
std::expected<std::string, SdcpError> form_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Plain char may be signed. Bytes from 0x80 up would then be negative, pass the test for c
        // < 0x20 and get every non-ASCII name refused.
        const auto c = static_cast<unsigned char>(name[i]);
        // A raw quote would end the filename value early, and a raw CR or LF would end the header
        // line, so these three are written as escapes.
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else if (c < 0x20 || c == 0x7F) {
            return std::unexpected(SdcpError::BadFileName{});
        } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls (the name is valid UTF-8 by now).
            return std::unexpected(SdcpError::BadFileName{});
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Appends one complete text part: boundary line, disposition header, empty line, value, line end.
// Nothing is escaped, so neither the name nor the value may contain text that would break this
// framing.
void form_field(std::string& body, std::string_view name, std::string_view value) {
    body += "--";
    body += BOUNDARY;
    body += CRLF;
    body += "Content-Disposition: form-data; name=\"";
    body += name;
    body += '"';
    body += CRLF;
    body += CRLF;
    body += value;
    body += CRLF;
}

// Everything of a chunk's body before its bytes.
void chunk_head(std::string& body, std::string_view md5, std::uint64_t offset, std::string_view uuid,
                std::uint64_t total, std::string_view file_name) {
    form_field(body, "S-File-MD5", md5);
    form_field(body, "Check", "1");
    form_field(body, "Offset", std::to_string(offset));
    form_field(body, "Uuid", uuid);
    form_field(body, "TotalSize", std::to_string(total));
    // The file part is not built with form_field because it has a filename and a content type, and
    // because it must stop right after the empty line: the caller puts the chunk's bytes there.
    body += "--";
    body += BOUNDARY;
    body += CRLF;
    body += "Content-Disposition: form-data; name=\"File\"; filename=\"";
    body += file_name;
    body += '"';
    body += CRLF;
    body += "Content-Type: application/octet-stream";
    body += CRLF;
    body += CRLF;
}

// The first line end closes the chunk's bytes and is not part of them. The two dashes after the
// boundary mark the end of the whole multipart body.
void chunk_tail(std::string& body) {
    body += CRLF;
    body += "--";
    body += BOUNDARY;
    body += "--";
    body += CRLF;
}

std::string endpoint(const printer::Address& address) {
    std::string host = address.text();
    // In a URL an IPv6 address needs brackets, or its colons could not be told from the one before
    // the port.
    if (address.family() == printer::Address::Family::V6) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(UPLOAD_PORT) + std::string(UPLOAD_PATH);
}

// Whether a reported "Filename" names the upload: the bare name, or a path ending in
// "/" and the name.
bool names_upload(std::string_view reported, std::string_view name) {
    // Every string ends with the empty one, so without this check a reported "dir/" would count as
    // naming an upload without a name.
    if (name.empty()) return false;
    if (reported == name) return true;
    // "/local/a.bin" names "a.bin", but "ba.bin" does not, since the character before the name
    // must be a slash. The size test comes first because it keeps the index from wrapping below
    // zero.
    return reported.size() > name.size() && reported.ends_with(name) &&
           reported[reported.size() - name.size() - 1] == '/';
}

// Puts the integer complaints into words. Strings are handled by Reply::reason before it gets
// here; any other kind, such as the null of a complaint without a message, falls through to the
// last line.
std::string_view complaint_text(const Value& message) {
    if (message.kind == Kind::Int) {
        switch (message.int_value) {
            case -1: return "the offset is not a position in a file";
            case -2: return "the offset does not continue the file it is holding";
            case -3: return "it could not open the file";
            default: break;
        }
    }
    return "it gave no reason";
}

}  // namespace

std::string fetch_url(std::uint16_t port, std::string_view token, std::string_view extension) {
    std::string url = "http://${ipaddr}:";
    url += std::to_string(port);
    url += '/';
    url += token;
    url += '.';
    url += extension;
    return url;
}

// The data of the fetch command. Check, CleanCache and Compress are fixed values; the rest comes
// from the Fetch.
Value to_value(const Fetch& f) {
    Value v = Value::make_table();
    v.set("Check", Value::of(std::uint32_t{0}));
    v.set("CleanCache", Value::of(std::uint32_t{1}));
    v.set("Compress", Value::of(std::uint32_t{0}));
    v.set("FileSize", Value::of(f.file_size));
    v.set("Filename", Value::of(f.filename));
    v.set("MD5", Value::of(f.md5));
    v.set("URL", Value::of(f.url));
    return v;
}

// Joins all complaints with commas, or falls back to the code if there are none. A text "full" and
// the integer -2 give "full, the offset does not continue the file it is holding".
std::string Reply::reason() const {
    if (!messages || messages->empty()) return "error " + code;
    std::string out;
    for (std::size_t i = 0; i < messages->size(); ++i) {
        if (i > 0) out += ", ";
        const Value& m = (*messages)[i].message;
        if (m.kind == Kind::String) {
            out += m.string;
        } else {
            out += complaint_text(m);
        }
    }
    return out;
}

core_base::record::Result<Reply> read_reply(std::string_view text) { return core_base::json::read<Reply>(text); }

// Finds the last real component of the path, passing over empty ones and ".", so "/a/b.bin/./"
// gives "b.bin". A path that ends in ".." or has no component gives an empty name. The conversion
// at the end makes the name valid UTF-8, which form_file_name counts on.
std::string remote_name(const std::filesystem::path& path) {
    std::string_view rest = path.native();
    std::string_view last;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Without a slash `slash` is npos, and substr then takes everything that is left.
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (last == "..") return {};
    return core_base::text::lossy_utf8(last);
}

// The part after the last dot: "a.tar.gz" gives "gz" and "a." gives an empty extension. A name
// without a dot, or with its only dot in front like ".hidden", gives none.
std::optional<std::string> extension(std::string_view name) {
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::expected<std::string, SdcpError> md5_of(const std::filesystem::path& path) {
    auto digest = net_http::md5::md5_of(path);
    if (!digest) return std::unexpected(SdcpError::Io{std::move(digest.error())});
    return std::move(*digest);
}

// For callers that cannot interrupt a request: the empty Stop never asks for a stop, though
// `progress` can still cancel between chunks.
std::expected<std::string, SdcpError> push(const printer::Printer& printer, const std::filesystem::path& path,
                                           const Progress& progress, const timings::Timings& timings) {
    return push(printer, path, progress, Stop{}, timings);
}

// Posts the file chunk by chunk, each only after the board has accepted the one before, and
// returns the name the file was sent under. Name, size, digest, URL and file are all settled
// before the first request, so a local problem shows up before the board has received anything.
std::expected<std::string, SdcpError> push(const printer::Printer& printer, const std::filesystem::path& path,
                                           const Progress& progress, const Stop& stop,
                                           const timings::Timings& timings) {
    std::string name = remote_name(path);
    auto form_name = form_file_name(name);
    if (!form_name) return std::unexpected(std::move(form_name.error()));

    auto size = size_of(path);
    if (!size) return std::unexpected(std::move(size.error()));
    // The digest of the whole file goes into the head of every chunk, so the file is read once in
    // full before anything is sent.
    auto md5 = md5_of(path);
    if (!md5) return std::unexpected(std::move(md5.error()));
    // One id for the whole upload: all its chunks carry it, and only their offset differs. A new
    // push gets a new one.
    const std::string uuid = message::token();

    auto url = net_http::url::Url::parse(endpoint(printer.address));
    if (!url) return std::unexpected(transport(std::move(url.error())));
    auto client = net_http::client::Client::make({
        .timeout = timings.http_call,
        .stall = timings.stall,
        .body_limit = REPLY_LIMIT,
        .statuses = net_http::client::Statuses::Fail,
    });
    if (!client) return std::unexpected(transport(std::move(client.error())));
    auto file = File::open(path);
    if (!file) return std::unexpected(SdcpError::Io{std::move(file.error())});

    // An empty file has no chunk to post. The check stands after the steps above, so a file that
    // cannot be opened is still an error.
    if (*size == 0) return name;

    net_http::client::Request request{
        .method = "POST",
        .url = std::move(*url),
        .headers = {"Content-Type: multipart/form-data; boundary=" + std::string(BOUNDARY)},
        .empty_expect = true,
        .stop = stop,
    };
    // One buffer for every chunk's body: its head, the chunk read in place, its tail.
    std::string body;
    // Room for a full chunk plus its head and tail, so that the buffer need not grow from chunk to
    // chunk. It saves copying only; a body that outgrew it would still be correct.
    body.reserve(static_cast<std::size_t>(CHUNK) + 1024 + 3 * form_name->size());
    std::uint64_t offset = 0;
    while (offset < *size) {
        // A full chunk, or what is left for the last one: a file of two and a half chunks is sent
        // as two full ones and a half.
        const auto want = static_cast<std::size_t>(std::min(CHUNK, *size - offset));
        body.clear();
        chunk_head(body, *md5, offset, uuid, *size, *form_name);
        const std::size_t at = body.size();
        // The space is made before data() is called below, because growing the string may move it
        // and leave an earlier pointer dangling.
        body.resize(at + want);
        // Reading continues at the descriptor's own position, without a seek. That position and
        // `offset` agree because each round reads exactly `want` bytes and adds as many.
        auto got = file->fill(body.data() + at, want);
        if (!got) return std::unexpected(SdcpError::Io{std::move(got.error())});
        // The file ended before the size measured at the start.
        if (*got < want) return std::unexpected(SdcpError::Io{IoError::unexpected_eof()});
        chunk_tail(body);

        // The request only views the buffer, so `body` must not change until send() has returned.
        request.body = std::string_view(body);
        auto response = client->send(request);
        // A stop asked for by the caller is reported as a cancellation and not as a broken
        // connection.
        if (!response && response.error().kind() == net_http::error::HttpError::Kind::Stopped) {
            return std::unexpected(SdcpError::Cancelled{});
        }
        if (!response) return std::unexpected(transport(std::move(response.error())));
        // 3xx answers come back from the client as they are; no redirect is followed.
        if (response->status >= 300) {
            return std::unexpected(transport(net_http::error::HttpError::status(response->status)));
        }
        auto reply = read_reply(response->body);
        if (!reply) return std::unexpected(SdcpError::Malformed{std::move(reply.error())});
        // A good HTTP status is not enough: the board can refuse a chunk in the JSON of its
        // answer. The error names the offset at which the refused chunk began.
        if (!reply->success) return std::unexpected(SdcpError::TransferRefused{offset, reply->reason()});

        // Moved on only after the chunk was accepted, so the progress reported next never runs
        // ahead of what the board has taken.
        offset += want;
        if (!progress(Transfer{offset, *size})) return std::unexpected(SdcpError::Cancelled{});
    }
    return name;
}

// Follows the board while it fetches the file, until it reports status 2 for done or 3 for failed.
// `progress` is called after every slice, with or without a new report, so the caller can cancel
// even while the board is silent.
std::expected<void, SdcpError> watch(control::Control& control, std::uint64_t size, const Fetching& fetching,
                                     const Progress& progress) {
    const auto slice = control.timings.fetch_slice;
    const auto stall = control.timings.stall;
    // The stall time runs from the last change of the offset, not from the last report: a board
    // that keeps repeating the same offset still times out.
    auto last_change = Clock::now();
    std::uint64_t last_offset = 0;
    bool changed = false;  // the board's transfer state has differed from the held one
    for (;;) {
        auto pumped = control.pump(std::nullopt, Clock::now() + slice);
        if (!pumped) return std::unexpected(std::move(pumped.error()));

        // Until a report of this transfer counts, the fetch is running at offset 0.
        std::uint32_t status = 0;
        std::uint64_t offset = 0;
        const printer::FileTransferInfo& info = control.status.file_transfer_info;
        if (control.fresh_status) {
            // A report equal to the held state may still describe the previous transfer. If that
            // one ended with status 2, believing such a report would declare the new file done
            // before its fetch began. Once a difference is seen, `changed` stays set and all later
            // reports count.
            if (info.status != fetching.held.status || info.download_offset != fetching.held.download_offset ||
                info.filename != fetching.held.filename) {
                changed = true;
            }
            // A report that names this upload counts even before any difference from the held
            // state was seen.
            if (changed || names_upload(info.filename, fetching.filename)) {
                status = info.status;
                offset = info.download_offset;
            }
        }
        if (status == 2) {
            (void)progress(Transfer{size, size});
            return {};
        }
        if (status == 3) return std::unexpected(SdcpError::FetchFailed{info.filename});

        const auto now = Clock::now();
        if (offset != last_offset) {
            last_offset = offset;
            last_change = now;
        }
        // The board's offset is capped at the file size: with a size of 100, a reported 120 is
        // passed on as 100.
        if (!progress(Transfer{std::min(offset, size), size})) return std::unexpected(SdcpError::Cancelled{});
        // Tested after the progress call, so a caller who cancels in the same round gets Cancelled
        // and not a timeout.
        if (now - last_change >= stall) {
            return std::unexpected(
                SdcpError::TimedOut{"the board's report while it fetched the file", timings::whole_seconds(stall)});
        }
    }
}

std::expected<std::string, SdcpError> upload(const printer::Printer& printer, const std::filesystem::path& path,
                                             const Progress& progress, const timings::Timings& timings) {
    return upload(printer, path, progress, Stop{}, timings);
}

// Boards without MQTT get the file through push(). For the others the file is served from here,
// the fetch command tells the board its URL, and watch() follows the transfer. The server must be
// running before the command is sent and live until watch() returns.
std::expected<std::string, SdcpError> upload(const printer::Printer& printer, const std::filesystem::path& path,
                                             const Progress& progress, const Stop& stop,
                                             const timings::Timings& timings) {
    if (printer.transport != printer::Transport::Mqtt) return push(printer, path, progress, stop, timings);

    std::string name = remote_name(path);
    // A name without an extension gives an empty one; the route and the URL then both end in the
    // dot and still match.
    const std::string ext = extension(name).value_or(std::string());
    auto size = size_of(path);
    if (!size) return std::unexpected(std::move(size.error()));
    auto md5 = md5_of(path);
    if (!md5) return std::unexpected(std::move(md5.error()));

    // The board never sees the file's name in the URL, only a fresh token.
    const std::string route_token = message::token();
    std::string route = "/" + route_token + "." + ext;
    // Declared before the connection, so that the connection is closed first and the
    // server stopped after it, on every return.
    auto server = serve::FileServer::serve(path, std::move(route), printer.address, timings);
    if (!server) return std::unexpected(std::move(server.error()));
    auto control = control::Control::connect(printer, timings.connect_upload, timings);
    if (!control) return std::unexpected(std::move(control.error()));

    const Fetch fetch{
        .file_size = *size,
        .filename = name,
        .md5 = *md5,
        .url = fetch_url(server->port(), route_token, ext),
    };
    // The request is built and sent here instead of through exchange(), which would wait for the
    // answer in a single pump and could not look at `stop` meanwhile.
    const std::string request_id = message::token();
    const std::string text =
        message::write_request(printer.brand_id, control::cmd::FETCH, to_value(fetch), request_id, printer.mainboard_id,
                               message::unix_seconds(std::chrono::system_clock::now()), printer.transport);
    // The status held now describes the board's previous transfer: only reports that
    // come after the command are judged.
    control->fresh_status = false;
    // Taken before the command is sent, as the state that watch() compares later reports with.
    const Fetching fetching{.filename = name, .held = control->status.file_transfer_info};
    if (auto sent = control->link.send(text); !sent) return std::unexpected(std::move(sent.error()));
    // The reply is awaited in slices, so that a stop is heard while the board is silent.
    const auto answer_by = Clock::now() + control->timings.answer;
    for (;;) {
        if (stop && stop()) return std::unexpected(SdcpError::Cancelled{});
        // Each pump lasts one slice at most, and the last is cut to the answer deadline.
        auto ack = control->pump(request_id, std::min(answer_by, Clock::now() + control->timings.fetch_slice));
        if (!ack) return std::unexpected(std::move(ack.error()));
        if (*ack) break;
        // Tested after the pump, so an answer that comes in the last slice is still accepted.
        if (Clock::now() >= answer_by) {
            return std::unexpected(
                SdcpError::TimedOut{"the printer's reply", timings::whole_seconds(control->timings.answer)});
        }
    }
    if (auto watched = watch(*control, *size, fetching, progress); !watched) {
        return std::unexpected(std::move(watched.error()));
    }
    return name;
}

}  // namespace net_sdcp::upload

namespace core_base::record {

using net_sdcp::upload::Complaint;
using net_sdcp::upload::Reply;

// The message is kept as a raw value because it can be a string or an integer; Reply::reason
// decides between them. A missing one becomes null and ends up as "it gave no reason".
Result<Complaint> Read<Complaint>::read(const Value& v, Ctx& ctx) {
    Complaint c;
    auto ok = Fields("Complaint", Unknown::Skip).defaulted("message", c.message, Value::null()).read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return c;
}

Result<Reply> Read<Reply>::read(const Value& v, Ctx& ctx) {
    Reply r;
    // An answer without "success" reads as false, so push() takes it for a refusal and not as an
    // accepted chunk.
    auto ok = Fields("Reply", Unknown::Skip)
                  .defaulted("success", r.success, false)
                  .defaulted("code", r.code, std::string{})
                  .custom(
                      "messages", Presence::Defaulted,
                      [&r](const Value& m, Ctx& c) -> Result<void> {
                          // Reading into an optional keeps "messages" apart from the other fields:
                          // if the key is absent, the second function leaves it empty, and the
                          // reason is then built from the code.
                          auto got = Read<std::optional<std::vector<Complaint>>>::read(m, c);
                          if (!got) return std::unexpected(got.error());
                          r.messages = std::move(*got);
                          return {};
                      },
                      [&r] { r.messages.reset(); })
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return r;
}

}  // namespace core_base::record

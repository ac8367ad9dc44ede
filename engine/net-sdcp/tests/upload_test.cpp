// The upload on both roads against independent boards: chunks posted to a WebSocket
// board whose bodies Python's email package parses (and whose raw bytes are compared with
// bodies built here from the layout), and a board on the MQTT transport that fetches the
// file from our file server with curl and checks it with md5sum.

#include <cstring>  // peers.hpp uses std::strerror

#include "net_sdcp/upload.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_base/json.hpp"
#include "net_http/error.hpp"
#include "net_http/md5.hpp"
#include "peers.hpp"

namespace {

using core_base::record::Value;
using net_sdcp::error::SdcpError;
using net_sdcp::printer::Transport;
using net_sdcp::upload::Transfer;
using namespace std::chrono_literals;

// Ends in a slash, because start_peer() appends the bare file name.
const std::string PEERS = std::string(QUORVEL_SOURCE_DIR) + "/engine/net-sdcp/tests/peers/";
// Equal to 1048576, the size of one upload chunk. Sizes such as MiB and MiB + 1 are chosen to fall
// on either side of a chunk boundary.
constexpr std::uint64_t MiB = 1U << 20;

// Shortened waits for these tests. The stall is a whole 3 s because the fetch cases compare it
// with "seconds: 3" in the error; several tests below change single values to decide which limit
// ends a call.
net_sdcp::timings::Timings short_timings() {
    net_sdcp::timings::Timings t;
    t.answer = 2000ms;
    t.accept_poll = 20ms;
    t.mqtt_read = 50ms;
    t.connect_upload = 5000ms;
    t.fetch_slice = 50ms;
    t.stall = 3000ms;  // room for a busy machine; the no-progress cases wait it out
    t.http_call = 5000ms;
    return t;
}

// The address must parse, as the result is dereferenced unchecked. "MB1" is also what the MQTT
// board is started with, and "brand" is expected later as the Id of the fetch command.
net_sdcp::printer::Printer printer_at(const std::string& address, Transport transport) {
    net_sdcp::printer::Printer p;
    p.name = "Lab";
    p.address = *net_sdcp::printer::Address::parse(address);
    p.mainboard_id = "MB1";
    p.brand_id = "brand";
    p.transport = transport;
    return p;
}

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of the test's own, removed with everything in it when dropped.
class TempDir {
public:
    // mkdtemp writes the final name over the X characters, so it needs a buffer it can change. If
    // it fails, path_ stays empty.
    TempDir() {
        std::string name = "/tmp/quorvel-upload-XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    // Not copyable, since two copies would both remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // An empty path is skipped, and the error_code form keeps a failed removal from throwing out
    // of the destructor.
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // A file named `name` here with `bytes`, or with `size` pseudo-random bytes.
    [[nodiscard]] std::filesystem::path file(const std::string& name, std::string_view bytes) const {
        // The temporary stream is destroyed at the end of its statement, so the bytes are written
        // out before the path is returned. An existing file of that name is replaced.
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The same size and seed give the same bytes in each run, so a failure can be repeated;
    // another seed gives another content.
    [[nodiscard]] std::filesystem::path random_file(const std::string& name, std::uint64_t size,
                                                    std::uint32_t seed = 7) const {
        std::string bytes(size, '\0');
        // The product wraps at 32 bits. The added 1 keeps seed 0 from starting at 0, a state the
        // shifts below could never leave, which would fill the file with zero bytes.
        std::uint32_t x = seed * 2654435761U + 1;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x & 0xFF);
        }
        return file(name, bytes);
    }

private:
    // Empty means that no folder was made and there is nothing to remove.
    std::filesystem::path path_;
};

// A python peer on a claimed 127.0.0.N with its script and its log of events.
struct Peer {
    explicit Peer(peers::Claim c) : claim(std::move(c)) {}
    peers::Claim claim;
    peers::TempFile script{"upload-script"};
    peers::TempFile log{"upload-log"};
    // Empty until start_peer() has launched Python. As the last member it is destroyed first,
    // before the log and script it works with.
    std::optional<peers::Process> process;

    // Gives the logged events of one kind in the order written. Lines that do not parse or have no
    // "event" are passed over, and each call reads the log from its start, so it can be polled
    // while the peer runs.
    [[nodiscard]] std::vector<Value> events(std::string_view kind) const {
        std::vector<Value> out;
        std::ifstream in(log.path());
        for (std::string line; std::getline(in, line);) {
            auto v = core_base::json::parse(line);
            if (!v) continue;
            if (const auto* k = v->find("event"); k != nullptr && k->string == kind) out.push_back(std::move(*v));
        }
        return out;
    }
    [[nodiscard]] net_sdcp::printer::Printer printer(Transport t) const { return printer_at(claim.text(), t); }
};

// Shared start for both boards: it claims an address with the given ports free, writes the script
// and runs the Python file. The result is empty when there is no address or the peer does not
// start, so tests check it before use.
std::optional<Peer> start_peer(const std::string& file, std::vector<peers::Claim::Port> ports, const std::string& script,
                               std::vector<std::string> extra = {}, double lifetime = 20.0) {
    auto claim = peers::Claim::take(std::move(ports));
    if (!claim) {
        ADD_FAILURE() << "no free loopback address";
        return std::nullopt;
    }
    Peer peer(std::move(*claim));
    peer.script.write(script);
    // The lifetime is written with decimals, 20.0 as "20.000000", so the peer has to accept a
    // fraction.
    std::vector<std::string> args = {"--host",   peer.claim.text(), "--script",   peer.script.path(),
                                     "--log",    peer.log.path(),   "--lifetime", std::to_string(lifetime)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto started = peers::python("import runpy; runpy.run_path('" + PEERS + file + "', run_name='__main__')", args);
    if (!started) return std::nullopt;
    peer.process = std::move(started->first);
    return peer;
}

// A WebSocket board that keeps every POST body in `bodies`.
std::optional<Peer> ws_board(const std::string& script, const TempDir& bodies) {
    // The board writes into the folder, so a test must declare the folder before the board; it is
    // then removed only after the board is gone.
    return start_peer("ws_board.py", {{3030, SOCK_STREAM}}, script, {"--bodies", bodies.path().string()});
}

std::optional<Peer> mqtt_board(const std::string& script) {
    // Claims a UDP port, unlike the WebSocket board with its TCP port. The mainboard id has to
    // match the one in printer_at().
    return start_peer("upload_mqtt_board.py", {{3000, SOCK_DGRAM}}, script, {"--mainboard", "MB1"});
}

// A progress callback that keeps every report and answers `go_on` (false: cancel at
// the first report).
struct Recorder {
    std::vector<Transfer> calls;
    bool go_on = true;
    // The function returned points into this Recorder, which must outlive the upload. Writing
    // Recorder{}.callback() inside a call is fine, because the temporary lives until the whole
    // expression ends.
    net_sdcp::upload::Progress callback() {
        return [this](Transfer t) {
            calls.push_back(t);
            return go_on;
        };
    }
};

// Returns a reference into the event, so the event has to stay alive while it is used. The field
// must exist.
const std::string& field(const Value& upload, std::string_view name) { return upload.find("fields")->find(name)->string; }

// Exactly 32 lowercase hex digits; capitals are refused.
bool is_token(std::string_view t) {
    return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The port of a fetch URL "http://${ipaddr}:{port}/{token}.{ext}" with this extension,
// or none when the URL has another form.
std::optional<int> url_port(std::string_view url, std::string_view ext) {
    // The braces are literal text: the URL is sent with this placeholder in it and not with an
    // address of ours.
    constexpr std::string_view start = "http://${ipaddr}:";
    if (!url.starts_with(start)) return std::nullopt;
    url.remove_prefix(start.size());
    const auto slash = url.find('/');
    const std::string_view port = url.substr(0, slash);
    // The missing slash is tested here, before slash + 1 is used below. Allowing at most five
    // digits also keeps stoi from overflowing.
    if (slash == std::string_view::npos || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view route = url.substr(slash + 1);
    // The route is 32 token characters, a dot and the extension: 36 characters for "ctb", 33 for
    // an empty extension, where it ends in the dot. The length is tested first, so the indexing
    // after it stays in range.
    if (route.size() != 33 + ext.size() || !is_token(route.substr(0, 32)) || route[32] != '.' ||
        route.substr(33) != ext) {
        return std::nullopt;
    }
    return std::stoi(std::string(port));
}

// The body of one chunk request, written here from the layout: five form fields, the
// file part, the end.
std::string golden_body(const std::string& md5, std::uint64_t offset, const std::string& uuid, std::uint64_t total,
                        const std::string& encoded_name, std::string_view bytes) {
    const std::string b = "------QuorvelSdcpBoundary7Ld4Kq";  // two dashes and the boundary
    std::string out;
    const auto add = [&](const std::string& name, const std::string& value) {
        out += b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The order of the fields is part of the layout, since the result is compared as one string.
    // The MD5 is that of the whole file, not of this chunk.
    add("S-File-MD5", md5);
    add("Check", "1");
    add("Offset", std::to_string(offset));
    add("Uuid", uuid);
    add("TotalSize", std::to_string(total));
    out += b + "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"" + encoded_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    out += bytes;
    // The CRLF before the boundary belongs to the boundary, not to the file bytes; the two dashes
    // after it mark the end of the form.
    out += "\r\n" + b + "--\r\n";
    return out;
}

// ---- Names and replies

TEST(UploadNameTest, RemoteNameAndExtension) {
    struct Case {
        std::string path;
        std::string name;
        std::optional<std::string> ext;
    };
    // A trailing "/" or "/." is dropped before the last component is taken, and a path ending in
    // ".." has no name. The extension starts after the last dot, unless that dot is the first
    // character: ".hidden" has none, "..b" has "b", and "cube." has an empty one, which is not the
    // same as none.
    const std::vector<Case> cases = {
        {"/a/b/cube.ctb", "cube.ctb", "ctb"},
        {"cube.ctb", "cube.ctb", "ctb"},
        {"/a/b/cube.ctb/", "cube.ctb", "ctb"},
        {"/a/b/cube.ctb/.", "cube.ctb", "ctb"},
        {"/a/part.v2.goo", "part.v2.goo", "goo"},
        {"/a/.hidden", ".hidden", std::nullopt},
        {"/a/noext", "noext", std::nullopt},
        {"/a/cube.", "cube.", ""},
        {"/a/..b", "..b", "b"},
        {"/a/..", "", std::nullopt},
        {"/", "", std::nullopt},
        {"", "", std::nullopt},
        {"/a/caf\xC3\xA9.ctb", "caf\xC3\xA9.ctb", "ctb"},
        {"/a/bad\xFF.ctb", "bad\xEF\xBF\xBD.ctb", "ctb"},  // an invalid byte becomes U+FFFD
    };
    for (const auto& c : cases) {
        const std::string name = net_sdcp::upload::remote_name(c.path);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(net_sdcp::upload::extension(name), c.ext) << c.path;
    }
    // The last dot is not the first character here, yet there is no extension. It is asked for
    // directly because remote_name() gives an empty name for a path ending in "..".
    EXPECT_EQ(net_sdcp::upload::extension(".."), std::nullopt);
}

TEST(UploadReplyTest, ReasonsAndForms) {
    struct Case {
        std::string text;
        bool success;
        std::string reason;
    };
    // Without messages the reason is "error " and the code, which may be empty, and it is built
    // even on success. Any messages replace it, joined by ", ". Only the integers -1, -2 and -3
    // have a wording; -1.0, -4 and other types give "it gave no reason". The list forms hold
    // success, code and messages by position, and later ones may be left out.
    const std::vector<Case> cases = {
        {R"({"success":true})", true, "error "},
        {"  {\"success\":true}\r\n ", true, "error "},
        {"{}", false, "error "},
        {R"({"code":"E7","success":false,"other":[1,{"x":2}]})", false, "error E7"},
        {R"({"code":"E7","messages":null})", false, "error E7"},
        {R"({"code":"E7","messages":[]})", false, "error E7"},
        {R"({"messages":[{"message":-1}]})", false, "the offset is not a position in a file"},
        {R"({"messages":[{"message":-2},{"message":7}]})", false,
         "the offset does not continue the file it is holding, it gave no reason"},
        {R"({"messages":[{"message":-3}]})", false, "it could not open the file"},
        {R"({"messages":[{"message":"disk full"},{"message":""},{"message":"x"}]})", false, "disk full, , x"},
        {R"({"messages":[{"message":null},{},{"message":true},{"message":-1.0},{"message":-1.5},{"message":[-1]},{"message":{"a":-1}},{"message":-4}]})",
         false,
         "it gave no reason, it gave no reason, it gave no reason, it gave no reason, it gave no reason, it gave no "
         "reason, it gave no reason, it gave no reason"},
        {R"([false,"E3",[[-3],{"message":"busy"}]])", false, "it could not open the file, busy"},
        {R"([true])", true, "error "},
    };
    for (const auto& c : cases) {
        auto r = net_sdcp::upload::read_reply(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(r->success, c.success) << c.text;
        EXPECT_EQ(r->reason(), c.reason) << c.text;
    }
    // These fail to parse as a reply instead of being read as a refusal: text after the JSON, a
    // wrong type, a repeated key, a fourth list element, a bare number and an empty body.
    for (const std::string bad : {R"({"success":true} x)", "not json", R"({"success":"yes"})",
                                  R"({"success":true,"success":true})", R"({"code":5})", R"({"messages":{}})",
                                  R"({"messages":[{"message":1,"message":2}]})", "[true,\"\",null,4]", "7", ""}) {
        EXPECT_FALSE(net_sdcp::upload::read_reply(bad)) << bad;
    }
}

// ---- The HTTP road

TEST(UploadPushTest, ChunksCarryTheFileAndOneUpload) {
    TempDir dir;
    // An empty script leaves the board on its default, which accepts each chunk.
    auto board = ws_board("{}", dir);
    ASSERT_TRUE(board);
    const auto printer = board->printer(Transport::WebSocket);

    // One byte over a chunk: two chunks, the second of one byte.
    const auto two = dir.random_file("cube.ctb", MiB + 1);
    // The hash comes from a separate tool, so the upload's own MD5 code is not checked against
    // itself.
    const std::string md5 = peers::md5sum(two.string());
    Recorder rec;
    auto name = net_sdcp::upload::push(printer, two, rec.callback(), short_timings());
    ASSERT_TRUE(name) << name.error().debug();
    EXPECT_EQ(*name, "cube.ctb");
    // A report comes after each chunk with the running total: 1048576 of 1048577, then 1048577 of
    // 1048577.
    EXPECT_EQ(rec.calls, (std::vector<Transfer>{{MiB, MiB + 1}, {MiB + 1, MiB + 1}}));

    // Exactly one chunk's worth: one request.
    const auto one = dir.random_file("one.goo", MiB, 9);
    // A file of exactly 1048576 bytes must not be followed by an empty second chunk; the count of
    // three uploads below would become four.
    auto single = net_sdcp::upload::push(printer, one, Recorder{}.callback(), short_timings());
    ASSERT_TRUE(single) << single.error().debug();

    const auto ups = board->events("upload");
    ASSERT_EQ(ups.size(), 3U);
    const std::string bytes = slurp(two);
    for (std::size_t i = 0; i < 2; ++i) {
        const Value& u = ups[i];
        EXPECT_EQ(field(u, "S-File-MD5"), md5);
        EXPECT_EQ(field(u, "Check"), "1");
        EXPECT_EQ(field(u, "Offset"), i == 0 ? "0" : "1048576");
        // Both chunks carry the same Uuid, which ties them together as one upload.
        EXPECT_EQ(field(u, "Uuid"), field(ups[0], "Uuid"));
        EXPECT_TRUE(is_token(field(u, "Uuid")));
        EXPECT_EQ(field(u, "TotalSize"), "1048577");
        EXPECT_EQ(u.find("filename")->string, "cube.ctb");
        EXPECT_EQ(u.find("size")->int_value, i == 0 ? 1048576 : 1);
        // This hash covers only the bytes of the chunk, while S-File-MD5 above covers the file.
        // For the second chunk substr stops at the end and leaves one byte.
        EXPECT_EQ(u.find("md5")->string, net_http::md5::md5_hex(std::string_view(bytes).substr(i * MiB, MiB)));
        // No "Expect: 100-continue", not even on a body above 1 MiB.
        EXPECT_EQ(u.find("expect")->kind, core_base::record::Kind::Null);
        EXPECT_EQ(u.find("headers")->find("content-type")->string,
                  "multipart/form-data; boundary=----QuorvelSdcpBoundary7Ld4Kq");
    }
    EXPECT_EQ(field(ups[2], "Offset"), "0");
    EXPECT_EQ(field(ups[2], "TotalSize"), "1048576");
    EXPECT_EQ(ups[2].find("size")->int_value, 1048576);
    // A new push gets a new Uuid, even to the same board.
    EXPECT_NE(field(ups[2], "Uuid"), field(ups[0], "Uuid"));

    // The small chunk, byte for byte as the layout gives it.
    EXPECT_EQ(slurp(ups[1].find("body")->string),
              golden_body(md5, MiB, field(ups[0], "Uuid"), MiB + 1, "cube.ctb", std::string_view(bytes).substr(MiB)));
}

TEST(UploadPushTest, FileNamesAreEncodedOrRefused) {
    TempDir dir;
    auto board = ws_board("{}", dir);
    ASSERT_TRUE(board);
    const auto printer = board->printer(Transport::WebSocket);

    // A quote, CR and LF are written as browsers write them; a backslash as it is.
    const auto odd = dir.file("a\"b\rc\nd\\e.ctb", "hello");
    auto sent = net_sdcp::upload::push(printer, odd, Recorder{}.callback(), short_timings());
    ASSERT_TRUE(sent) << sent.error().debug();
    // The name handed back is the plain one; the encoding is used only inside the request.
    EXPECT_EQ(*sent, "a\"b\rc\nd\\e.ctb");
    auto ups = board->events("upload");
    ASSERT_EQ(ups.size(), 1U);
    EXPECT_EQ(slurp(ups[0].find("body")->string),
              golden_body(net_http::md5::md5_hex("hello"), 0, field(ups[0], "Uuid"), 5, "a%22b%0Dc%0Ad\\e.ctb", "hello"));

    // Any other control character is refused before anything goes out.
    for (const std::string name : {"tab\there.ctb", "bell\x07.ctb", "del\x7F.ctb", "c1\xC2\x85.ctb"}) {
        Recorder rec;
        // The last name holds U+0085, written as two bytes in UTF-8. It is refused as well, so the
        // check has to look at characters and not at bytes below 32 alone.
        auto refused = net_sdcp::upload::push(printer, dir.file(name, "x"), rec.callback(), short_timings());
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(refused.error().is<SdcpError::BadFileName>()) << refused.error().debug();
        EXPECT_TRUE(rec.calls.empty());
    }
    // Still the single upload from above: none of the refused names led to a request.
    EXPECT_EQ(board->events("upload").size(), 1U);
}

TEST(UploadPushTest, ChunkReplies) {
    TempDir dir;
    // One byte more than the largest reply that is accepted.
    const std::string big(MiB + 1, 'x');
    // The JSON takes 16 characters, and 16 plus 1048560 spaces make exactly 1048576. Trailing
    // spaces are allowed in a reply, so only its size is put to the test.
    const std::string padded = R"({"success":true})" + std::string(MiB - 16, ' ');
    struct Case {
        std::string name;
        std::string upload;  // the board's scripted answer, a JSON object
        // Only 0 is told apart when the file is picked: it stands for the two-chunk file, any
        // other value for the small one.
        std::uint64_t size;  // of the file pushed
        // What push gives: "" success, else the error's variant and message.
        std::string outcome;
    };
    // The board hands out its answers in this order, one per request. A new case must therefore
    // send exactly one request, or bring an extra "skip" entry for each further one.
    const std::vector<Case> cases = {
        {"success", R"({"status": 200, "body": {"success": true}})", 10, ""},
        {"an empty object", R"({"status": 200, "body": {}})", 10,
         "TransferRefused: the printer rejected the upload at offset 0: error "},
        {"-1", R"({"body": {"success": false, "code": "E", "messages": [{"message": -1}]}})", 10,
         "TransferRefused: the printer rejected the upload at offset 0: the offset is not a position in a file"},
        {"-2 and 7", R"({"body": {"messages": [{"message": -2}, {"message": 7}]}})", 10,
         "TransferRefused: the printer rejected the upload at offset 0: the offset does not continue the file it is "
         "holding, it gave no reason"},
        {"-3", R"({"body": {"messages": [{"message": -3}]}})", 10,
         "TransferRefused: the printer rejected the upload at offset 0: it could not open the file"},
        {"strings", R"({"body": {"messages": [{"message": "disk full"}, {"message": ""}]}})", 10,
         "TransferRefused: the printer rejected the upload at offset 0: disk full, "},
        // A second chunk refused: its own offset. (Its first chunk takes the entry before.)
        {"first chunk of two", R"({"body": {"success": true}})", MiB + 1, "skip"},
        {"second chunk refused", R"({"body": {"messages": [{"message": 7}]}})", 0,
         "TransferRefused: the printer rejected the upload at offset 1048576: it gave no reason"},
        {"status 500", R"({"status": 500, "body": {"success": true}})", 10, "Transport: the file transfer failed"},
        {"a redirect", R"({"status": 302, "body": {"success": true}})", 10, "Transport: the file transfer failed"},
        {"not JSON", R"({"body": "<html>busy</html>"})", 10, "Malformed"},
        {"JSON and text after it", R"({"body": "{\"success\": true} ok"})", 10, "Malformed"},
        {"a reply of exactly 1 MiB", R"({"body": )" + core_base::json::quote(padded) + "}", 10, ""},
        {"a reply over 1 MiB", R"({"body": ")" + big + R"("})", 10, "Transport: the file transfer failed"},
        {"a slow reply within the call's time", R"({"body": {"success": true}, "delay": 0.3})", 10, ""},
        {"a reply later than the call's time", R"({"body": {"success": true}, "delay": 1.6})", 10,
         "Transport: the file transfer failed"},
    };
    std::string uploads;
    for (const auto& c : cases) uploads += (uploads.empty() ? "" : ", ") + c.upload;
    auto board = ws_board(R"({"uploads": [)" + uploads + "]}", dir);
    ASSERT_TRUE(board);
    auto timings = short_timings();
    // Lies between the two delays, 0.3 and 1.6, so the first reply arrives in time and the second
    // does not. The stall time stays at 3000 ms, so it is this limit that ends the late call.
    timings.http_call = 1000ms;
    const auto small = dir.random_file("small.ctb", 10);
    const auto two = dir.random_file("two.ctb", MiB + 1);

    for (const auto& c : cases) {
        if (c.outcome == "skip") continue;  // the two-chunk case pushes both
        // The second-chunk case sends two requests and so uses up two answers, the skipped entry's
        // success and then its own refusal. That is how the refusal comes to name offset 1048576.
        auto got = net_sdcp::upload::push(board->printer(Transport::WebSocket), c.size == 0 ? two : small,
                                          Recorder{}.callback(), timings);
        if (c.outcome.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().debug();
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        // The part before the first colon is the variant; "Malformed" has no colon, so the whole
        // text is used.
        const std::string kind = c.outcome.substr(0, c.outcome.find(':'));
        const std::string debug = got.error().debug();
        EXPECT_TRUE(debug.starts_with(kind)) << c.name << ": " << debug;
        // Only outcomes with a message are compared in full. The split is at the first ": ", so
        // later colons, as in "at offset 0: disk full, ", stay in the expected message.
        if (c.outcome.find(": ") != std::string::npos) {
            EXPECT_EQ(got.error().message(), c.outcome.substr(c.outcome.find(": ") + 2)) << c.name;
        }
    }
    // Every case sent one request (the two-chunk one two), none with an "Expect" header.
    const auto posts = board->events("upload");
    // The skipped case sends nothing itself, but the case after it sends two, so the number of
    // requests equals the number of entries.
    EXPECT_EQ(posts.size(), cases.size());
    for (const auto& e : posts) EXPECT_EQ(e.find("expect")->kind, core_base::record::Kind::Null);
}

TEST(UploadPushTest, CausesOfTransportFailuresAreKept) {
    TempDir dir;
    // The first answer fails by its status, the second by its length of one byte over 1 MiB; the
    // two pushes below meet them in this order.
    auto board = ws_board(R"({"uploads": [{"status": 500, "body": ""}, {"body": ")" + std::string(MiB + 1, 'y') + R"("}]})",
                          dir);
    ASSERT_TRUE(board);
    const auto small = dir.random_file("small.ctb", 10);
    const auto printer = board->printer(Transport::WebSocket);
    auto status = net_sdcp::upload::push(printer, small, Recorder{}.callback(), short_timings());
    ASSERT_FALSE(status);
    // The outer message is the same for both failures. The HTTP error has to be the direct cause,
    // so that a caller can still get at the status or the kind.
    const auto* http = dynamic_cast<const net_http::error::HttpError*>(status.error().source());
    ASSERT_NE(http, nullptr) << status.error().debug();
    EXPECT_EQ(http->http_status(), 500);
    auto large = net_sdcp::upload::push(printer, small, Recorder{}.callback(), short_timings());
    ASSERT_FALSE(large);
    http = dynamic_cast<const net_http::error::HttpError*>(large.error().source());
    ASSERT_NE(http, nullptr) << large.error().debug();
    EXPECT_EQ(http->kind(), net_http::error::HttpError::Kind::TooLarge);

    // Nobody listening: the connection's errno is reachable through the chain.
    auto nobody = peers::Claim::take({{3030, SOCK_STREAM}});
    ASSERT_TRUE(nobody);
    auto refused = net_sdcp::upload::push(printer_at(nobody->text(), Transport::WebSocket), small,
                                          Recorder{}.callback(), short_timings());
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().is<SdcpError::Transport>()) << refused.error().debug();
    // The search goes along the chain of causes, since the errno may lie deeper than the direct
    // source.
    const auto* io = core_base::error::find<core_base::error::IoError>(refused.error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code().value(), ECONNREFUSED);
}

// A board that takes a chunk and then says nothing, and one that answers it one byte
// every 3 s: the chunk call fails on the stall time-out, saying the printer stopped
// answering, long before its whole-call limit; and a stop asked for while the board
// holds the chunk ends the upload within about a second, with nothing reported.
TEST(UploadPushTest, AStalledChunkEndsOnTheStallTimeOutOrOnStop) {
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    const auto small = dir.random_file("small.ctb", 10);
    struct Case {
        const char* name;
        std::string script;
    };
    // The first board is silent for longer than the test waits; the second keeps sending, but at
    // less than one byte a second. Both must count as stalled, so an occasional byte does not
    // restart the wait for good.
    const std::vector<Case> cases{
        {"takes the chunk and then says nothing", R"({"uploads": [{"body": {"success": true}, "delay": 25}]})"},
        {"answers one byte every 3 s", R"({"uploads": [{"body": {"success": true}, "drip": 3}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto timings = short_timings();
        // Set far above the other limits, so that the whole-call limit cannot be what ends either
        // upload.
        timings.http_call = 60000ms;
        {
            // Each half has a board of its own, because the script holds a single answer and the
            // first push uses it up.
            auto board = ws_board(c.script, dir);
            ASSERT_TRUE(board);
            timings.stall = 1000ms;
            Recorder rec;
            const auto began = Clock::now();
            auto got = net_sdcp::upload::push(board->printer(Transport::WebSocket), small, rec.callback(), timings);
            const auto took = Clock::now() - began;
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().is<SdcpError::Transport>()) << got.error().debug();
            // The chain joins the outer message and its cause with ": ". The "1 s" at the end is
            // the stall time set above.
            EXPECT_EQ(core_base::error::chain(got.error()),
                      "the file transfer failed: the printer stopped answering: less than a byte a second came or "
                      "went for 1 s");
            // The chunk went out but was never confirmed, and only a confirmed chunk is reported.
            EXPECT_TRUE(rec.calls.empty());
            EXPECT_LT(took, 15s);  // well before the board's 25 s silence ends
        }
        {
            auto board = ws_board(c.script, dir);
            ASSERT_TRUE(board);
            // Now the stall limit is out of reach as well, which leaves the stop as the only thing
            // that can end the call in time.
            timings.stall = 60000ms;
            Recorder rec;
            // Stop is asked for once the board has taken the chunk it then holds.
            std::optional<Clock::time_point> stop_at;
            // Polled while the call waits. It relies on the board logging the chunk before it
            // answers, and it keeps the first moment only: once true it stays true, so the time
            // measured from stop_at does not move.
            const net_sdcp::upload::Stop stop = [&] {
                if (!stop_at && !board->events("upload").empty()) stop_at = Clock::now();
                return stop_at.has_value();
            };
            auto got =
                net_sdcp::upload::push(board->printer(Transport::WebSocket), small, rec.callback(), stop, timings);
            const auto ended = Clock::now();
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().is<SdcpError::Cancelled>()) << got.error().debug();
            EXPECT_TRUE(rec.calls.empty());
            // Must come before the next line, which dereferences stop_at.
            ASSERT_TRUE(stop_at.has_value());
            EXPECT_LT(ended - *stop_at, 5s);  // about a second; generous for a loaded machine
        }
    }
}

TEST(UploadPushTest, EmptyFilesCancelAndFilesThatChange) {
    TempDir dir;
    auto board = ws_board("{}", dir);
    ASSERT_TRUE(board);
    const auto printer = board->printer(Transport::WebSocket);

    // An empty file: its name, no request, no report.
    Recorder empty;
    // Success without any contact: with no bytes there is no chunk to send and no progress to
    // report.
    auto name = net_sdcp::upload::push(printer, dir.file("empty.ctb", ""), empty.callback(), short_timings());
    ASSERT_TRUE(name) << name.error().debug();
    EXPECT_EQ(*name, "empty.ctb");
    EXPECT_TRUE(empty.calls.empty());
    EXPECT_TRUE(board->events("upload").empty());

    // A missing file.
    auto missing = net_sdcp::upload::push(printer, dir.path() / "missing.ctb", Recorder{}.callback(), short_timings());
    ASSERT_FALSE(missing);
    // A file that cannot be opened is an Io error, which keeps it apart from the transport
    // failures of a board.
    EXPECT_TRUE(missing.error().is<SdcpError::Io>()) << missing.error().debug();

    // Cancelled at the first report: one chunk went out.
    const auto three = dir.random_file("three.ctb", 2 * MiB + 5);
    Recorder cancel{.calls = {}, .go_on = false};
    auto cancelled = net_sdcp::upload::push(printer, three, cancel.callback(), short_timings());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is<SdcpError::Cancelled>()) << cancelled.error().debug();
    // The report comes before the cancellation: the first chunk has been accepted and is counted,
    // and the answer false then stops the upload.
    EXPECT_EQ(cancel.calls, (std::vector<Transfer>{{MiB, 2 * MiB + 5}}));
    EXPECT_EQ(board->events("upload").size(), 1U);

    // Shrinking after the first chunk: the short second chunk never goes out.
    std::error_code ec;
    auto shrunk = net_sdcp::upload::push(
        printer, three,
        [&](Transfer) {
            // Cuts the file to 1.5 MiB once the first chunk is through. The second chunk should
            // have a full 1 MiB but finds only half of it, and that is an error instead of a
            // shorter chunk.
            std::filesystem::resize_file(three, MiB + MiB / 2, ec);
            return true;
        },
        short_timings());
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_FALSE(shrunk);
    ASSERT_TRUE(shrunk.error().is<SdcpError::Io>()) << shrunk.error().debug();
    // One upload from the cancelled push and one from this one.
    EXPECT_EQ(board->events("upload").size(), 2U);

    // Growing meanwhile: exactly the size measured at the start is sent.
    const auto grows = dir.random_file("grows.ctb", MiB + 3);
    // Kept from before the push, as the callback changes the file while it is being sent.
    const std::string before = slurp(grows);
    Recorder grow;
    auto grown = net_sdcp::upload::push(
        printer, grows,
        [&](Transfer t) {
            grow.calls.push_back(t);
            // Adds 1 MiB after each report. The second chunk must still be the 3 bytes that were
            // left at the start, with the total unchanged.
            std::ofstream(grows, std::ios::binary | std::ios::app) << std::string(MiB, 'z');
            return true;
        },
        short_timings());
    ASSERT_TRUE(grown) << grown.error().debug();
    EXPECT_EQ(grow.calls.back(), (Transfer{MiB + 3, MiB + 3}));
    const auto ups = board->events("upload");
    // One from the cancelled push, one from the shrunk file and two from this one, so ups[3] is
    // the final chunk of the growing file.
    ASSERT_EQ(ups.size(), 4U);
    EXPECT_EQ(ups[3].find("size")->int_value, 3);
    EXPECT_EQ(ups[3].find("md5")->string, net_http::md5::md5_hex(std::string_view(before).substr(MiB)));
}

// ---- The fetch road

struct Fetched {
    // Empty when the board did not start. Check it first, because the result then holds only its
    // initial value.
    std::optional<Peer> board;
    // A Cancelled error until fetch() stores the real outcome, since the type has to hold
    // something from the beginning.
    std::expected<std::string, SdcpError> result = std::unexpected(SdcpError::Cancelled{});
    std::vector<Transfer> calls;
};

// Runs one whole upload on a board of its own and keeps the board in the result, so that its log
// can be read afterwards.
Fetched fetch(const std::string& script, const std::filesystem::path& file, const net_sdcp::timings::Timings& timings,
              bool go_on = true) {
    Fetched f{.board = mqtt_board(script), .result = std::unexpected(SdcpError::Cancelled{}), .calls = {}};
    if (!f.board) return f;
    Recorder rec{.calls = {}, .go_on = go_on};
    // The upload tests above call push() directly. Here upload() gets a printer on the MQTT
    // transport and has the board fetch the file.
    f.result = net_sdcp::upload::upload(f.board->printer(Transport::Mqtt), file, rec.callback(), timings);
    // Moved out only after the upload has returned, because the callback writes into this list.
    f.calls = std::move(rec.calls);
    return f;
}

// The fetch command as the board received it.
std::optional<Value> fetch_command(const Peer& board) {
    // The payload is JSON text inside the event, so it is parsed separately. The first request
    // with Cmd 256 is returned; payloads without Data are passed over.
    for (const auto& r : board.events("request")) {
        auto v = core_base::json::parse(r.find("payload")->string);
        if (v && v->find("Data") && v->find("Data")->find("Cmd")->int_value == 256) return std::move(*v);
    }
    return std::nullopt;
}

TEST(UploadFetchTest, TheBoardFetchesTheFileFromOurServer) {
    TempDir dir;
    const auto file = dir.random_file("cube.ctb", 2 * MiB + 3);
    auto f = fetch("{}", file, short_timings());
    ASSERT_TRUE(f.board);
    ASSERT_TRUE(f.result) << f.result.error().debug();
    EXPECT_EQ(*f.result, "cube.ctb");

    const auto fetched = f.board->events("fetched");
    // One fetch and no more: the board did not have to try again.
    ASSERT_EQ(fetched.size(), 1U);
    // The board's hash of what it received is compared with one taken here from the file on disk.
    EXPECT_EQ(fetched[0].find("md5")->string, peers::md5sum(file.string()));
    EXPECT_TRUE(fetched[0].find("match")->boolean);

    const auto command = fetch_command(*f.board);
    ASSERT_TRUE(command);
    // On this transport the message has no Topic of its own, unlike the requests sent over
    // WebSocket. The Id is the printer's brand id.
    EXPECT_EQ(command->find("Topic"), nullptr);
    EXPECT_EQ(command->find("Id")->string, "brand");
    EXPECT_EQ(command->find("Data")->find("MainboardID")->string, "MB1");
    const Value& data = *command->find("Data")->find("Data");
    // The whole list of keys is compared, so an added, missing or moved key fails the test and not
    // only a wrong value.
    std::vector<std::string> keys;
    for (const auto& e : data.table) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Check", "CleanCache", "Compress", "FileSize", "Filename", "MD5", "URL"}));
    // A number here and 0, whereas the chunk form sends the text "1" under the same name.
    EXPECT_EQ(data.find("Check")->int_value, 0);
    EXPECT_EQ(data.find("CleanCache")->int_value, 1);
    EXPECT_EQ(data.find("Compress")->int_value, 0);
    EXPECT_EQ(data.find("FileSize")->int_value, static_cast<std::int64_t>(2 * MiB + 3));
    EXPECT_EQ(data.find("Filename")->string, "cube.ctb");
    EXPECT_EQ(data.find("MD5")->string, peers::md5sum(file.string()));
    EXPECT_TRUE(url_port(data.find("URL")->string, "ctb")) << data.find("URL")->string;

    // Needed before back() is used below.
    ASSERT_FALSE(f.calls.empty());
    for (std::size_t i = 0; i < f.calls.size(); ++i) {
        EXPECT_EQ(f.calls[i].total, 2 * MiB + 3);
        // The progress may repeat a value but never passes the total or goes back.
        EXPECT_LE(f.calls[i].sent, f.calls[i].total);
        if (i > 0) {
            EXPECT_GE(f.calls[i].sent, f.calls[i - 1].sent);
        }
    }
    EXPECT_EQ(f.calls.back(), (Transfer{2 * MiB + 3, 2 * MiB + 3}));
}

// Each case on a board of its own, all at once.
TEST(UploadFetchTest, BoardReports) {
    TempDir dir;
    const auto file = dir.random_file("cube.ctb", MiB / 2);
    // A small file for the last case, whose name has no extension.
    const auto hidden = dir.random_file(".hidden", 100);
    const std::uint64_t size = MiB / 2;
    // A report left over from another file, with status 2 and all 99 bytes done. The upload must
    // not take it for its own success.
    const std::string old2 = R"("held": {"Status": 2, "DownloadOffset": 99, "FileTotalSize": 99, "Filename": "old.ctb"})";
    // The same leftover with status 3, the value that stands for a failed fetch further down. It
    // must not end the new upload.
    const std::string old3 = R"("held": {"Status": 3, "DownloadOffset": 99, "FileTotalSize": 99, "Filename": "old.ctb"})";
    struct Case {
        std::string name;
        std::string script;
        std::string outcome;  // "" success, else the error's debug form begins with it
        bool go_on = true;
        // Null means the shared cube.ctb. A pointer is enough, as the file paths outlive the
        // cases.
        const std::filesystem::path* path = nullptr;
    };
    // The stale cases must succeed only through the new fetch, even where the board's own reports
    // have an empty name. An offset above the size must not show up as progress beyond the total.
    // The case with the hidden file has to stay last, because the checks after the loop take the
    // last result.
    const std::vector<Case> cases = {
        {"a stale success of an old file", "{" + old2 + R"(, "stale": 5})", ""},
        {"a stale failure of an old file", "{" + old3 + R"(, "stale": 5})", ""},
        {"the name as a path", R"({"name": "path"})", ""},
        {"an empty name", R"({"name": "empty"})", ""},
        {"an empty name after a stale success", "{" + old2 + R"(, "stale": 3, "name": "empty"})", ""},
        {"an offset above the size", R"({"progress": "over"})", ""},
        {"a failed fetch", R"({"final": 3})", R"(FetchFailed { filename: "cube.ctb" })"},
        {"no progress", R"({"progress": "none"})",
         R"(TimedOut { what: "the board's report while it fetched the file", seconds: 3 })"},
        {"a stale report never changing", "{" + old2 + R"(, "progress": "none", "stale": 1000})",
         R"(TimedOut { what: "the board's report while it fetched the file", seconds: 3 })"},
        {"cancelled", R"({"progress": "none"})", "Cancelled", false},
        {"a name without an extension", R"({})", "", true, &hidden},
    };
    // Made at full size before any thread starts. Each thread fills only its own slot and the
    // vector is not resized, so no lock is needed.
    std::vector<std::optional<Fetched>> slots(cases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        threads.emplace_back([&, i] {
            // The index is captured by value, since the loop variable moves on while the thread
            // runs.
            slots[i].emplace(fetch(cases[i].script, cases[i].path ? *cases[i].path : file, short_timings(), cases[i].go_on));
        });
    }
    // The slots are read only after all threads have ended. Two cases wait out the 3 s stall, so
    // running them side by side saves that time.
    for (auto& t : threads) t.join();
    std::vector<Fetched*> results;
    for (auto& s : slots) results.push_back(&*s);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Fetched& f = *results[i];
        ASSERT_TRUE(f.board) << c.name;
        // Either the 100 bytes of the hidden file or 524288 for cube.ctb.
        const std::uint64_t total = c.path ? 100 : size;
        for (const Transfer& t : f.calls) {
            EXPECT_LE(t.sent, t.total) << c.name;
            EXPECT_EQ(t.total, total) << c.name;
        }
        if (c.outcome.empty()) {
            ASSERT_TRUE(f.result) << c.name << ": " << f.result.error().debug();
            // The board fetched the file before the upload ended.
            const auto fetched = f.board->events("fetched");
            // Guards against success being taken from a stale report: without the board's own
            // fetch there would be no such event.
            ASSERT_EQ(fetched.size(), 1U) << c.name;
            EXPECT_TRUE(fetched[0].find("match")->boolean) << c.name;
            EXPECT_EQ(f.calls.back(), (Transfer{total, total})) << c.name;
        } else {
            ASSERT_FALSE(f.result) << c.name;
            // Only the beginning is compared, so the outcome can name the variant alone, as with
            // "Cancelled".
            EXPECT_TRUE(f.result.error().debug().starts_with(c.outcome)) << c.name << ": " << f.result.error().debug();
        }
        // Until a report of this transfer counts, the callback hears 0.
        if (c.script.find("\"none\"") != std::string::npos) {
            // This covers the stale report that never changes, too: its 99 bytes of old.ctb must
            // not be passed on, so the callback still hears 0. It also shows that the callback is
            // called without progress, which is what lets the cancelled case stop.
            ASSERT_FALSE(f.calls.empty()) << c.name;
            for (const Transfer& t : f.calls) EXPECT_EQ(t.sent, 0U) << c.name;
        }
    }
    // A name whose only dot is its first character: the route ends in the dot.
    const auto command = fetch_command(*results.back()->board);
    ASSERT_TRUE(command);
    const std::string url = command->find("Data")->find("Data")->find("URL")->string;
    // With an empty extension the route has to be 33 characters, the token and the closing dot.
    EXPECT_TRUE(url_port(url, "")) << url;
    EXPECT_EQ(command->find("Data")->find("Data")->find("Filename")->string, ".hidden");
    EXPECT_EQ(*results.back()->result, ".hidden");
}

// No answer to the fetch command: the connection is closed and the server stopped.
TEST(UploadFetchTest, NoAnswerToTheFetchCommand) {
    TempDir dir;
    const auto file = dir.random_file("cube.ctb", 1000);
    auto timings = short_timings();
    // Shortened from 2000 ms; the message below prints it as 1 s.
    timings.answer = 1000ms;
    auto f = fetch(R"({"answer_fetch": false})", file, timings);
    ASSERT_TRUE(f.board);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().message(), "the printer's reply timed out after 1 s");
    // No report is made before the board has answered the command.
    EXPECT_TRUE(f.calls.empty());

    const auto command = fetch_command(*f.board);
    ASSERT_TRUE(command);
    // Our server picks its port itself, so the test learns it from the URL the board was sent.
    const auto port = url_port(command->find("Data")->find("Data")->find("URL")->string, "ctb");
    ASSERT_TRUE(port);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = peers::loopback(1, static_cast<std::uint16_t>(*port));
    // The connection must fail, which shows that the listening socket was closed when the upload
    // gave up.
    EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << "the file server still answers";
    ::close(s);
    // Waits for the board to end by itself with status 0. This comes before the log is read, so
    // the event of the closed connection is already in it.
    EXPECT_EQ(f.board->process->finish(5s), 0);
    EXPECT_EQ(f.board->events("eof").size(), 1U);
}

// A board that never answers the fetch command holds the upload for the reply's whole
// wait: a stop asked for meanwhile ends it within about a second, with nothing
// reported, and the file server is stopped.
TEST(UploadFetchTest, AStopWhileTheBoardIgnoresTheFetchCommandEndsTheUpload) {
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    const auto file = dir.random_file("cube.ctb", 1000);
    auto timings = short_timings();
    // Far above the 5 s allowed below, so that the wait for the answer cannot be what ends the
    // upload.
    timings.answer = 30000ms;
    // Started here and not through fetch(), because the stop function has to read the board's log
    // while the upload is still running.
    auto board = mqtt_board(R"({"answer_fetch": false})");
    ASSERT_TRUE(board);
    Recorder rec;
    std::optional<Clock::time_point> stop_at;
    const net_sdcp::upload::Stop stop = [&] {
        // Waits until the board has logged the command, so the stop falls into the wait for its
        // answer. The first moment is kept and the function stays true from then on.
        if (!stop_at && fetch_command(*board)) stop_at = Clock::now();
        return stop_at.has_value();
    };
    auto got = net_sdcp::upload::upload(board->printer(Transport::Mqtt), file, rec.callback(), stop, timings);
    const auto ended = Clock::now();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<SdcpError::Cancelled>()) << got.error().debug();
    EXPECT_TRUE(rec.calls.empty());
    // Must hold before stop_at is dereferenced.
    ASSERT_TRUE(stop_at.has_value()) << "the board never logged the fetch command";
    EXPECT_LT(ended - *stop_at, 5s);  // about a second; generous for a loaded machine, far below 30 s
}

}  // namespace

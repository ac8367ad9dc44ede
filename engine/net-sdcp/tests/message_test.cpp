/*
 * Checks both directions of the SDCP JSON messages: requests written by message::request and
 * to_json, and board messages read by read_envelope. Requests are compared with whole literal
 * texts, which works because the clock is passed in and the random token is copied out of the
 * request under test. Token tests recompute the hash halves independently and look for repeats
 * across threads. The reading tests fix which keys may be absent, null or repeated, and what error
 * text a refusal carries. Where a second opinion helps, Python's json module reads the same text.
 */
#include "net_sdcp/message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/python_hash.hpp"
#include "core_base/siphash.hpp"
#include "core_base/testing.hpp"
#include "net_sdcp/control.hpp"
#include "net_sdcp/upload.hpp"

namespace {

using core_base::record::Value;
using net_sdcp::message::Envelope;
using net_sdcp::printer::Printer;
using net_sdcp::printer::Transport;

namespace control = net_sdcp::control;
namespace message = net_sdcp::message;
namespace upload = net_sdcp::upload;

// What /usr/bin/python3 prints running `script` with the path of a file holding `input` as its
// argument; empty when it could not run.
std::string python(const std::string& script, const std::string& input) {
    // Holds both files and must outlive the child process; its directory goes away when the
    // function returns.
    const core_base::testing::TempDir dir;
    const auto file = dir / "input";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file. Binary mode keeps the bytes as given.
    std::ofstream(file, std::ios::binary) << input;
    const auto program = dir / "check.py";
    std::ofstream(program) << script;
    // The quotes keep a path containing spaces as one argument each.
    const std::string cmd = "/usr/bin/python3 '" + program.string() + "' '" + file.string() + "'";
    // Only standard output is captured; a Python traceback goes to the test's own standard error.
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A script that raises exits non-zero and also yields an empty text, so callers treat an empty
    // result as a failed run whatever was printed before.
    if (pclose(p) != 0) return {};
    return out;
}

// Both ids are fixed here because golden splices them into the expected text; the transport is the
// one thing that varies between requests.
Printer board(Transport transport) {
    Printer p;
    p.name = "Lab";
    p.mainboard_id = "0a69ee780fbd40d7bfb95b312250bf46";
    p.brand_id = "979d4C788A4a78bC777A870F1A02867A";
    p.address = *net_sdcp::printer::Address::parse("192.168.1.20");
    p.transport = transport;
    return p;
}

// Must equal the TimeStamp literal in golden, which is written out there as 1734480000.
const auto NOW = std::chrono::system_clock::time_point(std::chrono::seconds(1734480000));

// The request text the tables give, for the token the request drew.
std::string golden(const Printer& p, std::uint32_t cmd, const std::string& data, const std::string& token) {
    // Key order and the absence of spaces are part of the expectation, since the result is
    // compared as a whole string. The argument data is already JSON and is pasted in unquoted.
    std::string out = R"({"Id":")" + p.brand_id + R"(","Data":{"Cmd":)" + std::to_string(cmd) + R"(,"Data":)" + data +
                      R"(,"RequestID":")" + token + R"(","MainboardID":")" + p.mainboard_id +
                      R"(","TimeStamp":1734480000,"From":0})";
    // Topic comes last and only over WebSocket; an MQTT request ends right after "From":0 and the
    // closing brace.
    if (p.transport == Transport::WebSocket) out += R"(,"Topic":"sdcp/request/)" + p.mainboard_id + "\"";
    return out + "}";
}

// Sends one command body through request and to_json and compares the full text. The token differs
// on each call, so it is read back from the request and handed to golden; its form is checked by
// the token tests instead.
template <class T>
void expect_request(const Printer& p, std::uint32_t cmd, T data, const std::string& data_text) {
    const auto r = message::request(p, cmd, std::move(data), NOW);
    EXPECT_EQ(message::to_json(r), golden(p, cmd, data_text, r.request_id)) << "Cmd " << cmd;
}

// Runs the whole command table once per transport, so each body is checked both with and without
// the Topic key.
TEST(RequestTest, WritesTheCommandTable) {
    for (Transport t : {Transport::WebSocket, Transport::Mqtt}) {
        SCOPED_TRACE(net_sdcp::printer::transport_text(t));
        const Printer p = board(t);
        expect_request(p, control::cmd::STATUS, message::NoData{}, "null");
        expect_request(p, control::cmd::ATTRIBUTES, message::NoData{}, "null");
        // These commands carry an empty object, unlike the status and attributes requests above,
        // whose data is null.
        for (std::uint32_t cmd : {control::cmd::PAUSE, control::cmd::STOP, control::cmd::RESUME,
                                  control::cmd::HISTORY}) {
            expect_request(p, cmd, control::Empty{}, "{}");
        }
        expect_request(p, control::cmd::START_PRINT, control::StartPrint{"cube.ctb", 0},
                       R"({"Filename":"cube.ctb","StartLayer":0})");
        // 4294967295 is 2^32 - 1, the largest start layer; a signed 32-bit writer would print -1
        // here.
        expect_request(p, control::cmd::START_PRINT, control::StartPrint{"a.goo", 4294967295U},
                       R"({"Filename":"a.goo","StartLayer":4294967295})");
        expect_request(p, control::cmd::TASKS, control::TaskIds{{"t-1", "t-2"}}, R"({"Id":["t-1","t-2"]})");
        // An empty list is still written as [], not left out or turned into null.
        expect_request(p, control::cmd::TASKS, control::TaskIds{}, R"({"Id":[]})");
        // The switch is a bool in C++ but a number on the wire: true becomes 1, false becomes 0.
        expect_request(p, control::cmd::VIDEO, control::VideoSwitch{true}, R"({"Enable":1})");
        expect_request(p, control::cmd::VIDEO, control::VideoSwitch{false}, R"({"Enable":0})");
        // The default-constructed value carries the 5000 seen in the text.
        expect_request(p, control::cmd::REPORT_PERIOD, control::ReportPeriod{}, R"({"TimePeriod":5000})");
        const std::string url = upload::fetch_url(8081, "00ff00ff00ff00ff00ff00ff00ff00ff", "ctb");
        // ${ipaddr} must go out literally; fetch_url fills in only the port, the token and the
        // extension.
        EXPECT_EQ(url, "http://${ipaddr}:8081/00ff00ff00ff00ff00ff00ff00ff00ff.ctb");
        // 5000000000 is above 2^32 (4294967296), so a 32-bit file size would be cut and fail here.
        // The caller gives four fields; Check, CleanCache and Compress come out as 0, 1 and 0.
        expect_request(p, control::cmd::FETCH,
                       upload::Fetch{5000000000ULL, "cube.ctb", "d41d8cd98f00b204e9800998ecf8427e", url},
                       R"({"Check":0,"CleanCache":1,"Compress":0,"FileSize":5000000000,"Filename":"cube.ctb",)"
                       R"("MD5":"d41d8cd98f00b204e9800998ecf8427e",)"
                       R"("URL":"http://${ipaddr}:8081/00ff00ff00ff00ff00ff00ff00ff00ff.ctb"})");
    }
}

// The name mixes a quote, a backslash, a newline, a control byte and a two-byte UTF-8 letter. The
// mainboard id also holds a quote, which must be escaped where it is built into the Topic as well.
TEST(RequestTest, EscapesTextsAsJson) {
    const std::string name = "a\"b\\c\nd\x01\xC3\xA9.ctb";
    Printer p = board(Transport::WebSocket);
    p.mainboard_id = "id\"1";
    const auto r = message::request(p, control::cmd::START_PRINT, control::StartPrint{name, 2}, NOW);
    const std::string text = message::to_json(r);
    // The search text stops before the accented letter, so it does not fix how that letter is
    // written; the Python comparison below covers it.
    EXPECT_NE(text.find(R"("Filename":"a\"b\\c\nd\u0001)"), std::string::npos) << text;
    // The newline may appear only as the two characters \n, never as a raw byte.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Python's reader gives back the same texts, and the keys in the written order.
    const std::string seen = python(R"(import json, sys
m = json.loads(open(sys.argv[1], encoding="utf-8").read())
print(list(m), list(m["Data"]), m["Data"]["Data"]["Filename"].encode().hex(), m["Topic"].encode().hex()))",
                                    text);
    ASSERT_FALSE(seen.empty()) << "python3 did not run";
    // Names travel back as hex, so neither Python's output encoding nor the control bytes can
    // disturb the comparison. Printing the dicts as lists shows the key order as it was read.
    EXPECT_EQ(seen, "['Id', 'Data', 'Topic'] ['Cmd', 'Data', 'RequestID', 'MainboardID', 'TimeStamp', 'From'] " +
                        core_base::testing::hex_of(name) + " " +
                        core_base::testing::hex_of("sdcp/request/id\"1") + "\n");
}

TEST(RequestTest, TimeStampFromTheClockAndTokensFresh) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // Whole seconds are kept, fractions are dropped (1999 ms gives 1), and a time before the epoch
    // gives 0 instead of wrapping to a huge unsigned number.
    EXPECT_EQ(message::unix_seconds(system_clock::time_point(seconds(1734480000))), 1734480000U);
    EXPECT_EQ(message::unix_seconds(system_clock::time_point(std::chrono::milliseconds(1999))), 1U);
    EXPECT_EQ(message::unix_seconds(system_clock::time_point(seconds(-5))), 0U);
    EXPECT_EQ(message::unix_seconds(system_clock::time_point(std::chrono::milliseconds(-500))), 0U);

    const Printer p = board(Transport::Mqtt);
    // The same clamping must hold through request, not just in unix_seconds: a clock one second
    // before the epoch yields timestamp 0.
    const auto before = message::request(p, 0, message::NoData{}, system_clock::time_point(seconds(-1)));
    EXPECT_EQ(before.timestamp, 0U);
    EXPECT_NE(message::to_json(before).find(R"("TimeStamp":0,"From":0})"), std::string::npos);
    const auto again = message::request(p, 0, message::NoData{}, system_clock::time_point(seconds(-1)));
    // Both requests have identical arguments, so only the token can tell them apart.
    EXPECT_NE(before.request_id, again.request_id);
}

// Exactly 32 lowercase hex digits: two 64-bit halves of 16 digits each. Uppercase digits are
// refused.
bool is_token(const std::string& t) {
    return t.size() == 32 && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Pads to 16 digits, so 255 becomes fourteen zeros and ff. The buffer has one more byte for the
// terminator.
std::string hex16(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Low byte first whatever the host's byte order: 1734480000 is 0x67621080 and becomes 80 10 62 67
// 00 00 00 00.
std::string le64(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The token's two halves are SipHash-1-3 of the counter and of seconds ^ counter as 8
// little-endian bytes: with the zero key Python's bytes hash computes the same.
TEST(TokenTest, HalvesAreSipHash13OfCounterAndSeconds) {
    // Each pair is a counter and a number of seconds. The second half hashes their XOR: for 1 and
    // 1734480000 that is 1734480001, and the all-ones counter with 7 covers the full 64-bit range.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> parts = {
        {0, 0}, {1, 1734480000}, {0xFFFFFFFFFFFFFFFFULL, 7}, {123456789, 1734480000}};
    std::vector<std::string> texts;
    // Pushes two texts per pair, so pair i finds its hashes at 2 * i and 2 * i + 1 below.
    for (const auto& [c, s] : parts) {
        texts.push_back(le64(c));
        texts.push_back(le64(s ^ c));
    }
    const auto py = core_base::testing::python_hashes(texts, false);
    // A reason to skip is kept apart from an error: the first leaves the test undecided, the
    // second fails it.
    if (!py.skip.empty()) GTEST_SKIP() << py.skip;
    ASSERT_TRUE(py.error.empty()) << py.error;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Python's hashes are signed; the cast keeps the 64-bit pattern so that a negative one
        // prints as 16 hex digits.
        const std::string expected =
            hex16(static_cast<std::uint64_t>(py.values[2 * i])) + hex16(static_cast<std::uint64_t>(py.values[2 * i + 1]));
        EXPECT_EQ(message::token_from({}, parts[i].first, parts[i].second), expected) << i;
    }
}

TEST(TokenTest, SixteenDigitsPerHalfWithLeadingZeros) {
    // A counter whose first hash is below 2^60 under this key: about one in sixteen.
    const core_base::siphash::Key key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
    // A hash below 2^60 has its top four bits clear, so its first hex digit is 0. The search ends
    // soon, as about one counter in sixteen qualifies, and gives a token that would lose a digit
    // if it were printed without padding.
    std::uint64_t c = 0;
    while (core_base::siphash::SipHasher(key, 1, 3).write_u64_le(c).finish() >= (1ULL << 60)) ++c;
    const std::string t = message::token_from(key, c, 99);
    EXPECT_TRUE(is_token(t)) << t;
    EXPECT_EQ(t[0], '0') << t;
    // The first half depends on the key and the counter alone; the seconds, 99 here, enter only
    // the second half.
    EXPECT_EQ(t.substr(0, 16), hex16(core_base::siphash::SipHasher(key, 1, 3).write_u64_le(c).finish()));

    const std::string a = message::token();
    const std::string b = message::token();
    EXPECT_TRUE(is_token(a)) << a;
    EXPECT_TRUE(is_token(b)) << b;
    EXPECT_NE(a, b);
}

// Draws 800,000 tokens, 100,000 in each of eight threads, and expects no two to be equal. This
// exercises whatever state token() shares between threads.
TEST(TokenTest, NoRepeatOverEightThreads) {
    constexpr int THREADS = 8;
    constexpr int EACH = 100000;
    // Sized before the threads start and never resized after, so each thread writes its own inner
    // vector and no lock is needed.
    std::vector<std::vector<std::string>> drawn(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // starting.
        threads.emplace_back([&drawn, t] {
            drawn[t].reserve(EACH);
            for (int i = 0; i < EACH; ++i) drawn[t].push_back(message::token());
        });
    }
    // The vectors may be read only after the joins, which order the threads' writes before the
    // merge.
    for (auto& th : threads) th.join();
    std::vector<std::string> all;
    all.reserve(static_cast<std::size_t>(THREADS) * EACH);
    for (auto& d : drawn) all.insert(all.end(), std::make_move_iterator(d.begin()), std::make_move_iterator(d.end()));
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), is_token));
    // Sorting puts equal tokens next to each other, so a single pass over neighbours finds a
    // repeat.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// Reads a text that is expected to decode. On failure it records the error and returns an empty
// Envelope, so a caller's ASSERT on the optional parts stops that test before anything is
// dereferenced. The error is only touched when the expectation fails.
Envelope read_ok(const std::string& text) {
    auto e = message::read_envelope(text);
    EXPECT_TRUE(e) << text << ": " << e.error().message();
    return e ? *e : Envelope{};
}

TEST(EnvelopeTest, ReadsTheBoardsMessages) {
    // The answer to the camera command.
    const Envelope video = read_ok(
        R"({"Id":"979d4C788A4a78bC777A870F1A02867A","Data":{"Cmd":386,"Data":{"Ack":0,)"
        R"("VideoUrl":"rtsp://192.168.1.20:554/video"},"RequestID":"0123456789abcdef0123456789abcdef",)"
        R"("MainboardID":"0a69ee780fbd40d7bfb95b312250bf46","TimeStamp":1734480001},)"
        R"("Topic":"sdcp/response/0a69ee780fbd40d7bfb95b312250bf46"})");
    EXPECT_EQ(video.topic, "sdcp/response/0a69ee780fbd40d7bfb95b312250bf46");
    ASSERT_TRUE(video.data && video.data->data);
    EXPECT_EQ(video.data->request_id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(video.data->data->ack, 0U);
    // Ack has its own field and is taken out of the reply, which keeps just the remaining keys.
    EXPECT_EQ(core_base::json::to_string(video.data->data->reply), R"({"VideoUrl":"rtsp://192.168.1.20:554/video"})");
    EXPECT_FALSE(video.status || video.attributes || video.data->status || video.data->attributes);

    // A status report at the envelope level and one inside "Data".
    const Envelope top = read_ok(
        R"({"Status":{"CurrentStatus":[1],"PrintInfo":{"Status":3,"CurrentLayer":5}},"MainboardID":"m",)"
        R"("TimeStamp":1734480002,"Topic":"sdcp/status/m"})");
    ASSERT_TRUE(top.status);
    // CurrentStatus may be a list or a bare number; both end up as a vector. Here [1] gives one
    // element, and the bare 0 further down gives a one-element vector as well.
    EXPECT_EQ(top.status->current_status, std::vector<std::uint32_t>{1});
    EXPECT_EQ(top.status->print_info.current_layer, 5U);
    EXPECT_FALSE(top.data);
    const Envelope inner = read_ok(R"({"Data":{"Status":{"CurrentStatus":0,"TempOfUVLED":30},"Attributes":null}})");
    ASSERT_TRUE(inner.data && inner.data->status);
    EXPECT_EQ(inner.data->status->current_status, std::vector<std::uint32_t>{0});
    EXPECT_EQ(inner.data->status->temp_of_uv_led, 30.0F);
    // A null Attributes counts as absent, just like the keys that are missing altogether.
    EXPECT_FALSE(inner.data->attributes || inner.data->data || inner.data->request_id || inner.status);

    // Attributes, and a board's error report.
    const Envelope attributes = read_ok(
        R"({"Attributes":{"Name":"Lab","MachineName":"Saturn 4 Ultra","SupportFileType":["goo"]},)"
        R"("Topic":"sdcp/attributes/m"})");
    ASSERT_TRUE(attributes.attributes);
    // The board listed "goo"; the comparison of file types ignores case.
    EXPECT_TRUE(attributes.attributes->accepts("GOO"));
    const Envelope error = read_ok(
        R"({"Data":{"Data":{"ErrorCode":"1","Ack":null},"MainboardID":"m"},"Topic":"sdcp/error/m"})");
    ASSERT_TRUE(error.data && error.data->data);
    EXPECT_EQ(error.data->data->error_code, "1");
    // A null Ack stays distinguishable from 0 in the optional, while ack_or_zero folds both into 0
    // for callers that do not care.
    EXPECT_FALSE(error.data->data->ack);
    EXPECT_EQ(error.data->data->ack_or_zero(), 0U);
    // ErrorCode and Ack are both lifted out, which leaves nothing in the reply table.
    EXPECT_TRUE(error.data->data->reply.table.empty());
}

// A missing part and a null part read the same, as an empty optional. Topic is the exception: it
// may be missing, but the refusal test below shows that null is an error for it.
TEST(EnvelopeTest, AbsentAndNullKeys) {
    const Envelope only_topic = read_ok(R"({"Topic":"sdcp/status/m"})");
    EXPECT_EQ(only_topic.topic, "sdcp/status/m");
    EXPECT_FALSE(only_topic.status || only_topic.attributes || only_topic.data);
    EXPECT_EQ(read_ok("{}").topic, "");

    const Envelope no_body = read_ok(R"({"Data":null,"Status":null,"Attributes":null})");
    EXPECT_FALSE(no_body.status || no_body.attributes || no_body.data);

    const Envelope no_request = read_ok(R"({"Data":{"RequestID":null,"Data":{"Ack":3}}})");
    ASSERT_TRUE(no_request.data && no_request.data->data);
    EXPECT_FALSE(no_request.data->request_id);
    EXPECT_EQ(no_request.data->data->ack_or_zero(), 3U);

    // Three ways to have no Ack: an empty object, an explicit null, and other keys only. The
    // payload object itself must still be present in each case.
    for (const char* payload : {R"({})", R"({"Ack":null})", R"({"HistoryData":["a","b"]})"}) {
        const Envelope e = read_ok(std::string(R"({"Data":{"Data":)") + payload + "}}");
        ASSERT_TRUE(e.data && e.data->data) << payload;
        EXPECT_FALSE(e.data->data->ack) << payload;
        EXPECT_EQ(e.data->data->ack_or_zero(), 0U) << payload;
    }

    const Envelope history = read_ok(R"({"Data":{"Data":{"Ack":0,"HistoryData":["a","b"]}}})");
    ASSERT_TRUE(history.data && history.data->data);
    EXPECT_EQ(core_base::json::to_string(history.data->data->reply), R"({"HistoryData":["a","b"]})");
    ASSERT_NE(history.data->data->find("HistoryData"), nullptr);
    // find looks in the reply table alone, so it does not see Ack even though the board sent one.
    EXPECT_EQ(history.data->data->find("Ack"), nullptr);
}

TEST(EnvelopeTest, RepeatedKeys) {
    // Gives the bare error text without the position, or "read" when the text decodes, so success
    // and refusal can be compared in the same way.
    auto error_of = [](const std::string& text) {
        auto e = message::read_envelope(text);
        return e ? std::string("read") : e.error().text;
    };
    EXPECT_EQ(error_of(R"({"Data":{"RequestID":"a","RequestID":"b"}})"), "duplicate field `RequestID`");
    EXPECT_EQ(error_of(R"({"Data":{"Data":{"Ack":0,"Ack":0}}})"), "duplicate field `Ack`");
    // A repeat counts even when the second value is null; the Status case below shows the same
    // when both are null. Presence is therefore tracked apart from the value.
    EXPECT_EQ(error_of(R"({"Data":{"Data":{"ErrorCode":"1","ErrorCode":null}}})"), "duplicate field `ErrorCode`");
    EXPECT_EQ(error_of(R"({"Topic":"a","Topic":"b"})"), "duplicate field `Topic`");
    EXPECT_EQ(error_of(R"({"Status":null,"Status":null})"), "duplicate field `Status`");
    // Unlisted keys may repeat, at every level.
    EXPECT_EQ(error_of(R"({"Id":1,"Id":"x","Data":{"Cmd":1,"Cmd":[],"Data":{"Ack":0}}})"), "read");

    // The reply data keeps each key once, at its first place, with its last value.
    const Envelope e = read_ok(
        R"({"Data":{"Data":{"VideoUrl":"first","Ack":0,"Other":1,"VideoUrl":"second",)"
        R"("Nested":{"k":1,"j":[{"x":1,"x":2}],"k":{"deep":1,"deep":2}},"Other":null}}})");
    ASSERT_TRUE(e.data && e.data->data);
    // Traced by key: VideoUrl stays first but takes "second", Ack leaves for its own field, Other
    // turns from 1 into null, and k stays ahead of j although its last value came later. Repeats
    // inside the nested objects collapse by the same rule.
    EXPECT_EQ(core_base::json::to_string(e.data->data->reply),
              R"({"VideoUrl":"second","Other":null,"Nested":{"k":{"deep":2},"j":[{"x":2}]}})");
}

// Each refusal has an exact text, so callers and logs can rely on the wording. Cases go from the
// outermost value inwards, then to broken JSON, where only the failure itself is checked.
TEST(EnvelopeTest, RefusesWhatDoesNotDecode) {
    auto error_of = [](const std::string& text) {
        auto e = message::read_envelope(text);
        return e ? std::string("read") : e.error().text;
    };
    EXPECT_EQ(error_of("5"), "invalid type: integer `5`, expected struct Envelope");
    EXPECT_EQ(error_of("[]"), "invalid type: sequence, expected struct Envelope");
    EXPECT_EQ(error_of(R"({"Data":5})"), "invalid type: integer `5`, expected struct ResponseBody");
    EXPECT_EQ(error_of(R"({"Data":{"Data":[]}})"), "invalid type: sequence, expected struct Payload");
    EXPECT_EQ(error_of(R"({"Data":[]})"), "invalid type: sequence, expected struct ResponseBody");
    EXPECT_EQ(error_of(R"({"Data":{"Data":{"Ack":"0"}}})"), "invalid type: string \"0\", expected u32");
    // A number of the right kind but out of range is an invalid value, while the quoted "0" above
    // is an invalid type.
    EXPECT_EQ(error_of(R"({"Data":{"Data":{"Ack":-1}}})"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(error_of(R"({"Data":{"Data":{"ErrorCode":1}}})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(error_of(R"({"Data":{"RequestID":5}})"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(R"({"Topic":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(error_of(R"({"Status":{"CurrentStatus":"1"}})"),
              "data did not match any variant of untagged enum OneOrMany");
    EXPECT_EQ(error_of(R"({"Attributes":{"Name":"x"}})"), "missing field `MachineName`");
    // Text after the complete object is refused, not ignored.
    EXPECT_NE(error_of(R"({"Topic":"x"} {})"), "read");
    EXPECT_NE(error_of(R"({"Topic":"x")"), "read");
    EXPECT_NE(error_of(""), "read");

    // 200 levels, inside the reply data where nothing else would look.
    const std::string deep = R"({"Data":{"Data":{"x":)" + std::string(200, '[') + std::string(200, ']') + "}}}";
    // Nesting is limited even in reply data that no field describes. With the three objects around
    // them, 200 arrays are refused while 100 still pass, so the limit lies somewhere between.
    EXPECT_NE(error_of(deep), "read");
    const std::string fine = R"({"Data":{"Data":{"x":)" + std::string(100, '[') + std::string(100, ']') + "}}}";
    EXPECT_EQ(error_of(fine), "read");

    // The error points into the text.
    const auto at = message::read_envelope("{\"Data\":{\n\"RequestID\":\"a\",\"RequestID\":\"b\"}}");
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().message(), "duplicate field `RequestID` at line 2 column 29");
}

// Python's json module keeps the last value of a repeated key at its first place, at
// every depth: the reply data must read the same.
TEST(EnvelopeTest, ReplyDataAgreesWithPythonsReader) {
    // No payload here may use Ack or ErrorCode: those are lifted out of the reply but would stay
    // in Python's output. They must also hold no line breaks, since the script reads one document
    // per line.
    const std::vector<std::string> payloads = {
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"x":1,"y":2,"x":{"z":[1,{"q":1,"r":2,"q":3}]}},"b":[{"k":1,"k":2},[{"m":1,"n":2,"m":3}]],"a":{"y":5,"y":6}})",
        R"({"z":true,"y":false,"x":null,"z":"s","w":-1.5,"y":[],"v":{}})",
        R"({"HistoryData":["a","b"],"HistoryData":["c"]})",
    };
    // Both texts are built with one line per payload, so a mismatch shows which payload differs.
    std::string input;
    std::string ours;
    for (const auto& p : payloads) {
        input += p + "\n";
        const Envelope e = read_ok(R"({"Data":{"Data":)" + p + "}}");
        ASSERT_TRUE(e.data && e.data->data);
        ours += core_base::json::to_string(e.data->data->reply) + "\n";
    }
    // The compact separators match the writer's form without spaces; Python would otherwise put a
    // space after each comma and colon.
    const std::string theirs = python(R"(import json, sys
for line in open(sys.argv[1]).read().splitlines():
    print(json.dumps(json.loads(line), separators=(",", ":")))
)",
                                      input);
    ASSERT_FALSE(theirs.empty()) << "python3 did not run";
    // A full text comparison, so key order counts as much as the values do.
    EXPECT_EQ(ours, theirs);
}

}  // namespace

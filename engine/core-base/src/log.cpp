/*
 * Turns a comma-separated filter text into per-target log levels and hands out spdlog loggers that
 * obey them. Loggers live in one process-wide registry, which is created on first use with a
 * stderr sink and a filter taken from the environment. Each logger is cached by target name, so a
 * later install can swap sink and levels on loggers that callers already hold. The formatter adds
 * two custom flags for level names and escaped messages, and a capture sink keeps records in
 * memory for inspection.
 */
#include "core_base/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <map>

#include "core_base/display.hpp"
#include "core_base/text.hpp"

namespace core_base::log {
namespace {

// Case is ignored, so WARN and warn are the same. There is no word for critical; any word not
// listed gives nullopt, which parse then treats as a possible target name or as an error.
std::optional<Level> level_word(std::string_view w) {
    const std::string s = text::ascii_lower(w);
    if (s == "error") return Level::err;
    if (s == "warn") return Level::warn;
    if (s == "info") return Level::info;
    if (s == "debug") return Level::debug;
    if (s == "trace") return Level::trace;
    if (s == "off") return Level::off;
    return std::nullopt;
}

// Explicit ASCII ranges keep the result independent of the locale. A bracket or an inner space
// makes the name invalid, and parse then rejects the whole filter text, not just that item.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The mutex guards sink, filter and the map together, since a new logger must be built from a sink
// and filter that belong to the same install. The transparent std::less<> lets the map be searched
// by string_view without building a string.
struct Registry {
    std::mutex mutex;
    spdlog::sink_ptr sink;
    Filter filter = Filter::level(Level::info);
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    // The object is allocated once and not deleted, so the registry stays usable while other
    // statics are destroyed at exit. Initialisation of a local static runs once even when several
    // threads arrive together.
    static Registry* r = [] {
        auto* reg = new Registry();
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        sink->set_formatter(line_formatter(false));
        reg->sink = sink;
        // An unset or unusable variable leaves the info default in place.
        if (auto f = filter_from_env()) reg->filter = *f;
        return reg;
    }();
    return *r;
}

// Level names as the programs print them.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    // Names are padded to five columns so the text after them lines up. Both err and critical
    // print as ERROR.
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = "TRACE";
        switch (msg.level) {
            case Level::trace: name = "TRACE"; break;
            case Level::debug: name = "DEBUG"; break;
            case Level::info: name = " INFO"; break;
            case Level::warn: name = " WARN"; break;
            case Level::err: name = "ERROR"; break;
            case Level::critical: name = "ERROR"; break;
            default: name = "  OFF"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones a pattern formatter together with its custom flags, so each flag must be able
    // to copy itself.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The message with its control characters escaped: messages carry names and texts
// read from files and peers, and an escape sequence or a line break among them must
// neither steer the terminal nor forge a log line.
class ShownMessage final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string shown = display::shown(std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(shown.data(), shown.data() + shown.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ShownMessage>(); }
};

}  // namespace

// Items are either a level, a target, or target=level. For "info,net=debug" the default becomes
// info and net gets debug; a bare "net" would get trace. One malformed item fails the whole text,
// and a text with only empty items gives nullopt. If several bare levels appear, the last one
// wins.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    bool any = false;
    std::size_t start = 0;
    // The bound is inclusive so that empty text still makes one pass; after the last item start
    // becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = level_word(item)) {
                f.default_ = *l;
            } else if (valid_target(item)) {
                f.targets_.emplace_back(std::string(item), Level::trace);
            } else {
                return std::nullopt;
            }
        } else {
            const std::string_view target = trim(item.substr(0, eq));
            const auto l = level_word(trim(item.substr(eq + 1)));
            if (!l || !valid_target(target)) return std::nullopt;
            f.targets_.emplace_back(std::string(target), *l);
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return f;
}

Filter Filter::level(Level level) {
    Filter f;
    f.default_ = level;
    return f;
}

// The longest matching prefix decides, and between equal prefixes the later one wins because of
// the >=. With "a=warn,a::b=debug", target a::b::c gets debug and a::x gets warn. The match is on
// plain text, so "net" also covers "network". Without a match or a default, the target is off.
Level Filter::level_for(std::string_view target) const {
    std::size_t best = 0;
    std::optional<Level> hit;
    for (const auto& [t, l] : targets_) {
        if (target.starts_with(t) && (!hit || t.size() >= best)) {
            best = t.size();
            hit = l;
        }
    }
    if (hit) return *hit;
    return default_.value_or(Level::off);
}

// spdlog orders levels from trace up to off, so the minimum is the most verbose level that the
// default or a listed target allows.
Level Filter::most_verbose() const {
    Level v = default_.value_or(Level::off);
    for (const auto& [t, l] : targets_) v = std::min(v, l);
    return v;
}

std::optional<Filter> filter_from_env() {
    const char* v = std::getenv("RUST_LOG");
    if (v == nullptr || !text::is_utf8(v)) return std::nullopt;
    return Filter::parse(v);
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    lg->set_level(r.filter.level_for(target));
    // Flushing from trace upwards means every message that is logged reaches the sink's output at
    // once.
    lg->flush_on(Level::trace);
    r.loggers.emplace(std::string(target), lg);
    return lg;
}

// Later loggers pick up the new sink and filter from the registry, while existing ones are updated
// in the loop. The sink keeps whatever formatter the caller gave it.
void install(spdlog::sink_ptr sink, Filter filter) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sink = std::move(sink);
    r.filter = std::move(filter);
    for (auto& [name, lg] : r.loggers) {
        // The parameter was moved from above, so the registry's copy is the one to use here.
        lg->sinks().assign(1, r.sink);
        lg->set_level(r.filter.level_for(name));
    }
}

std::unique_ptr<spdlog::formatter> line_formatter(bool colour) {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // Both flags must be registered before set_pattern, which compiles the pattern and looks them
    // up. The literal Z in the pattern is right only because the formatter was built for UTC.
    f->add_flag<LevelFlag>('*');
    f->add_flag<ShownMessage>('~');
    f->set_pattern(colour ? "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %~" : "%Y-%m-%dT%H:%M:%S.%fZ %* %n: %~");
    return f;
}

std::vector<CaptureSink::Record> CaptureSink::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// Takes no lock itself: spdlog's base_sink calls sink_it_ with its mutex held. Name and payload
// are copied because the message only views memory owned by the logging call. The payload is
// stored unescaped, as no formatter runs.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size())});
}

}  // namespace core_base::log

#include "quorvel_app/panels/printer_card.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

namespace quorvel_app::panels::printer_card {

namespace {

constexpr std::string_view SEPARATOR = " \u00B7 ";

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += SEPARATOR;
        out += part;
    }
    return out;
}

}  // namespace

ui::theme::Colour tone_colour(Tone tone) {
    switch (tone) {
        case Tone::Working: return {242, 118, 58, 255};
        case Tone::Ready: return {79, 207, 138, 255};
        case Tone::Paused: return {232, 176, 67, 255};
        case Tone::Fault: return {239, 91, 75, 255};
        case Tone::Quiet: break;
    }
    return {138, 142, 148, 255};
}

std::string left(std::uint64_t remaining_s) {
    const std::uint64_t m = remaining_s / 60 + (remaining_s % 60 != 0 ? 1 : 0);
    if (m == 0) return "Almost done";
    if (m < 60) return fmt::format("{} min left", m);
    const std::uint64_t h = m / 60;
    const std::uint64_t r = m % 60;
    if (r == 0) return fmt::format("{} h left", h);
    return fmt::format("{} h {} min left", h, r);
}

std::string capitalised(std::string_view word) {
    if (word.empty()) return {};
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(word.size(), 4));
    std::int32_t end = 0;
    UChar32 code = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(word.data()), end, length, code);
    if (code < 0) return std::string(word);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no language's own rules.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(word.data(), end), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(word);
    out.append(word.substr(static_cast<std::size_t>(end)));
    return out;
}

Face face(network::Reach reach, const network::Reading* reading) {
    Face out;
    if (reading == nullptr) {
        switch (reach) {
            case network::Reach::Answering: out.headline = "Connecting"; break;
            case network::Reach::NotAnswering:
                out.headline = "Not answering";
                out.tone = Tone::Fault;
                break;
            case network::Reach::NotAsked: out.headline = "Not asked yet"; break;
        }
        return out;
    }
    const auto* state = std::get_if<printer_link::state::State>(reading);
    if (state == nullptr) {
        out.headline = "Not answering";
        out.tone = Tone::Fault;
        return out;
    }

    const bool paused = state->stage == "paused" || state->stage == "pausing" || state->state == "paused";
    if (paused) {
        out.headline = "Paused";
        out.tone = Tone::Paused;
    } else if (!state->busy) {
        out.headline = "Ready";
        out.tone = Tone::Ready;
    } else {
        out.headline = capitalised(state->stage ? *state->stage : state->state);
        out.tone = Tone::Working;
    }

    if (state->file) {
        Job job{.name = *state->file, .detail = {}, .progress = std::nullopt};
        if (state->busy) {
            std::vector<std::string> parts;
            if (state->layer && state->layer_count) {
                parts.push_back(fmt::format("Layer {} of {}", *state->layer, *state->layer_count));
            }
            if (state->remaining_s) parts.push_back(left(*state->remaining_s));
            job.detail = joined(parts);
            job.progress = state->progress;
        } else if (state->error) {
            job.detail = fmt::format("Stopped: {}", *state->error);
        } else if (state->stage == "stopped") {
            job.detail = "Stopped";
        } else if (state->stage == "complete") {
            job.detail = "Finished";
        } else {
            job.detail = "Last print";
        }
        out.job = std::move(job);
    }

    std::vector<std::string> temperatures;
    if (state->uv_led_c) temperatures.push_back(fmt::format("Light source {:.0f} \u00B0C", *state->uv_led_c));
    if (state->chamber_c) temperatures.push_back(fmt::format("Hood {:.0f} \u00B0C", *state->chamber_c));
    if (!temperatures.empty()) out.temperatures = joined(temperatures);
    return out;
}

}  // namespace quorvel_app::panels::printer_card

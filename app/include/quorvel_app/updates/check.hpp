#pragma once
// The release check's own work: judging a fetched feed against the running version,
// and the whole check the check thread runs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::updates::check {

// The feed's key of this program's builds.
inline constexpr std::string_view PLATFORM = "linux-x86_64";
// The feed's download cap (1 MiB) and whole-call time-out.
inline constexpr std::uint64_t FEED_LIMIT = 1048576;
inline constexpr std::uint64_t FEED_TIMEOUT_S = 20;
// The end every feed address has.
inline constexpr std::string_view FEED_ENDING = "releases/latest/download/latest.json";

// The folder every package of a release lies below: the feed address without its
// ending "latest/download/latest.json", then "download/". None when the address does
// not end in FEED_ENDING (an empty address, say).
[[nodiscard]] std::optional<std::string> download_prefix(std::string_view feed_url);

// What a fetched feed says, in order: the bytes are read as a `Feed` (`Feed` error
// with the reader's message), its version parsed (`Version` error); a version not
// newer than the running version (`report::VERSION`) is "nothing newer" and nothing else is looked at; the
// PLATFORM build, when there is one, must lie in `download_prefix` followed by the
// tag folder "v{display}/" and a file name holding no "/", "?" or "#" (`Foreign`
// with its url), else the offer has no download; notes are `feed::notes` without
// the headings that begin with the version's display.
[[nodiscard]] CheckAnswer judge(std::span<const std::uint8_t> bytes, std::string_view feed_url);

// The check thread's work: `install::fetch` of `config.feed` (FEED_LIMIT,
// FEED_TIMEOUT_S, `config.ca`), then `judge`.
[[nodiscard]] CheckAnswer run(const UpdaterConfig& config);

}  // namespace quorvel_app::updates::check

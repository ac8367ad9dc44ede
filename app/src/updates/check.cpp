// The release check: fetching the feed and judging it against the running version.

#include "quorvel_app/updates/check.hpp"

#include <utility>

#include "quorvel_app/report.hpp"
#include "quorvel_app/updates/install.hpp"

namespace quorvel_app::updates::check {

namespace {

// What the feed address loses to become the download prefix, and what it gains.
constexpr std::string_view LATEST = "latest/download/latest.json";
constexpr std::string_view DOWNLOAD = "download/";

// The file name of a build url in the release's folder, or none when the url lies
// anywhere else.
std::optional<std::string> file_in(std::string_view url, std::string_view folder) {
    if (!url.starts_with(folder)) return std::nullopt;
    const std::string_view file = url.substr(folder.size());
    if (file.empty() || file.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
    return std::string(file);
}

}  // namespace

std::optional<std::string> download_prefix(std::string_view feed_url) {
    if (!feed_url.ends_with(FEED_ENDING)) return std::nullopt;
    std::string prefix(feed_url.substr(0, feed_url.size() - LATEST.size()));
    prefix += DOWNLOAD;
    return prefix;
}

CheckAnswer judge(std::span<const std::uint8_t> bytes, std::string_view feed_url) {
    const feed::Version running = [] {
        auto parsed = feed::Version::parse(report::VERSION);
        return parsed ? *parsed : feed::Version{};
    }();
    auto read = feed::Feed::read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!read) return std::unexpected(UpdateError::Feed{core_base::error::share(std::move(read.error()))});
    auto version = feed::Version::parse(read->version);
    if (!version) return std::unexpected(std::move(version.error()));
    // Nothing newer: the rest of the feed is never looked at.
    if (!(*version > running)) return std::optional<feed::Offer>{};

    const std::string display = version->text();
    feed::Offer offer{.version = *version, .notes = {}, .download = std::nullopt};
    if (const auto build = read->platforms.find(std::string(PLATFORM)); build != read->platforms.end()) {
        const auto prefix = download_prefix(feed_url);
        std::optional<std::string> file;
        if (prefix) file = file_in(build->second.url, *prefix + "v" + display + "/");
        if (!file) return std::unexpected(UpdateError::Foreign{build->second.url});
        offer.download = feed::Download{
            .url = build->second.url, .signature = build->second.signature, .file = std::move(*file)};
    }
    for (feed::Note note : feed::notes(read->notes)) {
        // A heading naming the release (with or without its date) says nothing new.
        if (note.kind == feed::Note::Kind::Heading && std::string_view(note.text).starts_with(display)) continue;
        offer.notes.push_back(std::move(note));
    }
    return std::optional<feed::Offer>(std::move(offer));
}

CheckAnswer run(const UpdaterConfig& config) {
    auto bytes = install::fetch(config.feed, FEED_LIMIT, FEED_TIMEOUT_S, config.ca);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return judge(*bytes, config.feed);
}

}  // namespace quorvel_app::updates::check

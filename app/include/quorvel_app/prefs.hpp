#pragma once
// The user's preferences as saved between runs in "preferences.json" beside the
// profile folder, and the general preferences the settings window edits.
//
// Reading never fails: whatever cannot be read gives the defaults. Saving never
// reports: a failed save is dropped and tried again when the record changes (a login
// the secret store did not take is tried again with every save, and at close). The
// file is replaced through a temporary file in the same folder, flushed, synced and
// renamed, so a crash never leaves half a file. PrusaLink logins live in the
// secret store, never in the file: it always shows them as empty strings.
//
// UI thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"
#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_profiles/own_ids.hpp"
#include "quorvel_app/recent.hpp"
#include "quorvel_app/tool_settings.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::platform::secrets {
class SecretStore;
}

namespace quorvel_app::prefs {

struct General {
    // The window opens on the start page until a model arrives.
    bool start_page = true;
    // Scrolling down zooms in instead of out.
    bool invert_zoom = false;
    // Where the save dialog for sliced files opens; none: where the system left it.
    std::optional<std::filesystem::path> sliced_dir;

    friend bool operator==(const General&, const General&) = default;
};

struct Preferences {
    std::optional<std::string> printer;
    std::optional<std::string> resin;
    std::vector<std::string> addresses;
    // The binding key chosen for each printer id.
    std::map<std::string, std::string> chosen;
    std::vector<net_sdcp::printer::Printer> boards;
    std::vector<net_prusalink::link::Link> machines;
    updates::UpdatePrefs updates;
    std::optional<tool_settings::ToolSettings> tools;
    std::vector<recent::RecentFile> recent;
    std::optional<float> mask_split;
    std::optional<float> inspector_w;
    std::optional<float> plate_w;
    General general;
    // Hosts whose entry in the secret store does not hold what `machines` says: a
    // login the store did not take (kept only in memory), or an old entry it did not
    // delete. Sorted, each once. In the file as "unsettled_logins" only while there is
    // one; what the store holds for such a host is never handed to a connection.
    std::vector<std::string> unsettled_logins;

    // Member-by-member equality, floats by value (the tool settings by their `eq`).
    [[nodiscard]] bool eq(const Preferences& other) const;
    friend bool operator==(const Preferences& a, const Preferences& b) { return a.eq(b); }
    // Every member the same with the floats compared by their bits (the tool settings
    // by their `same_bits`): a record holding a NaN is the same as its copy.
    [[nodiscard]] bool same_bits(const Preferences& other) const;
    // Every float of the record (sizes and tool settings) is finite.
    [[nodiscard]] bool finite() const;

    // Writes the record as the file (credentials empty): through a temporary file,
    // synced and renamed over "preferences.json"; errors dropped. The credentials go
    // to `secrets` where they differ from `before` (the record last written, which may
    // be this record) or their host is unsettled, and the entries of connections no
    // longer in the record (and the removals still owed) are deleted. The store is
    // asked until its first failure to answer (a null store never answers);
    // `unsettled_logins` then names every host left unsettled, and the file says so.
    // Nothing at all happens without a profile folder.
    void save(const std::optional<std::filesystem::path>& profile_dir, platform::secrets::SecretStore* secrets,
              const Preferences& before);
};

// The file beside the profile folder (its last component, a trailing separator not
// counting, replaced by "preferences.json"); none without a profile folder.
[[nodiscard]] std::optional<std::filesystem::path> file_of(const std::optional<std::filesystem::path>& profile_dir);

// The pretty JSON text of the file (two spaces, every member, null for absent
// values, shortest 32-bit floats, no newline at the end), credentials as given.
[[nodiscard]] std::string to_json(const Preferences& prefs);
// Reads the text: unknown keys skipped (also in `general`), a duplicate key, a wrong
// shape anywhere or text after the object fail.
[[nodiscard]] core_base::record::Result<Preferences> from_json(std::string_view text);

// What loading found beside the record.
struct Loaded {
    Preferences prefs;
    // Logins were found in clear text and moved out: the file is to be saved at once.
    bool save_now = false;
    // Hosts whose login could not go to the secret store and is kept only in memory.
    std::vector<std::string> memory_only;
};

// Reads the file (defaults when there is none or it cannot be read), moves logins
// found in clear text into the secret store and fills empty ones from it, but for
// unsettled hosts, whose stale entries are deleted when the store answers (the file
// is then to be saved at once).
[[nodiscard]] Loaded load(const std::optional<std::filesystem::path>& profile_dir,
                          platform::secrets::SecretStore* secrets);

// The status text for logins kept only in memory; `host` names their hosts (several
// joined with ", ").
[[nodiscard]] std::string memory_only_text(std::string_view host);

// Carries the start-up id changes into the record (printer and `chosen` for printer
// ids, resin for resin ids); true when there was any change to carry, whether or not
// it touched the record (the record is then saved at once).
bool carry_renames(Preferences& prefs, const std::vector<printer_profiles::own_ids::Renamed>& renames);

}  // namespace quorvel_app::prefs

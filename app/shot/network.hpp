#pragma once
// The window test driver's view of the printer network service: the `network` and
// `printer_sheet` members of its state file.
//
// Credentials never reach the state file: PrusaLink connections are listed by host
// and authentication kind only. Pure functions of the records they read; UI thread.

#include <nlohmann/json.hpp>

#include "quorvel_app/network.hpp"

namespace shot::network {

// The state file's `network` member, in this order: bound, machines (name, address,
// board), chosen, boards (name, address, mainboard_id, transport), prusas (host, auth
// "api-key" or "digest", firmware), scanned, scanning, scan_trouble, probed (address,
// trouble), answered, moved (key → address), readings (key → the state's fields, or
// {"trouble": text}; null before the first reading), extras (key → trouble, busy,
// history (a count or null), pictures (key → "asked", "missing", "pixels" or
// "texture")), sending (label, sent, total, starting, sdcp, cancelled) or null, and
// sent (label, name) or null, and sheet (the open sheet's key) or null. Absent values
// are null.
[[nodiscard]] nlohmann::ordered_json state_of(const quorvel_app::network::Network& network);

// The state file's `printer_sheet` member: null while no saved printer's sheet is
// open, else key, title (the printer's label), subtitle, headline, job and detail (the
// face's; null without a job), temperatures, film (the release-film line), failure
// (the reading's failure, else the last errand's; null without either) and busy (the
// errand in flight).
[[nodiscard]] nlohmann::ordered_json sheet_of(const quorvel_app::network::Network& network);

}  // namespace shot::network

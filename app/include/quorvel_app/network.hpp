#pragma once
// The printer network service: the known addresses, the saved printers and what is
// watched and sent.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::network {

// A saved PrusaLink machine: its connection and an optional text kept with it.
struct Prusa {
    net_prusalink::link::Link link;
    std::optional<std::string> extra;
};

namespace errands {
// What the printer sheet asks of one printer.
enum class Errand : std::uint8_t { Pause, Resume, Stop, Picture, History, Camera };
}  // namespace errands

// A picture a printer sent, decoded: RGBA, 4 bytes a pixel, row by row.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The toolkit texture a picture was turned into.
struct Texture {
    std::uint64_t handle = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A printer's picture: decoded pixels until the frame turns them into a texture.
using Picture = std::variant<Pixels, Texture>;

// Why no texture was made of a picture: nothing can hold one now (no GL; the pixels
// stay for a later frame), or the GPU refuses this picture (it is dropped).
enum class NoTexture : std::uint8_t { Unavailable, Refused };

// The binding key of a saved SDCP printer ("sdcp:{mainboard id}") and of a PrusaLink
// connection ("prusa:{host}").
[[nodiscard]] inline std::string binding_key(const net_sdcp::printer::Printer& p) { return "sdcp:" + p.mainboard_id; }
[[nodiscard]] inline std::string binding_key(const net_prusalink::link::Link& l) { return "prusa:" + l.host; }

// A sent file that lies on a printer and waits for someone to start it: the printer's
// name, then the file's name on it.
struct Waiting {
    std::string printer;
    std::string file;

    friend bool operator==(const Waiting&, const Waiting&) = default;
};

struct Network {
    std::vector<std::string> addresses;
    std::vector<net_sdcp::printer::Printer> boards;
    std::vector<Prusa> machines;
    // The machine key chosen for each printer id.
    std::map<std::string, std::string> chosen;
    // Printers watched now.
    std::size_t watched = 0;
    // A send is running.
    bool sending = false;
    // Its progress (0 to 1) while it runs.
    std::optional<float> send_progress;
    // The network machines of the current printer profile.
    std::vector<printer_profiles::printer::NetworkMachine> printer_machines;
    // Display labels of the printers, by machine key.
    std::map<std::string, std::string> labels;
    // The address being typed for an SDCP printer, and the host being set up for a
    // PrusaLink machine, as typed.
    std::string typed_address;
    std::string typed_host;
    // The printer whose sheet is asked for, by binding key; the frame consumes it.
    std::optional<std::string> sheet_request;
    // Pictures by printer key, then picture key.
    std::map<std::string, std::map<std::string, Picture>> pictures;
    // When the last automatic scan was started (seconds of GUI input time); none
    // before the first.
    std::optional<double> last_scan;
    // A scan of the local network runs.
    bool scanning = false;
    // Keeps the service from scanning and watching.
    bool hold = false;
    // Scans started since the service was made (`scan` calls that were not refused).
    std::uint64_t scans_started = 0;
    // The printer profile id the service is bound to; the chosen map is keyed by it.
    std::optional<std::string> current_printer;
    // A sent file waiting on its printer to be started.
    std::optional<Waiting> waiting;

    // Starts a scan of the local network for printers; does nothing while one runs.
    // (No scanner is attached yet: the call only counts the scan.)
    void scan();
    // Starts the waiting print and says so on the status line ("Starting {file} on
    // {printer}"); nothing without a waiting print.
    void start_print(status::Status& status);
};

}  // namespace quorvel_app::network

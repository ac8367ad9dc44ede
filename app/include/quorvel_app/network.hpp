#pragma once
// The desktop's printer network service: the one record of the printers on the local
// network (saved SDCP boards and PrusaLink connections, the printer profile the service
// is bound to and its machines, what the last scan heard, the watches' readings, what
// errands brought back, the running send and the file waiting to be started), and the
// small look-ups the panels make every frame.
//
// The record belongs to the application state and lives on the UI thread only; no lock
// guards it. Work on the network runs on threads of its own that reach the record only
// through channels whose receiving ends it holds, and through the injected `Links`
// (quorvel_app/network/links.hpp), so tests never touch a real network.
//
// Every look-up here is pure: it reads the record and never blocks, allocates only for
// the texts it returns, and never fails.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/task.hpp"
#include "printer_link/control.hpp"
#include "printer_link/error.hpp"
#include "printer_link/scan.hpp"
#include "printer_link/state.hpp"
#include "printer_link/wire.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/send.hpp"
#include "quorvel_app/network/links.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::network {

// A saved PrusaLink connection and the firmware text its host gave in the last
// finished scan (none at start-up, none again after a scan it did not answer).
// Credentials inside `link` are held in memory only.
struct Prusa {
    net_prusalink::link::Link link;
    std::optional<std::string> firmware;

    friend bool operator==(const Prusa&, const Prusa&) = default;
};

// One saved printer, borrowed from the record: a `boards` entry or a `prusas` entry.
// Never null; never kept past the frame (any change of the saved lists may move it).
using Target = std::variant<const net_sdcp::printer::Printer*, const Prusa*>;

// The binding key of a saved printer: "sdcp:{mainboard id}", or "prusa:{host}" with
// the host exactly as saved (untrimmed). Watches, extras, `answered`, `names`, errands
// and `sheet` are keyed by it.
[[nodiscard]] std::string binding_key(const net_sdcp::printer::Printer& printer);
[[nodiscard]] std::string binding_key(const net_prusalink::link::Link& link);
[[nodiscard]] std::string binding_key(const Target& target);
[[nodiscard]] std::string binding_key(const printer_link::wire::Wire& wire);

// The wire a link call addresses for a target: a copy of the saved record, credentials
// included.
[[nodiscard]] printer_link::wire::Wire wire_of(const Target& target);

// A printer-link failure as the panels show it: the message and its causes joined by
// ": ", and whether the printer cannot be reached at all. Never holds a credential: the
// link layer's messages name hosts, never keys or passwords.
struct Trouble {
    std::string text;
    bool unreachable = false;

    // `unreachable` is `SendError::is_unreachable`; never fails.
    [[nodiscard]] static Trouble of(printer_link::error::SendError error);

    friend bool operator==(const Trouble&, const Trouble&) = default;
};

// One reading of a watched printer: its state, or why it could not be read. No time
// stamp.
using Reading = std::variant<printer_link::state::State, Trouble>;

// How reachable a saved printer is, in this order.
enum class Reach : std::uint8_t {
    Answering,     // the last reading is a state, or none yet and the last scan heard it
    NotAnswering,  // the last reading is a trouble, or none, not heard, and a scan came back
    NotAsked,      // no reading, not heard, and no scan has come back yet
};

// A decoded picture: straight-alpha RGBA, 4 bytes a pixel, row by row.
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

// Why no texture was made of a picture: nothing can hold one now (no GL; the pixels
// stay for a later frame), or the GPU refuses this picture (it is given up).
enum class NoTexture : std::uint8_t { Unavailable, Refused };

namespace errands {

// A one-off request to one saved printer, as the printer sheet and the poll make
// them. A tagged record: `kind` says which of the other fields count.
struct Errand {
    enum class Kind : std::uint8_t { Control, History, Picture, Camera };

    Kind kind = Kind::History;
    // Control: pause, resume or stop the running print.
    printer_link::control::Action action = printer_link::control::Action::Pause;
    // Picture: the past print whose picture is wanted (none: the current or last one),
    // and the key the picture is kept under in the printer's extras.
    std::optional<net_sdcp::task::Task> task;
    std::string name;
    // Camera: turn the stream on or off.
    bool on = false;

    [[nodiscard]] static Errand control(printer_link::control::Action action);
    [[nodiscard]] static Errand history();
    [[nodiscard]] static Errand picture(std::optional<net_sdcp::task::Task> task, std::string name);
    [[nodiscard]] static Errand camera(bool on);

    friend bool operator==(const Errand&, const Errand&) = default;
};

// A picture errand is in flight.
struct Asked {
    friend bool operator==(const Asked&, const Asked&) = default;
};
// The printer has no such picture, or it could not be fetched, read or shown.
struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
};

// A printer's picture in its four states, in this order: asked, missing, decoded and
// not shown yet, shown (the window turns `Pixels` into `Texture` named
// "printer-picture-{binding key}-{picture key}").
using Picture = std::variant<Asked, Missing, Pixels, Texture>;

// What errands brought back for one printer; made empty on first use.
struct Extras {
    // The failure of the last errand that was not a picture request.
    std::optional<Trouble> trouble;
    // The recent prints, as the last history errand gave them.
    std::optional<std::vector<net_sdcp::task::Task>> history;
    // The current print's picture under its file name, past prints' under their task ids.
    std::map<std::string, Picture> pictures;
    // The camera stream address the last camera errand gave.
    std::optional<std::string> camera;
    // The control or camera errand under way ("Pausing", "Turning the camera on", ...).
    std::optional<std::string> busy;
    // A history errand was started once.
    bool history_asked = false;
    // A history errand is in flight.
    bool history_loading = false;
};

// What a successful errand answers.
namespace heard {
// The control request was carried out.
struct Done {};
// The recent prints, in the link layer's order.
struct History {
    std::vector<net_sdcp::task::Task> tasks;
};
// The picture, decoded; none when the printer has none or it did not decode.
struct Picture {
    std::optional<Pixels> pixels;
};
// The stream address the printer reported, if any.
struct Camera {
    std::optional<std::string> address;
};
}  // namespace heard

using Heard = std::variant<heard::Done, heard::History, heard::Picture, heard::Camera>;

// An errand thread's one answer.
using Answer = std::expected<Heard, Trouble>;

// One errand in flight: the printer's binding key, the errand and its answer's
// receiving end (at most one message arrives).
struct Out {
    std::string key;
    Errand errand;
    job::Receiver<Answer> answer;

    // Starts the errand's thread with its own copies of the errand, the wire, the
    // printer's latest state and the links. When the system refuses the thread the
    // channel is closed at once, so the poll takes it for an errand that ended without
    // an answer.
    [[nodiscard]] static Out send(std::string key, Errand errand, printer_link::wire::Wire wire,
                                  printer_link::state::State latest, std::shared_ptr<Links> links);
};

// The errand thread's body: one link call, its answer.
// - Control: `links.control`; Done.
// - History: `links.history` of at most 8 prints.
// - Picture: `links.picture`; picture bytes are decoded by `decode`.
// - Camera: `links.camera`.
// A link error is the `Trouble` of `Trouble::of`.
[[nodiscard]] Answer run(const Errand& errand, const printer_link::wire::Wire& wire,
                         const printer_link::state::State& latest, Links& links);

// The most pixels a printer's picture may have on a side.
inline constexpr int PICTURE_SIDE_MAX = 4096;

// A printer's picture bytes decoded to straight-alpha RGBA (PNG, JPEG, BMP, TGA and
// the other formats the image decoder knows). The size is read from the header first:
// more than PICTURE_SIDE_MAX pixels on a side, or a format the decoder cannot name,
// counts as undecodable. A picture whose alpha is 0 everywhere is made opaque. None,
// with the debug line "a printer's picture did not decode", when it does not decode.
[[nodiscard]] std::optional<Pixels> decode(std::string_view bytes);

}  // namespace errands

// One printer's state watch: a detached thread that reads the printer every 3 s,
// and this handle on the UI thread that receives the readings. Move-only; dropping it
// raises its stop flag first, so the thread ends within about 200 ms while it waits.
struct Watch {
    // The watch thread's readings; only the poll takes them.
    job::Receiver<Reading> readings;
    // The newest reading the poll took; none until the first arrives.
    std::optional<Reading> last;
    // The saved record as it was when the watch started.
    printer_link::wire::Wire wire;
    // Raised by dropping the handle, or by the thread when the handle is gone.
    std::shared_ptr<std::atomic<bool>> stop;

    // A handle with no thread behind it (its channel is closed already).
    Watch();
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

    // The time between two readings.
    static constexpr std::chrono::milliseconds PERIOD{3000};

    // Starts the watch's thread on its own copy of `wire` and a share of `links`.
    // When the system refuses the thread, the handle simply never gets a reading.
    [[nodiscard]] static Watch spawn(printer_link::wire::Wire wire, std::shared_ptr<Links> links);
};

// A running send job (quorvel_app/job/send.hpp).
using SendJob = job::send::SendJob;

// The last file uploaded and not yet started: the printer's label and the file's name
// on the printer.
struct Sent {
    std::string label;
    std::string name;

    friend bool operator==(const Sent&, const Sent&) = default;
};

// The settings window's PrusaLink form, as typed so far.
struct PrusaDraft {
    std::string host;
    std::string user;
    std::string password;
    std::string api_key;
};

// Looks a profile's machine up among the saved printers:
// 1. the address is trimmed of surrounding white space;
// 2. without a board id: the first board whose IP text (dotted IPv4, RFC 5952 IPv6)
//    equals it byte for byte;
// 3. with a board id: the first board whose mainboard id equals it (the address is
//    not consulted for boards then);
// 4. else the first PrusaLink connection whose host, as saved, equals the trimmed
//    address (a host saved with spaces never matches);
// 5. else none.
[[nodiscard]] std::optional<Target> resolve(const std::vector<net_sdcp::printer::Printer>& boards,
                                            const std::vector<Prusa>& prusas,
                                            const printer_profiles::printer::NetworkMachine& machine);

struct Network {
    // Saved SDCP boards, in saved order.
    std::vector<net_sdcp::printer::Printer> boards;
    // Saved PrusaLink connections, in saved order.
    std::vector<Prusa> prusas;
    // Hosts whose login the secret store has not taken (or whose old entry it has not
    // deleted): such a login lasts only until the program closes. Kept by the
    // preferences' save (`prefs::Preferences::unsettled_logins`), shown by the login form.
    std::vector<std::string> unsettled_logins;
    // The id of the printer profile the service is bound to; `chosen` is keyed by it.
    std::optional<std::string> bound;
    // A copy of the bound profile's machines.
    std::vector<printer_profiles::printer::NetworkMachine> machines;
    // Printer profile id → address of the machine chosen for it, as the profile stores
    // it. Nothing is stored for a profile without an id.
    std::map<std::string, std::string> chosen;
    // Display names: binding key, or trimmed machine address, → the name a printer
    // profile gives that machine.
    std::map<std::string, std::string> names;
    // Extra addresses to probe, as the preferences hold them.
    std::vector<std::string> addresses;
    // Present while a scan runs.
    std::optional<job::Receiver<printer_link::scan::Found>> scan;
    // Binding keys of the printers that answered the last finished scan.
    std::set<std::string> answered;
    // Why the last scan's broadcast did not go out; none when it went out.
    std::optional<Trouble> scan_trouble;
    // Addresses probed by the last scan that gave no printer, with the probe's failure
    // (none: nothing answered there).
    std::vector<std::pair<net_sdcp::printer::Address, std::optional<Trouble>>> probed;
    // One watch per watched saved printer, by binding key.
    std::map<std::string, Watch> watches;
    // What errands brought back, by binding key.
    std::map<std::string, errands::Extras> extras;
    // Errands in flight, in the order they were started.
    std::vector<errands::Out> errands;
    // The binding key of the printer whose sheet is open.
    std::optional<std::string> sheet;
    // The running send job.
    std::optional<SendJob> sending;
    // The last file uploaded and not yet started.
    std::optional<Sent> sent;
    // The connection card's address field, as typed.
    std::string address_draft;
    // The connection card's PrusaLink form, as typed.
    PrusaDraft prusa_draft;
    // When a panel last started an automatic scan (seconds of the GUI clock).
    std::optional<double> last_scan;
    // Set when the first scan result arrives; never cleared.
    bool scanned = false;
    // The bound profile's connection kind.
    printer_profiles::printer::Connection connection = printer_profiles::printer::Connection::None;
    // A saved board that answered a scan from another address: binding key → the board
    // as found. The saved record keeps its confirmed address; rebuilt by every scan.
    std::map<std::string, net_sdcp::printer::Printer> moved;
    // How the service reaches printers; every thread it starts gets a copy.
    std::shared_ptr<Links> links;
    // Scans started since the record was made (calls of `start_scan` that were not
    // refused).
    std::uint64_t scans_started = 0;

    // A record whose links touch no network (scripted links with no script).
    Network();
    explicit Network(std::shared_ptr<Links> with) : links(std::move(with)) {}

    // The name shown for a target: the name under its binding key in `names`, else the
    // one under its IP text (SDCP) or host (PrusaLink), else the board's own name or the
    // host.
    [[nodiscard]] std::string label(const Target& target) const;
    // The last reading of the target's watch; none without a watch or a reading.
    [[nodiscard]] const Reading* reading(const Target& target) const;
    [[nodiscard]] Reach reach(const Target& target) const;
    // The saved printers that answer: boards in saved order, then PrusaLink
    // connections in saved order, each only when `reach` is `Answering`.
    [[nodiscard]] std::vector<Target> in_view() const;
    // The bound profile's chosen machine: the first machine whose address equals the
    // chosen address byte for byte, else the first machine; none without machines.
    [[nodiscard]] const printer_profiles::printer::NetworkMachine* chosen_machine() const;
    // Binds to a printer profile: `bound`, `machines` and `connection` change; nothing
    // else (watches, extras and names wait for the next scan and the profile side).
    void bind_to(std::optional<std::string> id, const printer_profiles::printer::PrinterProfile& profile);

    // Takes in what the network threads sent since the last frame, without waiting, in
    // this order: watch readings, errand answers, picture errands for pictures not known
    // yet, the scan's result, the send job's progress. Only the send job's outcomes
    // reach the status line. True while an errand, a scan or a send job is still
    // pending afterwards.
    bool poll(status::Status& status);

    // Starts a scan of the local network on a thread of its own (a 2 s discovery
    // window, then the probe list, then every PrusaLink host); nothing while one runs.
    void start_scan();
    // The addresses a scan started now would probe: `addresses` as they are, then one
    // per bound machine (a resolved board's IP; nothing for a PrusaLink connection;
    // else, under an SDCP connection or with a board id, the machine's trimmed address
    // when it is a whole IPv4 or IPv6 address), without repeating one already listed.
    [[nodiscard]] std::vector<net_sdcp::printer::Address> probe_list() const;

    // Brings the watches in line with the saved printers, the last scan and the
    // latest readings: a printer is watched while the last scan heard it or its latest
    // reading is a state; a watch whose saved record changed is started again; extras
    // of printers no longer watched are forgotten.
    void watch_all();

    // Starts an errand for the first saved printer with this binding key, with its
    // latest state (or an empty one); nothing when no saved printer has the key.
    void ask(const std::string& key, errands::Errand errand);

    // Takes the board that answered the last scan from a new address in place of the
    // saved one (same position) and watches it there; nothing without such a board.
    void accept_move(const std::string& key);

    // Starts the waiting file on the bound printer under its current label ("Starting
    // {file} on {label}"); `sent` stays until the start succeeds. Nothing, and nothing
    // said, without a waiting file or a bound printer that resolves.
    void start_print(status::Status& status);

private:
    void take_scan();
    bool take_sending(status::Status& status);
    // Reused for binding keys in the per-frame steps, so a steady poll allocates nothing.
    std::string key_;
};

}  // namespace quorvel_app::network

#pragma once
// The printer form of the machines window's Machine tab: five cards ("Machine",
// "Display", "Build volume", "Output", "Firmware") that edit the printer draft's working
// profile in place, the output-format picker of the "Output" card, the offer to put a
// shipped profile back over the user's copy, and the autosave that writes the draft to
// the user's profile folder and keeps the slicing state and the printer network service
// in step with it.
//
// The rules that need no toolkit (ranges, the pixel-pitch text, the hints chosen by a
// value, the shipped offer, the picker's labels, offers and selection, and whether a
// saved machine rebinds or is made current again) are plain functions; the drawing
// functions lay out from them.
//
// Saving: the form writes no file; `autosave` stores the working profile through
// `Catalogue::save_printer` only when it differs from the saved copy, and the saved copy
// follows only after a successful write, so a failed save is tried (and reported,
// "cannot save the printer: ...") again each time it runs until it succeeds. Callers run
// it only in frames in which no pointer button is held, so a drag is written once, on
// release. Typed numbers commit when typing ends (the kit's field rows).
//
// UI thread, inside the machines window's frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_pipeline/format.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/widgets/field.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::printer {

using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::Display;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PrinterProfile;

// ---- Ranges, speeds and decimals of the form's number rows.
inline constexpr ui::widgets::field::Range<std::uint32_t> PANEL_PX{1, 4294967295U};
inline constexpr double PANEL_SPEED = 1;
inline constexpr ui::widgets::field::Range<float> LIT_MM{0.01F, 1000.0F};
inline constexpr double LIT_SPEED = 0.01;
inline constexpr unsigned LIT_DECIMALS = 2;
inline constexpr ui::widgets::field::Range<std::uint32_t> GREY_FLOOR{0, 254};
inline constexpr double GREY_SPEED = 1;
inline constexpr ui::widgets::field::Range<float> VOLUME_MM{1.0F, 1000.0F};
inline constexpr double VOLUME_SPEED = 0.1;
inline constexpr unsigned VOLUME_DECIMALS = 2;
inline constexpr float CARD_GAP = 6;   // before a second switch
inline constexpr float NOTE_GAP = 4;   // around the shipped-profile note
inline constexpr float PICKER_HEIGHT = 32;

// ---- Texts.
inline constexpr std::string_view SHIPPED_NOTE =
    "Your copy of a machine this build also ships, and the two differ. Yours wins, including where a later "
    "release corrected the shipped numbers.";
inline constexpr std::string_view USE_SHIPPED = "Use the shipped profile";
inline constexpr const char* USE_SHIPPED_ICON = "\uE030";
inline constexpr std::string_view MIRROR_HINT = "A mask printed the wrong way round is a mirrored part.";
inline constexpr std::string_view VARIABLE_HINT =
    "Off means the plate steps by the header's height, so an adaptive stack is refused.";
inline constexpr std::string_view OUTPUT_HINT = "What this machine is sliced into, dialog and printer alike.";
inline constexpr const char* OUTPUT_ICON = "\uE466";

// ---- The form's rules.

// The pixel pitch in micrometres, "{:.1f} x {:.1f} um a pixel": width_mm / width_px ×
// 1000 and height_mm / height_px × 1000, in 32-bit floats with the pixel counts
// converted first (3840 × 2400 px on 192 × 120 mm reads "50.0 x 50.0 um a pixel"). A
// zero pixel count gives what the float division gives ("inf").
[[nodiscard]] std::string pitch(const Display& display);

// The hint under "Grey floor": above 0 "a dimmer pixel is written black, so an edge
// loses a fraction of a pixel"; 0 "every grey is written; a pixel too dim to cure
// leaves liquid resin".
[[nodiscard]] std::string_view grey_floor_hint(std::uint8_t grey_floor);

// The hint under "Per-layer settings": on "exposure and motion are read from each
// layer; .goo calls this advance mode"; off "every layer prints at the header's
// numbers, and the machine ramps the bottom block itself".
[[nodiscard]] std::string_view per_layer_hint(bool per_layer_settings);

// The shipped offer of a printer draft: a copy of its shipped profile (`extra`) when
// there is one and it differs from the draft's saved copy (`PrinterProfile` equality);
// else none.
[[nodiscard]] std::optional<PrinterProfile> shipped_offer(const quorvel_app::settings::Draft<PrinterProfile>& draft);

// Whether two profiles slice alike: the same display (pixels, lit size, grey floor),
// build volume (float equality) and output format (`OutputFormat` equality: the same
// kind and, for the Anycubic family, the same extension and revision).
[[nodiscard]] bool slices_alike(const PrinterProfile& a, const PrinterProfile& b);

// What a saved printer `id` means for the slicing state, which prints on
// `slicing_id` with `slicing_printer`.
enum class Follow : std::uint8_t {
    Nothing = 0,  // another machine (or none) is current: only the names are learnt again
    Rebind = 1,   // the current machine, sliced alike: the network binds to it afresh and
                  // the slicing state's profile is replaced, the plate left alone
    Apply = 2,    // the current machine with another display, volume or output, or no
                  // slicing profile: it is made current again (`apply_printer`)
};
[[nodiscard]] Follow follow(const std::optional<std::string>& slicing_id,
                            const std::optional<PrinterProfile>& slicing_printer, std::string_view id,
                            const PrinterProfile& saved);

// ---- The output-format picker's rules.

// The label of a profile's output as the picker shows it: ".goo", ".ctb v4", ".ctb v5",
// ".cbddlp", ".photon", the Anycubic extension with its dot whatever the revision
// (".pwma"), ".sl1", ".sl1s", ".zip", ".cxdlp v3", ".cxdlp v4", ".svgx", ".cws".
[[nodiscard]] std::string_view output_label(const OutputFormat& output);

// The kinds offered for a profile, in list order (`choices_for`): 13, or 11 without the
// two CXDLP entries when neither its machine name nor, without one, its name holds a
// Creality model code.
[[nodiscard]] std::vector<SlicedFormat> offered(const PrinterProfile& profile);

// Whether the entry `entry` is shown selected for a profile whose output is `current`:
// the same kind and version (for the Anycubic family the same extension and revision).
[[nodiscard]] bool is_current(SlicedFormat entry, const OutputFormat& current);

// A pick of `entry`: writes its output value into `output` (the Anycubic entry writes
// `pwmx` with `v516`) unless that is already the value; true when `output` changed.
bool choose(OutputFormat& output, SlicedFormat entry);

// ---- Drawing (at the layout cursor of the current window).

// The five cards over `working`. The "Machine" card shows the shipped-profile note and
// "Use the shipped profile" only with an `offer`; a click on it sets `use_shipped`.
void form(PrinterProfile& working, const std::optional<PrinterProfile>& offer, bool& use_shipped);

// The "Output" card's body: the picker (the card body's width by 32, the current label
// with U+E466, recorded as a combo box named by the label), its drop-down of `offered`
// while open, and the hint under it. A pick writes the profile's `output`.
void picker(PrinterProfile& working);

// The drop-down's list: one selectable entry per kind of `offered`, in order, labelled
// as `SlicedFormat::label`, selected when it `is_current`; a click `choose`s it (and
// closes the drop-down). True when `output` changed.
bool output(std::span<const SlicedFormat> offered, OutputFormat& output);

// ---- Saving.

// The draft's save, in this order: no draft, or the working profile equal to the saved
// copy: nothing. `Catalogue::save_printer` with the draft's id and the working profile;
// a failure is reported as "cannot save the printer: ..." and ends it (the saved copy
// stays). On success the saved copy follows, the network service learns the printer
// names again, and as `follow` says: nothing more, `Network::bind_to` with the id and
// the saved profile and the slicing profile replaced by it, or `apply_printer` (through
// the window's services; nothing without them). The caller checks that no pointer
// button is held.
void autosave(Window& window);

// "Use the shipped profile": `Catalogue::save_printer` with the draft's id and
// `shipped`; a failure is reported as "cannot put the shipped profile back: ..." and
// changes nothing else. On success the draft is opened afresh (`Settings::pick` with
// the draft's printer node) and, when the plate prints on this machine, the shipped
// profile is made current (`apply_printer`, through the window's services). True on
// success. No draft: nothing, false.
bool put_back(Window& window, const PrinterProfile& shipped);

}  // namespace quorvel_app::panels::settings::printer

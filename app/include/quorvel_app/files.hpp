#pragma once
// Handed files: the one value that carries a file the program was given, however it
// came (a path on the command line, a dropped file, a file dialog, the recent list, or
// a built-in test print that exists only in memory), with its three ways of reading,
// and the open-file dialog with the program's eight filter sets.
//
// A handed file is either a path on disk or a name with bytes held in memory. The
// bytes, and the siblings handed over with them, are shared read-only: copies of one
// handed file may be read on an import job's thread while the UI thread keeps its
// own, and nothing ever changes the bytes, so no lock is needed. Reading never
// changes the handed file. Names are compared byte for byte; nothing here looks at a
// file's content to decide what it is.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::files {

// Bytes shared read-only between every copy of a handed file.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A file handed over together with another one (an OBJ model's material file and
// pictures): its name as given (it may carry folders) and its content.
struct Sibling {
    std::string name;
    SharedBytes bytes;
};

class Handed {
public:
    // A file on disk.
    struct Path {
        std::filesystem::path path;
    };
    // A file held in memory: `name` is its file name with the extension ("Fit
    // gauge.stl"); `siblings` may be null, meaning none.
    struct Bytes {
        std::string name;
        SharedBytes bytes;
        std::shared_ptr<const std::vector<Sibling>> siblings;
    };

    using Form = std::variant<Path, Bytes>;

    Handed(Path v) : form_(std::move(v)) {}   // NOLINT: implicit, as a form is a handed file
    Handed(Bytes v) : form_(std::move(v)) {}  // NOLINT

    // A handed path, the common case.
    [[nodiscard]] static Handed path(std::filesystem::path path) { return Handed(Path{std::move(path)}); }

    [[nodiscard]] const Form& form() const { return form_; }
    template <class F>
    [[nodiscard]] const F* get() const {
        return std::get_if<F>(&form_);
    }

    // The name that tells what the file is: the path itself, or the bytes' `name`.
    [[nodiscard]] std::filesystem::path name() const;

    // A stream over the content, at its start, owned by the caller. A path is opened
    // read-only behind an 8192-byte read buffer; an open failure is the system's error
    // (not found, permission denied; a path holding a zero byte is refused as an
    // invalid argument rather than opening the shorter path in front of it). Bytes
    // give a stream over the shared bytes, without a copy: the stream holds one more
    // reference to them and may outlive the handed file.
    [[nodiscard]] std::expected<std::unique_ptr<core_base::stream::ReadSeek>, core_base::error::IoError> reader()
        const;

    // The whole content as UTF-8 text. Content that is not valid UTF-8 is an error
    // ("stream did not contain valid UTF-8") and nothing is given in part; read
    // failures are those of `reader`.
    [[nodiscard]] std::expected<std::string, core_base::error::IoError> text() const;

    // The content of a file handed over together with this one, looked up by `name`:
    // the last component of `name` (folders in front are ignored, "textures/skin.png"
    // asks for "skin.png") is compared byte for byte, case included, with the last
    // component of each sibling's name, in order; the first match gives a copy of its
    // bytes. None when nothing matches, when `name` has no ordinary last component
    // (empty, ".", "..", a root), and always for a handed path (files beside a path
    // are found on disk by the caller).
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> beside(std::string_view name) const;

private:
    Form form_;
};

// The last component of a name as the platform's path rules give it: empty and "."
// components are skipped (so "a/b/" and "a/b/." give "b"); none when what is left
// ends in "..", or nothing is left ("", ".", "/").
[[nodiscard]] std::optional<std::string_view> last_component(std::string_view name);

// The extension of a name: what follows the last dot of its last component, when that
// component has a dot that is not its first character. "a.tar.gz" gives "gz";
// "quorvel", ".quorvel" and "a/.." give none; "a." gives "" (an empty extension).
[[nodiscard]] std::optional<std::string_view> extension(std::string_view name);

// What the file dialog should offer: one of eight filter sets.
namespace wanted {
struct Mesh {};            // "Mesh": stl, obj, 3mf
struct ModelOrProject {};  // "Model or project", then "Mesh", then "Quorvel project"
struct Project {};         // "Quorvel project": quorvel
struct Sliced {};          // "Sliced file": every sliced-file extension the readers take
struct PrinterProfile {};  // "Printer profile": toml
struct ResinProfile {};    // "Resin profile": toml
struct Picture {};         // "Picture": png, jpg, jpeg, bmp, tga
struct Profile {           // "Profile": toml, whatever the catalogue kind
    printer_profiles::store::Kind kind = printer_profiles::store::Kind::Printer;
};
}  // namespace wanted

using Wanted = std::variant<wanted::Mesh, wanted::ModelOrProject, wanted::Project, wanted::Sliced,
                            wanted::PrinterProfile, wanted::ResinProfile, wanted::Picture, wanted::Profile>;

// The filters of a set, in the order the dialog offers them (the first is chosen at
// first). Extensions in lower case, without the dot.
[[nodiscard]] std::vector<platform::dialogs::Filter> filters(const Wanted& wanted);

// Asks the user for one file with the filters of `wanted`, with no title and no
// starting folder of our own. Waits for the answer on the UI thread (the dialogs keep
// the window alive meanwhile and it takes no input). A chosen file gives a handed
// path; a cancel gives none and leaves `status` alone. When the dialog cannot be
// shown (zenity missing: "cannot show the file dialog: zenity is not installed;
// install the zenity package") or gives no usable answer, the failure goes on the
// status line and the answer is none.
[[nodiscard]] std::optional<Handed> pick(platform::dialogs::FileDialogs& dialogs, status::Status& status,
                                         const Wanted& wanted);

}  // namespace quorvel_app::files

#pragma once
// A PNG mask stack replaced whole, as single output files are.
//
// The layers of a run are written into a fresh hidden folder beside the target,
// ".{name}.quorvel-tmp" (armed for removal on a signal, a leftover of an earlier run
// removed first). `commit` swaps it in with renames: an atomic exchange where the
// file system offers one, else the old folder renamed aside, the new one renamed in,
// and the old one removed. A failed or cancelled run, or one --strict refuses,
// `discard`s the fresh folder and leaves the old stack whole; a successful one leaves
// exactly its own layers, never stale higher-numbered ones.
//
// A target that exists must be a folder that holds nothing but layer files
// ("layer_" digits ".png", regular files): swapping a folder replaces all it holds,
// so a folder with anything else in it (the user's notes, a sub-folder, a link) is
// refused before anything is written. A target that is a symbolic link to a folder
// has the folder it ends at replaced and stays a link. The new folder takes the old
// one's permission bits. Folders the run made for the target's parent are taken back
// on discard when they are left empty.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core_base/cleanup.hpp"
#include "core_base/error.hpp"

namespace quorvel_cli::mask_stack {

// "layer_" then at least four digits then ".png".
[[nodiscard]] bool is_layer_name(std::string_view name);

class MaskStack {
public:
    // Checks the target and makes the fresh folder. Fails with "cannot create {path}"
    // over the system's error, or "{target} holds {name}, which is not a layer of a
    // mask stack" for a folder that is not a stack.
    [[nodiscard]] static std::expected<MaskStack, core_base::error::SharedError> create(
        const std::filesystem::path& target);

    MaskStack(MaskStack&& other) noexcept;
    MaskStack& operator=(MaskStack&& other) noexcept;
    MaskStack(const MaskStack&) = delete;
    MaskStack& operator=(const MaskStack&) = delete;
    // Discards the fresh folder unless it was committed.
    ~MaskStack();

    // The fresh folder the layers go to until `commit`.
    [[nodiscard]] const std::filesystem::path& fresh() const { return fresh_; }

    // Writes one layer file of this name into the fresh folder ("cannot write {file}"
    // over the system's error). A name taken by a link is refused, never written
    // through.
    [[nodiscard]] std::expected<void, core_base::error::SharedError> write(std::string_view name,
                                                                           const std::vector<std::uint8_t>& bytes);

    // Swaps the fresh folder in for the target. On failure the old stack is left as
    // it was and the fresh folder removed: "cannot replace {target}" over the
    // system's error.
    [[nodiscard]] std::expected<void, core_base::error::SharedError> commit();

    // Removes the fresh folder and the layers in it, and the parent folders this run
    // made when they are left empty. The target is not touched.
    void discard();

private:
    MaskStack() = default;

    std::filesystem::path target_;
    std::filesystem::path destination_;
    std::filesystem::path fresh_;
    std::vector<std::filesystem::path> created_;  // parent folders this run made, deepest first
    std::vector<std::filesystem::path> written_;
    core_base::cleanup::Armed armed_;
    bool open_ = false;
};

}  // namespace quorvel_cli::mask_stack

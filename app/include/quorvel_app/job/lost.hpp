#pragma once
// What a job's poller reports when the job's thread ended without sending an
// outcome (its channel found disconnected with nothing left in it): the job failed
// with one of these texts, never a silent stop. One text per kind of job; the
// hollowing job's text is given by its poller.

#include <string>
#include <string_view>

namespace quorvel_app::job::lost {

inline constexpr std::string_view SLICING = "the slicing thread stopped without finishing";
inline constexpr std::string_view SUPPORT = "the support thread stopped without finishing";
// The trapped-resin check.
inline constexpr std::string_view DRAINAGE = "the drainage thread stopped without finishing";
inline constexpr std::string_view ORIENTATION = "the orientation thread stopped without finishing";
inline constexpr std::string_view RELIEF = "the relief thread stopped without finishing";
inline constexpr std::string_view IMPORT = "the import thread stopped without finishing";
inline constexpr std::string_view MEASURING = "the measuring thread stopped without finishing";
inline constexpr std::string_view PREVIEW = "the preview thread stopped without finishing";

// The repair job's text, naming the model being repaired: "the thread repairing
// {name} stopped without finishing". The name is put in as it is.
[[nodiscard]] inline std::string repairing(std::string_view name) {
    std::string text = "the thread repairing ";
    text += name;
    text += " stopped without finishing";
    return text;
}

}  // namespace quorvel_app::job::lost

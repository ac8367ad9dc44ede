#pragma once
// The job name of an SL1 archive as one safe file-name component.
//
// The job name is the stem of every layer image's entry name and the "jobDir" value
// of config.ini; the printer and unpacking tools take it as a path. It is reduced to
// ASCII letters and digits, "_", "-" and "."; every other character (each UTF-8
// character, or each invalid byte sequence) becomes "_", a leading "." becomes "_",
// and an empty name becomes "part". The result is never "." or ".." and holds no
// separator or control character.

#include <string>
#include <string_view>

namespace format_sl1::name {

// The name used when none is given.
inline constexpr std::string_view DEFAULT_JOB_DIR = "part";

// "../x y" → "_._x_y", ".hidden" → "_hidden", "" → "part", "größe" → "gr__e".
[[nodiscard]] std::string safe_component(std::string_view job_dir);

}  // namespace format_sl1::name

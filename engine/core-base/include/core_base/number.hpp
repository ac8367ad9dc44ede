#pragma once
// Shortest round-trip decimal text of floats, always positional (never 1.2e1).
//
// Two renderings:
//  - `text`: messages and arguments, no ".0" on whole numbers ("got 0", "--k=2");
//  - `file_text`: files and debug forms, ".0" on whole numbers ("30.0", 0.6 stays 0.6).
// Not-a-number and infinities read "NaN", "inf" and "-inf" in both.

#include <string>

namespace core_base::number {

[[nodiscard]] std::string text(float v);
[[nodiscard]] std::string text(double v);
[[nodiscard]] std::string file_text(float v);
[[nodiscard]] std::string file_text(double v);

}  // namespace core_base::number

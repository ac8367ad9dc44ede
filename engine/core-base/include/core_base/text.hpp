#pragma once
// Small text helpers: UTF-8 checks, lossy decoding, quoting in debug form.

#include <filesystem>
#include <string>
#include <string_view>

namespace core_base::text {

[[nodiscard]] bool is_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid part).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// A path as text for messages: its bytes, invalid UTF-8 replaced.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// Double quotes around the text with backslash escapes for quotes, backslashes
// and control characters: "a\"b\n" -> "\"a\\\"b\\n\"". Invalid UTF-8 is replaced.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// ASCII A-Z to a-z; every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Every control character (C0, DEL and C1) replaced by a space; for text that other
// programs read line by line.
[[nodiscard]] std::string without_controls(std::string_view text);

}  // namespace core_base::text

#pragma once
// The bytes of the five embedded fonts (generated from the font cache at build time).

#include <cstdint>
#include <span>

extern "C" {
extern const unsigned char quorvel_font_plex_sans[], quorvel_font_plex_sans_end[];
extern const unsigned char quorvel_font_plex_sans_medium[], quorvel_font_plex_sans_medium_end[];
extern const unsigned char quorvel_font_plex_sans_semibold[], quorvel_font_plex_sans_semibold_end[];
extern const unsigned char quorvel_font_plex_mono[], quorvel_font_plex_mono_end[];
extern const unsigned char quorvel_font_phosphor[], quorvel_font_phosphor_end[];
}

namespace quorvel_app::embedded_fonts {

inline std::span<const std::uint8_t> bytes(const unsigned char* first, const unsigned char* end) {
    return {reinterpret_cast<const std::uint8_t*>(first), static_cast<std::size_t>(end - first)};
}

// IBM Plex Sans Regular, Medium and SemiBold, IBM Plex Mono Regular (WOFF), Phosphor (TTF).
inline std::span<const std::uint8_t> plex_sans() { return bytes(quorvel_font_plex_sans, quorvel_font_plex_sans_end); }
inline std::span<const std::uint8_t> plex_sans_medium() {
    return bytes(quorvel_font_plex_sans_medium, quorvel_font_plex_sans_medium_end);
}
inline std::span<const std::uint8_t> plex_sans_semibold() {
    return bytes(quorvel_font_plex_sans_semibold, quorvel_font_plex_sans_semibold_end);
}
inline std::span<const std::uint8_t> plex_mono() { return bytes(quorvel_font_plex_mono, quorvel_font_plex_mono_end); }
inline std::span<const std::uint8_t> phosphor() { return bytes(quorvel_font_phosphor, quorvel_font_phosphor_end); }

}  // namespace quorvel_app::embedded_fonts

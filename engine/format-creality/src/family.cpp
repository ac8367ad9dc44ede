/*
 * Finds a printer's model code in its name, collects a block's bytes in memory and checks the
 * opening bytes of a file. The functions share no state. The magic check needs the stream at its
 * start and leaves it just past the version number, so the caller reads on from there.
 */
#include "format_creality/family.hpp"

#include <algorithm>

#include "core_base/stream.hpp"

namespace format_creality::family {

namespace {

// UTF-8 continuation bytes have the top bits 10. The end of the text also counts as a boundary.
bool is_boundary(std::string_view s, std::size_t k) {
    return k >= s.size() || (static_cast<std::uint8_t>(s[k]) & 0xC0U) != 0x80U;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::uint32_t be32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

}  // namespace

// The first CL or CT followed by a digit, with at most one hyphen between, wins, and the code is
// rebuilt with exactly one hyphen. "CLEAR CT5Lx" skips CL, as no digit follows it, and gives
// "CT-5L".
std::optional<std::string> model_code(std::string_view name) {
    if (name.size() <= 2) return std::nullopt;
    for (std::size_t i = 0; i + 3 <= name.size(); ++i) {
        if (!is_boundary(name, i) || !is_boundary(name, i + 2)) continue;
        const std::string_view letters = name.substr(i, 2);
        if (letters != "CL" && letters != "CT") continue;
        std::string_view rest = name.substr(i + 2);
        if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
        const auto digits_end = std::find_if_not(rest.begin(), rest.end(), is_digit);
        const auto digits = static_cast<std::size_t>(digits_end - rest.begin());
        if (digits == 0) continue;
        std::string code(letters);
        code += '-';
        code += rest.substr(0, digits);
        if (digits < rest.size() && is_letter(rest[digits])) code += rest[digits];
        return code;
    }
    return std::nullopt;
}

// A machine name that is present but holds no code gives no code; the profile's name is not tried
// then.
std::optional<std::string> model_code_of(const printer_profiles::printer::PrinterProfile& printer) {
    return model_code(printer.machine_name ? std::string_view(*printer.machine_name) : std::string_view(printer.name));
}

std::expected<std::vector<std::uint8_t>, FormatError> block_at(
    const std::function<std::expected<void, FormatError>(core_format::ser::Fields&)>& write) {
    core_base::stream::VecWriter memory;
    core_format::ser::Fields fields(memory);
    if (auto r = write(fields); !r) return std::unexpected(r.error());
    return std::move(memory).take();
}

std::expected<std::uint16_t, FormatError> read_magic(core_format::de::Reads& in) {
    std::array<std::uint8_t, 13> head{};
    if (auto r = in.read_exact(std::span(head).first(4)); !r) return std::unexpected(r.error());
    if (!std::equal(head.begin(), head.begin() + 4, MAGIC.begin())) {
        return std::unexpected(FormatError::NotThisFormat{FORMAT, be32(head)});
    }
    // The last three of these nine bytes are consumed but not compared, so the version is read
    // from offset 13.
    if (auto r = in.read_exact(std::span(head).subspan(4)); !r) return std::unexpected(r.error());
    if (!std::equal(head.begin() + 4, head.begin() + 10, MAGIC.begin() + 4)) {
        return std::unexpected(FormatError::NotThisFormat{FORMAT, be32(std::span(head).subspan(4))});
    }
    return in.u16_be();
}

}  // namespace format_creality::family

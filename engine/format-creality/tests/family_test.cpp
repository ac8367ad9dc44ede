#include "format_creality/family.hpp"

#include <gtest/gtest.h>

#include "core_base/stream.hpp"
#include "cxdlp_fixtures.hpp"

namespace {

using core_format::error::FormatError;
using format_creality::family::model_code;

TEST(ModelCode, FromMachineNames) {
    struct Case {
        std::string_view name;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"Halot One CL-60", "CL-60"},
        {"CL925", "CL-925"},
        {"CT133 Pro", "CT-133"},
        {"CL-89L", "CL-89L"},
        {"Halot Mage CL-89Lite", "CL-89L"},  // one letter of suffix at most
        {"CL-60-2", "CL-60"},
        {"Printer CL", std::nullopt},  // nothing after the letters
        {"CL1", "CL-1"},
        {"CL-", std::nullopt},
        {"CL", std::nullopt},
        {"", std::nullopt},
        {"cl-60", std::nullopt},               // capitals only
        {"CLX CT-7 CL-8", "CT-7"},             // the first position that yields a code
        {"CL--60", std::nullopt},              // one hyphen is dropped, the second is no digit
        {"Ça CL-60 été", "CL-60"},             // accented letters before and after
        {"\xC3\xA9" "CL-60\xC3\xA9", "CL-60"},  // ... right against the letters
        {"CL\xD9\xA3\xD9\xA4", std::nullopt},  // Arabic-Indic digits are not ASCII digits
        {"CT-5 ", "CT-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(model_code(c.name), c.code) << c.name;
}

TEST(ModelCode, MachineNameWinsOverName) {
    auto printer = cxdlp_test::halot_printer(10, 10);
    printer.name = "My CL-99";
    printer.machine_name = "Halot One CL-60";
    EXPECT_EQ(format_creality::family::model_code_of(printer), "CL-60");
    // A machine name without a code does not fall back to the name.
    printer.machine_name = "Halot One";
    EXPECT_EQ(format_creality::family::model_code_of(printer), std::nullopt);
    printer.machine_name.reset();
    EXPECT_EQ(format_creality::family::model_code_of(printer), "CL-99");
}

TEST(BlockAt, ReturnsWhatTheFunctionWrote) {
    auto bytes = format_creality::family::block_at([](core_format::ser::Fields& f) {
        auto r = f.u32_be(0x01020304);
        if (r) r = f.u16_le(0x0506);
        return r;
    });
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (cxdlp_test::ByteVec{1, 2, 3, 4, 6, 5}));

    auto failed = format_creality::family::block_at(
        [](core_format::ser::Fields&) -> std::expected<void, FormatError> { return std::unexpected(FormatError::EmptyJob{}); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<FormatError::EmptyJob>());
}

}  // namespace

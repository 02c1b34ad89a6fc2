/*
 * Pins the JSON text that json_text writes, above all for strings holding control characters or
 * bytes that are not valid UTF-8. A table fixes the exact output for chosen values, then a sweep
 * feeds in short strings, parses each result and compares the bytes with the input. The two
 * complement each other: the table settles the spelling of an escape, the sweep shows that no byte
 * is lost.
 */
#include "core/utils/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utils/utf8.h"
#include "support/terminal_output.h"

namespace kestrova::utils {
namespace {

using nlohmann::ordered_json;

TEST(JsonText, EscapesControlsAndCarriesInvalidBytes) {
    struct Case {
        const char* why;
        ordered_json value;
        std::string text;
    } cases[] = {
        {"plain object, compact, keys in order",
         {{"name", "a.txt"}, {"size", 12}, {"is_dir", false}},
         R"({"name":"a.txt","size":12,"is_dir":false})"},
        {"other scripts stay UTF-8", "日本語 café \u00A0", "\"日本語 café \u00A0\""},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"a forged line", "evil\n  size    999999 bytes", R"("evil\n  size    999999 bytes")"},
        {"title-setting sequence", "\x1b]0;pwned\x07", R"("\u001b]0;pwned\u0007")"},
        {"DEL", "a\x7f", R"("a\u007f")"},
        {"C1: the first, NEL, CSI, the last", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f",
         R"("\u0080\u0085\u009b\u009f")"},
        {"an invalid byte", "proj\xff/x.txt", R"("proj\udcff/x.txt")"},
        {"invalid bytes in a key and in an array, one escape per byte",
         {{"k\xfe", ordered_json::array({"\xc0\xaf", "ok"})}},
         R"({"k\udcfe":["\udcc0\udcaf","ok"]})"},
        {"a truncated sequence, then valid text", "\xe6\x97\xa5\xe6\x97", R"("日\udce6\udc97")"},
        {"numbers, null, nested", {{"n", nullptr}, {"a", {1, 2.5, true}}}, R"({"n":null,"a":[1,2.5,true]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(json_text(c.value), c.text);
    }
}

// Every string of one or two bytes comes out as JSON that gives back its very bytes, with no
// raw control character in the text.
TEST(JsonText, EveryShortStringComesBackByteForByte) {
    for (int a = 0; a < 256; ++a) {
        // The value -1 stands for no second byte, so each first byte is also tried alone.
        for (int b = -1; b < 256; ++b) {
            std::string bytes(1, static_cast<char>(a));
            if (b >= 0) bytes += static_cast<char>(b);
            const std::string text = json_text(bytes);
            nlohmann::json back;
            ASSERT_NO_THROW(back = kestrova::testing::parse_json_bytes(text))
                << ::testing::PrintToString(bytes) << " gave " << text;
            ASSERT_TRUE(back.is_string()) << ::testing::PrintToString(bytes) << " gave " << text;
            ASSERT_EQ(back.get<std::string>(), bytes) << ::testing::PrintToString(bytes);
            // For a plain string both functions must agree to the byte.
            ASSERT_EQ(json_string(bytes), text);
            ASSERT_TRUE(kestrova::testing::terminal_safe(text)) << ::testing::PrintToString(bytes);
            ASSERT_EQ(text.find('\n'), std::string::npos) << ::testing::PrintToString(bytes);
        }
    }
}

}  // namespace
}  // namespace kestrova::utils

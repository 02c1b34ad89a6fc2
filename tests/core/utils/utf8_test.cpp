/*
 * Checks that terminal_text makes arbitrary bytes harmless to print while keeping them
 * recoverable. A table pins the exact escapes, and unescape, a strict decoder written for these
 * tests, reverses them. The sweep then sends many short strings through terminal_text, checks that
 * the result is harmless, and decodes it back to the input. Because the decoder refuses unknown
 * escapes, a change to the escape format has to be made in it too.
 */
#include "core/utils/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/terminal_output.h"

namespace kestrova::utils {
namespace {

// Newline, tab and carriage return get short escapes, a backslash is doubled, and other controls
// and invalid bytes become \x with two lowercase hex digits. C1 controls are valid UTF-8 yet still
// escaped byte by byte: c2 80 gives \xc2\x80, whereas c2 a0, just past that range, stays as it is.
TEST(TerminalText, EscapesControlsAndInvalidBytesOnly) {
    using namespace std::string_literals;
    struct Case {
        const char* why;
        // The NUL case needs the s suffix, since converting a plain literal would stop at its
        // first byte. The case ending in A joins two pieces because \x82A would be read as one
        // longer hex escape.
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "notes.txt", "notes.txt"},
        {"empty", "", ""},
        {"spaces and punctuation", " a b~!\"'$`;", " a b~!\"'$`;"},
        {"other scripts", "日本語 العربية café Ωmega 😀", "日本語 العربية café Ωmega 😀"},
        {"the replacement character is printable", "x\uFFFD", "x\uFFFD"},
        {"NBSP, the first character after C1", "a\u00A0b", "a\u00A0b"},
        {"backslash doubled", R"(a\b\\c)", R"(a\\b\\\\c)"},
        {"a backslash that looks like an escape", R"(\n\x1b)", R"(\\n\\x1b)"},
        {"newline, tab, carriage return", "a\nb\tc\rd", R"(a\nb\tc\rd)"},
        {"forged output line", "evil\n  size    999999 bytes", R"(evil\n  size    999999 bytes)"},
        {"title-setting sequence", "\x1b]0;pwned\x07", R"(\x1b]0;pwned\x07)"},
        {"colour sequence", "\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
        {"NUL and the other C0 controls", "\0\x01\x08\x0b\x0c\x1f"s, R"(\x00\x01\x08\x0b\x0c\x1f)"},
        {"DEL", "a\x7f", R"(a\x7f)"},
        {"C1: the first, NEL, CSI, the last", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f",
         R"(\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f)"},
        {"a lone invalid byte", "x\xff.txt", R"(x\xff.txt)"},
        {"a lone continuation byte", "\x80", R"(\x80)"},
        {"a truncated sequence before ASCII", std::string("\xe2\x82") + "A", R"(\xe2\x82A)"},
        {"a truncated sequence at the end", "ok\xf0\x9f\x98", R"(ok\xf0\x9f\x98)"},
        {"an overlong slash", "\xc0\xaf", R"(\xc0\xaf)"},
        {"an encoded surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
        {"a valid character right after an invalid byte", "\xff\u00e9", "\\xff\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(terminal_text(c.bytes), c.shown);
    }
}

// Reads the original bytes back from terminal_text's result; none when the text holds an
// escape the helper never writes.
std::optional<std::string> unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes outside an escape are copied unchecked; a raw control character is caught by the
        // caller's terminal_safe test instead.
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                // Here i is at the x and both digits must exist: \x1b has size 4 and i + 2 = 3
                // passes, while \x1 has size 3 and is refused.
                if (i + 2 >= text.size()) return std::nullopt;
                const std::string digits = text.substr(i + 1, 2);
                // Checked before std::stoi, which would also take capitals, a sign or a leading
                // space.
                if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
                    return std::nullopt;
                }
                out += static_cast<char>(std::stoi(digits, nullptr, 16));
                // Skips the two digits only; the loop's own step then moves past the last one.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Every string of one or two bytes, and three-byte strings over the bytes where the rules
// change: the result is harmless and gives back exactly the bytes it came from.
TEST(TerminalText, IsHarmlessAndReversibleForEveryShortInput) {
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b < 256; ++b) {
            inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
        }
    }
    // These bytes sit at the borders of the rules: 1f and 20 around the end of the C0 controls,
    // 80, 9f and a0 around C1, c1 and c2 where valid lead bytes begin, f4 and f5 where they end.
    // The backslash 5c and the letter x, 78, test input that resembles an escape. The 23 values
    // give 12167 triples.
    const unsigned char edges[] = {0x00, 0x0a, 0x1b, 0x1f, 0x20, 0x5c, 0x78, 0x7e,
                                   0x7f, 0x80, 0x9f, 0xa0, 0xbf, 0xc1, 0xc2, 0xdf,
                                   0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    for (const unsigned char a : edges) {
        for (const unsigned char b : edges) {
            for (const unsigned char c : edges) {
                inputs.push_back(
                    {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
            }
        }
    }
    for (const std::string& bytes : inputs) {
        const std::string shown = terminal_text(bytes);
        ASSERT_TRUE(kestrova::testing::terminal_safe(shown)) << ::testing::PrintToString(bytes);
        ASSERT_EQ(shown.find('\n'), std::string::npos) << ::testing::PrintToString(bytes);
        // An empty optional never equals a string, so an escape that unescape refuses fails here
        // as well. Getting the input back also means that no two of these inputs share the same
        // shown text.
        ASSERT_EQ(unescape(shown), bytes) << ::testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace kestrova::utils

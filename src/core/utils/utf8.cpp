/*
 * Checks, repairs, escapes and counts UTF-8 held as raw bytes. One validator, valid_seq, measures
 * the sequence at an index or says how many bytes to give up on, and the callers differ in what
 * they do with a failure: validation stops, lossy conversion substitutes, terminal text escapes in
 * hex. Counting skips the validator and relies on valid input.
 */
#include "core/utils/utf8.h"

namespace kestrova::utils {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid. When invalid,
// *bad is set to the length of the maximal subpart to replace (at least 1).
size_t valid_seq(std::string_view s, size_t i, size_t* bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    size_t need;
    // These bounds apply to the second byte alone; later bytes may be anything from 0x80 to 0xBF.
    // C0 and C1 could only begin overlong forms, so they match no branch below.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // E0 80 to E0 9F would be overlong, and ED A0 to ED BF would encode surrogates.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        // Excludes overlong forms after F0 and values above U+10FFFF after F4.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (c < l || c > h) break;
    }
    // k counts the bytes accepted, lead included. For E2 82 41 it stops at 2, so the caller skips
    // two bytes and examines 41 afresh.
    if (k == need + 1) return need + 1;
    *bad = k;
    return 0;
}

}  // namespace

// i must be below s.size(), because the lead byte is read unchecked.
size_t utf8_sequence_at(std::string_view s, size_t i) {
    size_t bad = 0;
    return valid_seq(s, i, &bad);
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t w;
            __builtin_memcpy(&w, s.data() + i, 8);
            // A set top bit in any of the eight bytes means non-ASCII, so the validator takes over
            // for one sequence.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        size_t bad = 0;
        const size_t n = valid_seq(s, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// s must not view out's own storage, which may move as out grows.
void append_utf8_lossy(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t bad = 0;
        const size_t n = valid_seq(s, i, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
}

std::string to_utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    append_utf8_lossy(out, s);
    return out;
}

std::string terminal_text(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    const auto escape_byte = [&](unsigned char b) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xF];
    };
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Doubling keeps a literal backslash distinct from the escapes produced below.
            if (b == '\\') out += '\\';
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b < 0x80) {
            switch (b) {
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    escape_byte(b);
                    break;
            }
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t n = valid_seq(s, i, &bad);
        // C2 80 to C2 9F are valid UTF-8 but encode C1 controls: U+0085 comes out as \xc2\x85.
        const bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if (n == 0 || c1) {
            const size_t end = i + (n == 0 ? bad : n);
            for (; i < end; ++i) escape_byte(static_cast<unsigned char>(s[i]));
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

size_t count_scalars(std::string_view text) {
    size_t n = 0;
    for (const char c : text) {
        // Continuation bytes look like 10xxxxxx and are skipped, so C3 A9 counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace kestrova::utils

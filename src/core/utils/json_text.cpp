/*
 * Builds the text by appending to one output string. append_value walks the value recursively, and
 * object keys as well as string values pass through append_string, so both get the same escaping.
 * json_string hands a single text straight to append_string. Objects keep the order in which
 * ordered_json holds their members.
 */
#include "core/utils/json_text.h"

#include "core/utils/utf8.h"

namespace kestrova::utils {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escape(std::string& out, const char* prefix, unsigned char b) {
    out += prefix;
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        append_escape(out, "\\u00", b);
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        // n is the length of the valid sequence starting at i, or 0 when there is none.
        const size_t n = utf8_sequence_at(s, i);
        if (n == 0) {
            append_escape(out, "\\udc", b);  // one byte at a time, as surrogateescape does
            // Stepping a single byte lets a valid sequence right after the bad byte still be
            // recognized.
            ++i;
        } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            append_escape(out, "\\u00", static_cast<unsigned char>(s[i + 1]));  // C1 control
            i += 2;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    out += '"';
}

void append_value(std::string& out, const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                // The comma goes before each member but the first, so an empty object gives {}.
                if (!first) out += ',';
                first = false;
                append_string(out, it.key());
                out += ':';
                append_value(out, it.value());
            }
            out += '}';
            break;
        }
        case nlohmann::ordered_json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                append_value(out, e);
            }
            out += ']';
            break;
        }
        case nlohmann::ordered_json::value_t::string:
            append_string(out, v.get_ref<const std::string&>());
            break;
        // dump writes a NaN or infinite number as null, since JSON has no form for them.
        default:
            // Numbers, booleans and null hold no text of their own.
            out += v.dump();
    }
}

}  // namespace

std::string json_string(std::string_view bytes) {
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow beyond that.
    out.reserve(bytes.size() + 2);
    append_string(out, bytes);
    return out;
}

std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace kestrova::utils

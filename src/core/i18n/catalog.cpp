/*
 * Answers text lookups from hash maps built out of the compiled-in tables and fills values into
 * the templates found. translate copies the current locale, has try_translate walk from that
 * locale to shorter ones and then English, and replaces the placeholders. The maps do not change
 * once built and need no lock; the locale code is the one mutable value and is read and written
 * under its mutex. The views handed out point into the static tables, not into the maps' own
 * storage.
 */
#include "core/i18n/catalog.h"

#include <mutex>
#include <unordered_map>

#include "core/i18n/catalog_table.h"

namespace kestrova::i18n {

namespace {

using TextMap = std::unordered_map<std::string_view, std::string_view>;

struct Catalog {
    // Indexed like detail::locale_tables(); a handful of locales, so a linear search by code
    // costs less than a second hash.
    std::vector<std::pair<std::string_view, TextMap>> locales;

    // The pointer stays valid because the catalog is constant once built. Null means the code is
    // not held exactly as written.
    const TextMap* find_locale(std::string_view code) const {
        for (const auto& [name, map] : locales) {
            if (name == code) return &map;
        }
        return nullptr;
    }
};

// Built on first use; function-local statics are initialised exactly once even when several
// threads race to the first lookup.
const Catalog& catalog() {
    static const Catalog instance = [] {
        Catalog c;
        const auto tables = detail::locale_tables();
        c.locales.reserve(tables.size());
        for (const auto& table : tables) {
            TextMap map;
            map.reserve(table.entries.size());
            // If a table repeats a key, its last entry wins.
            for (const auto& entry : table.entries) map.insert_or_assign(entry.key, entry.text);
            c.locales.emplace_back(table.locale, std::move(map));
        }
        return c;
    }();
    return instance;
}

// No distinction is made between an unknown locale and a missing key, as the fallback treats both
// alike. An empty text still counts as a hit.
std::optional<std::string_view> lookup(std::string_view locale, std::string_view key) {
    const TextMap* map = catalog().find_locale(locale);
    if (map == nullptr) return std::nullopt;
    const auto it = map->find(key);
    if (it == map->end()) return std::nullopt;
    return it->second;
}

// The current locale. Readers take a copy under the lock, so set_locale on the user-interface
// thread never tears a value a worker is reading. A function-local static, so that it is ready
// even for callers running during static initialisation.
struct LocaleState {
    std::mutex mutex;
    std::string code = "en";
};

LocaleState& locale_state() {
    static LocaleState state;
    return state;
}

}  // namespace

const std::vector<std::string_view>& supported_locales() {
    static const std::vector<std::string_view> codes = [] {
        std::vector<std::string_view> v;
        for (const auto& table : detail::locale_tables()) v.push_back(table.locale);
        return v;
    }();
    return codes;
}

// The new string is built before the lock and the old one freed after it, since value is declared
// first and so destroyed last. The lock covers just the swap.
void set_locale(std::string_view code) {
    std::string value(code);
    LocaleState& state = locale_state();
    const std::lock_guard lock(state.mutex);
    state.code.swap(value);
}

std::string current_locale() {
    LocaleState& state = locale_state();
    const std::lock_guard lock(state.mutex);
    return state.code;
}

std::optional<std::string_view> try_translate(std::string_view locale, std::string_view key) {
    if (auto hit = lookup(locale, key)) return hit;
    // Each turn drops the last part: "zh-Hans-CN" tries "zh-Hans", then "zh". With no "-" left the
    // loop ends and English is asked.
    for (auto cut = locale.rfind('-'); cut != std::string_view::npos; cut = locale.rfind('-')) {
        locale = locale.substr(0, cut);
        if (auto hit = lookup(locale, key)) return hit;
    }
    return lookup("en", key);
}

namespace {

// U+2066, U+2068 and U+2069 in UTF-8.
constexpr std::string_view kLeftToRightIsolate = "\xE2\x81\xA6";
constexpr std::string_view kFirstStrongIsolate = "\xE2\x81\xA8";
constexpr std::string_view kPopIsolate = "\xE2\x81\xA9";

// Looks at the language part alone, so "ar-EG" counts as "ar"; without a "-" the whole code is
// compared.
bool locale_is_rtl(std::string_view locale) {
    const std::string_view lang = locale.substr(0, locale.find('-'));
    return lang == "ar" || lang == "he" || lang == "fa" || lang == "ur";
}

}  // namespace

// Copies the template piece by piece into out. Only the template is searched for "%{", never out,
// so a value that itself contains "%{name}" is shown as it is.
std::string translate(std::string_view key,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
    // One copy serves both the lookup and the direction, so a set_locale in between cannot pair a
    // text with the wrong direction.
    const std::string locale = current_locale();
    const std::string_view tmpl = try_translate(locale, key).value_or(key);
    const bool rtl = locale_is_rtl(locale);
    std::string out;
    out.reserve(tmpl.size() + 16);
    size_t i = 0;
    while (i < tmpl.size()) {
        const size_t open = tmpl.find("%{", i);
        if (open == std::string_view::npos) break;
        out.append(tmpl, i, open - i);
        const size_t close = tmpl.find('}', open + 2);
        const std::string_view* value = nullptr;
        if (close != std::string_view::npos) {
            // In "%{n} files" open is 0 and close is 3, so the name is the 1 character from
            // position 2.
            const std::string_view name = tmpl.substr(open + 2, close - open - 2);
            for (const auto& [arg_name, arg_value] : args) {
                if (arg_name == name) {
                    // Points into args, which lives until the call returns. The first argument
                    // with a matching name is used.
                    value = &arg_value;
                    break;
                }
            }
        }
        if (value != nullptr) {
            if (rtl) {
                out += kFirstStrongIsolate;
                out += *value;
                out += kPopIsolate;
            } else {
                out += *value;
            }
            i = close + 1;
        } else {
            // Keep the "%{" and rescan right after it, so "%{a%{n}" still fills in n.
            out += "%{";
            i = open + 2;
        }
    }
    // Adds what follows the last placeholder, or the whole template if it has none. An unclosed
    // "%{" was already put out above, so only the text after it is added.
    if (i < tmpl.size()) out.append(tmpl, i);
    return out;
}

bool right_to_left() { return locale_is_rtl(current_locale()); }

std::string bidi_value(std::string_view value) {
    if (!right_to_left()) return std::string(value);
    std::string out;
    // Each of the two marks takes 3 bytes in UTF-8.
    out.reserve(value.size() + 6);
    // Left-to-right is forced here, whereas translate lets the value's first strong character
    // decide.
    out += kLeftToRightIsolate;
    out += value;
    out += kPopIsolate;
    return out;
}

std::string bidi_path(std::string_view path) { return bidi_value(path); }

// Reads the tables instead of the maps, because a hash map would lose the table's order and hide a
// repeated key.
std::vector<std::string_view> keys_of(std::string_view locale) {
    std::vector<std::string_view> keys;
    for (const auto& table : detail::locale_tables()) {
        if (table.locale != locale) continue;
        keys.reserve(table.entries.size());
        for (const auto& entry : table.entries) keys.push_back(entry.key);
    }
    return keys;
}

}  // namespace kestrova::i18n

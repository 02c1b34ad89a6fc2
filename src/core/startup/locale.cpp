/*
 * Picks the interface language from a saved setting or from environment variables. The environment
 * path takes the first usable variable and rewrites its POSIX name with dashes, the form
 * os_to_supported expects. choose_locale prefers an exact setting and otherwise passes the system
 * text to that mapping, which falls back to "en".
 */
#include "core/startup/locale.h"

#include <cstdlib>

#include "core/i18n/catalog.h"

namespace kestrova::startup::locale {

namespace {

// Changes ASCII letters only, so the result does not depend on the C library's current locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Without a dash, find gives npos and substr keeps the whole text.
std::string_view before_dash(std::string_view s) { return s.substr(0, s.find('-')); }

}  // namespace

std::string os_to_supported(std::string_view os_locale) {
    const auto& supported = i18n::supported_locales();
    for (std::string_view code : supported) {
        if (os_locale == code && (code == "zh-Hans" || code.size() == 2)) return std::string(code);
    }
    const std::string lower = ascii_lower(os_locale);
    const std::string_view primary = before_dash(lower);
    if (primary == "zh") {
        // "zh-TW" is lower-cased to "zh-tw", contains "-tw" and gives "en"; "zh-CN" matches none
        // of these and gives "zh-Hans".
        for (std::string_view traditional : {"hant", "-tw", "-hk", "-mo"}) {
            if (lower.find(traditional) != std::string::npos) return "en";
        }
        return "zh-Hans";
    }
    for (std::string_view code : supported) {
        // Only the system text was lower-cased, so a catalog code matches only if its first part
        // is lower case.
        if (before_dash(code) == primary) return std::string(code);
    }
    return "en";
}

std::string posix_to_bcp47(std::string_view posix_name) {
    std::string_view name = posix_name.substr(0, posix_name.find('@'));
    name = name.substr(0, name.find('.'));
    // Tested after the encoding is cut off, so that "C.UTF-8" is recognised as "C".
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::string out(name);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

std::string preferred_locale_from_env(const EnvLookup& getenv_fn) {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv_fn(var);
        if (value == nullptr) continue;
        std::string_view text(value);
        if (var == std::string_view("LANGUAGE")) text = text.substr(0, text.find(':'));
        // A LANGUAGE value such as ":fr" has an empty first entry and passes the decision to the
        // next variable.
        if (text.empty()) continue;
        return posix_to_bcp47(text);
    }
    return {};
}

std::string preferred_locale() {
    return preferred_locale_from_env([](const char* name) { return std::getenv(name); });
}

std::string choose_locale(const std::optional<std::string>& settings_language,
                          std::string_view os_locale) {
    if (settings_language) {
        for (std::string_view code : i18n::supported_locales()) {
            if (*settings_language == code) return *settings_language;
        }
    }
    return os_to_supported(os_locale);
}

}  // namespace kestrova::startup::locale

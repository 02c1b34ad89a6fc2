// The compiled-in translation catalog: every user-visible text of the window that varies with
// the interface language, looked up by a dotted key ("settings.title") in one process-wide
// current locale. Templates may hold named placeholders written "%{name}" that translate()
// fills in.
//
// Threads: every function may be called from any thread. The catalog is built once, on first
// use, and is read-only afterwards; the current locale is a shared value replaced atomically.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::i18n {

// The locales the catalog holds, in matching order: "en", "es", "de", "fr", "nl", "ru",
// "zh-Hans", "ar". English is the reference and the final fallback.
const std::vector<std::string_view>& supported_locales();

// Makes code the current locale. Any text is accepted; lookup decides what it means (an
// unknown code reads as English through the fallback).
void set_locale(std::string_view code);

// The current locale as last set; "en" until set_locale is first called.
std::string current_locale();

// The template for key in locale: the locale itself, then each shorter locale made by cutting
// at the last "-" ("de-CH" -> "de", "zh-Hans" -> "zh"), then "en". None when no locale on
// that road has the key. Locale codes compare exactly (case matters). The view points into
// static storage and stays valid for the life of the process.
std::optional<std::string_view> try_translate(std::string_view locale, std::string_view key);

// The text to show for key in the current locale (the key itself when no template exists),
// with every "%{name}" whose name is among args replaced by its value. Placeholders without
// an argument stay literally; values are inserted as given, never re-scanned. In a
// right-to-left locale each value is wrapped in FIRST STRONG ISOLATE ... POP DIRECTIONAL
// ISOLATE, so that a size or a name keeps its own order inside the sentence.
std::string translate(
    std::string_view key,
    std::initializer_list<std::pair<std::string_view, std::string_view>> args = {});

// Whether the current locale writes right to left (Arabic): the window mirrors, and values
// placed into its texts are isolated so that the bidirectional algorithm cannot reorder them.
bool right_to_left();

// A formatted value ("180.5 GB", "1,024", "12.5%") made one left-to-right unit of text when
// the current locale writes right to left (wrapped in LEFT-TO-RIGHT ISOLATE ... POP
// DIRECTIONAL ISOLATE); unchanged otherwise. Without it "180.5 GB" shows as "GB 180.5" in an
// Arabic line.
std::string bidi_value(std::string_view value);

// A path shown in a line of text ("/home/me/Photos") the same: one left-to-right unit in a
// right-to-left locale, unchanged otherwise. A path reads from its root on the left in every
// language; without it the leading "/" of "/tmp/x" shows at the right end of an Arabic line, and
// a folder named in Arabic turns the folders around it.
std::string bidi_path(std::string_view path);

// The keys that locale's own table defines, in table order (no fallback; empty for a locale
// the catalog does not hold). Meant for consistency checks over the whole table.
std::vector<std::string_view> keys_of(std::string_view locale);

}  // namespace kestrova::i18n

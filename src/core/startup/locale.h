// Choosing the interface language at start-up: the saved setting when it names a locale the
// catalog holds, otherwise the operating system's preferred language mapped onto the catalog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::startup::locale {

// Reads one environment variable; nullptr when it is unset. ::getenv in production, a table
// in tests.
using EnvLookup = std::function<const char*(const char*)>;

// Maps an operating-system locale (BCP 47, "fr-CA") to one of the catalog's locales:
// "zh-Hans" or a two-letter code given exactly is kept; otherwise the lower-cased text up to
// its first "-" is matched against each catalog locale's own first part, in catalog order.
// Chinese gives "zh-Hans" unless the text names a traditional script or region ("hant",
// "-tw", "-hk", "-mo"). Anything else, the empty text included, gives "en". An underscore is
// not a separator here (callers convert POSIX names first).
std::string os_to_supported(std::string_view os_locale);

// The BCP 47 form of a POSIX locale name: "de_DE.UTF-8@euro" -> "de-DE" (encoding and
// modifier dropped, "_" becomes "-"). "C", "POSIX" (with or without an encoding) and the
// empty name give the empty text: they name no language.
std::string posix_to_bcp47(std::string_view posix_name);

// The system's preferred language in BCP 47 form, empty when it reports none. The first of
// LANGUAGE (its first ":"-separated entry), LC_ALL, LC_MESSAGES and LANG that is set and not
// empty decides, in the precedence the C library gives them; when that one is "C" or "POSIX" the
// system reports no language (a later variable does not override it).
std::string preferred_locale_from_env(const EnvLookup& getenv_fn);

// preferred_locale_from_env over the process environment.
std::string preferred_locale();

// The locale to make current: settings_language when it equals a catalog locale exactly
// (case matters: "zh-hans" is not one), otherwise os_to_supported(os_locale).
std::string choose_locale(const std::optional<std::string>& settings_language,
                          std::string_view os_locale);

}  // namespace kestrova::startup::locale

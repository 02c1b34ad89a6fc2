/*
 * Checks how the interface language is chosen at startup, one table of cases per test. The path
 * has two steps: preferred_locale_from_env turns POSIX variables into a hyphenated name such as
 * "de-DE", and os_to_supported reduces such a name to a catalog locale, with English as the
 * fallback. choose_locale puts a user setting in front of that second step. The environment is
 * passed in as a lookup function, so the cases neither read nor change the variables of the test
 * process.
 */
#include "core/startup/locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kestrova::startup::locale {
namespace {

// English is both a catalog entry and the fallback, so an expected "en" alone does not show which
// of the two was reached. In "zh-Hans-TW" the traditional region outweighs the simplified script,
// and the result is "en".
TEST(OsToSupported, MapsSystemLocalesOntoTheCatalog) {
    struct Case {
        const char* os;
        const char* expected;
    };
    const Case cases[] = {
        // Every catalog locale given exactly.
        {"en", "en"}, {"es", "es"}, {"de", "de"}, {"fr", "fr"}, {"nl", "nl"}, {"ru", "ru"},
        {"zh-Hans", "zh-Hans"}, {"ar", "ar"},
        // Region variants reach their language.
        {"en-US", "en"}, {"en-GB", "en"}, {"es-MX", "es"}, {"de-AT", "de"}, {"de-CH", "de"},
        {"fr-CA", "fr"}, {"nl-BE", "nl"}, {"ru-UA", "ru"}, {"ar-EG", "ar"},
        // Case does not matter past the exact codes.
        {"DE", "de"}, {"Fr-ca", "fr"}, {"AR-eg", "ar"},
        // Chinese: simplified unless a traditional script or region is named.
        {"zh", "zh-Hans"}, {"zh-CN", "zh-Hans"}, {"zh-SG", "zh-Hans"}, {"zh-hans", "zh-Hans"},
        {"zh-Hans-CN", "zh-Hans"}, {"ZH-HANS", "zh-Hans"},
        {"zh-Hant", "en"}, {"zh-Hant-TW", "en"}, {"zh-TW", "en"}, {"zh-HK", "en"},
        {"zh-MO", "en"}, {"zh-Hans-TW", "en"},
        // "zh" must be the whole first part.
        {"zha", "en"}, {"zh_CN", "en"},
        // An underscore is not a separator: only the final fallback gives English.
        {"EN_us", "en"}, {"de_DE", "en"}, {"fr_FR", "en"},
        // Unknown languages and no language at all.
        {"pt", "en"}, {"pt-BR", "en"}, {"ja-JP", "en"}, {"", "en"}, {"-", "en"}, {"e", "en"},
        {"deu", "en"}, {"d", "en"},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so this trace is what ties a failure to
        // its row.
        SCOPED_TRACE(c.os);
        EXPECT_EQ(os_to_supported(c.os), c.expected);
    }
}

// The first non-empty variable in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG decides. A value
// of C still counts as a decision: LC_ALL=C yields an empty name although LANG holds German.
// LANGUAGE is a colon-separated list of which only the first entry matters, so ":ru" passes the
// choice on to LANG instead of trying "ru". From "de_DE.UTF-8@euro" the encoding and modifier are
// dropped and the underscore becomes a hyphen.
TEST(PreferredLocale, ReadsThePosixVariablesInTheirPrecedence) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing set", {}, ""},
        {"LANG with encoding and modifier", {{"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
        {"modifier without encoding", {{"LANG", "sr_RS@latin"}}, "sr-RS"},
        {"language only", {{"LANG", "fr"}}, "fr"},
        {"Chinese, simplified region", {{"LANG", "zh_CN.GB18030"}}, "zh-CN"},
        {"Chinese, traditional region", {{"LANG", "zh_TW.Big5"}}, "zh-TW"},
        {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, "fr-FR"},
        {"LC_ALL over LC_MESSAGES",
         {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "nl_NL.UTF-8"}}, "nl-NL"},
        {"LANGUAGE first entry wins",
         {{"LANGUAGE", "ru_RU:de_DE:en"}, {"LC_ALL", "nl_NL.UTF-8"}}, "ru-RU"},
        {"LANGUAGE single entry", {{"LANGUAGE", "es"}, {"LANG", "de_DE.UTF-8"}}, "es"},
        {"empty LANGUAGE is unset", {{"LANGUAGE", ""}, {"LANG", "ar_EG.UTF-8"}}, "ar-EG"},
        {"empty first LANGUAGE entry", {{"LANGUAGE", ":ru"}, {"LANG", "ar_EG.UTF-8"}}, "ar-EG"},
        {"empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "es_ES.UTF-8"}}, "es-ES"},
        {"C names no language", {{"LANG", "C"}}, ""},
        {"C.UTF-8 names no language", {{"LANG", "C.UTF-8"}}, ""},
        {"POSIX names no language", {{"LANG", "POSIX"}}, ""},
        {"LC_ALL=C is not overridden by LANG", {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, ""},
        {"LANGUAGE over LANG=C.UTF-8", {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Null stands for an unset variable, while a variable set to nothing gives an empty
        // string; the cases expect both to be passed over. The returned pointer refers to a string
        // inside c.env, which outlives the call.
        const auto lookup = [&](const char* var) -> const char* {
            const auto it = c.env.find(var);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(preferred_locale_from_env(lookup), c.expected);
    }
}

// Names with an underscore work here because the first step has already replaced it: "de_AT"
// becomes "de-AT" and then "de", whereas os_to_supported alone would answer "en" for it.
TEST(PreferredLocale, PosixNamesMapToTheCatalogEndToEnd) {
    struct Case {
        const char* posix;
        const char* expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8@euro", "de"}, {"de_AT", "de"}, {"EN_us.utf8", "en"}, {"zh_CN.UTF-8", "zh-Hans"},
        {"zh_SG", "zh-Hans"}, {"zh_TW.UTF-8", "en"}, {"zh_HK.Big5-HKSCS", "en"}, {"pt_BR.UTF-8", "en"},
        {"ar_EG.UTF-8", "ar"}, {"C", "en"}, {"POSIX", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posix);
        const auto lookup = [&](const char* var) -> const char* {
            // Wrapping the literal in std::string compares the characters; two plain char pointers
            // would be compared by address.
            return var == std::string("LANG") ? c.posix : nullptr;
        };
        EXPECT_EQ(os_to_supported(preferred_locale_from_env(lookup)), c.expected);
    }
}

// A setting is not reduced to its language the way a system name is. With "de-AT" set on an
// "nl-NL" system the result is "nl", not "de", because the rejected setting is dropped whole and
// the system name takes over. An empty setting behaves like an absent one.
TEST(ChooseLocale, SettingWinsOnlyWhenItIsACatalogLocaleExactly) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        const char* os;
        const char* expected;
    };
    const Case cases[] = {
        {"no setting", std::nullopt, "fr-CA", "fr"},
        {"no setting, no system language", std::nullopt, "", "en"},
        {"setting over system", "ru", "fr-CA", "ru"},
        {"zh-Hans as is", "zh-Hans", "de-DE", "zh-Hans"},
        {"zh-hans is not a code", "zh-hans", "de-DE", "de"},
        {"region variant is not a code", "de-AT", "nl-NL", "nl"},
        {"unsupported setting", "pt", "ar-EG", "ar"},
        {"empty setting", "", "es", "es"},
        {"unsupported everywhere", "pt", "zh-TW", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_locale(c.setting, c.os), c.expected);
    }
}

}  // namespace
}  // namespace kestrova::startup::locale

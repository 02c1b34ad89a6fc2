/*
 * Pins down the translation tables and the lookup built on them. The table tests read a locale
 * through keys_of, which does not fall back, and try_translate, which does, and hold every
 * supported locale to the English keys. The later tests move on to translate, which takes the
 * process-wide locale set by set_locale and fills in placeholders. That locale is shared state, so
 * the tests that change it use the CatalogTest fixture to put the old value back, and the check of
 * the initial locale depends on this. The final test races readers of the locale against a writer.
 */
#include "core/i18n/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/utils/utf8.h"

namespace kestrova::i18n {
namespace {

// Restores the process-wide locale whatever a test does to it.
class CatalogTest : public ::testing::Test {
  protected:
    // The fixture saves the locale but selects none, so a test that depends on a particular
    // language has to call set_locale itself.
    void SetUp() override { saved_ = current_locale(); }
    void TearDown() override { set_locale(saved_); }

  private:
    // An owned copy, so the saved code stays intact while the test body replaces the current
    // locale.
    std::string saved_;
};

// Collects the placeholder names of a text so that two translations can be compared. A multiset
// ignores order, since a language may rearrange the sentence, but keeps repeats: "%{n} %{n}" gives
// {n, n} and does not equal "%{n}".
std::multiset<std::string> placeholders(std::string_view text) {
    std::multiset<std::string> names;
    // The search resumes just behind the "%{", not behind the closing brace, so an opening nested
    // in a broken one is found too. In "%{a%{n}" the first pass takes "a%{n" (offsets 2 to 5) and
    // the second, starting at offset 3, takes "n".
    for (size_t i = text.find("%{"); i != std::string_view::npos; i = text.find("%{", i + 2)) {
        const size_t close = text.find('}', i + 2);
        // An unclosed placeholder contributes the whole rest of the text, including its "%{". A
        // translation that lost a brace, such as "%{n items", thus yields "%{n items" where
        // English yields "n", and the comparison fails.
        names.insert(close == std::string_view::npos
                         ? std::string(text.substr(i))
                         : std::string(text.substr(i + 2, close - i - 2)));
    }
    return names;
}

// The keys the pages look up; a key missing or misspelt here would show literally in the UI.
constexpr std::string_view kKeys[] = {
    "app.name",
    "common.back",
    "common.cancel",
    "common.clear",
    "common.close",
    "common.dismiss",
    "common.file",
    "common.folder",
    "common.preview",
    "common.reveal",
    "common.show_in_explorer",
    "disk_picker.add_target",
    "disk_picker.browse_path",
    "disk_picker.choose_folder",
    "disk_picker.not_in_build",
    "disk_picker.prompt",
    "fda.grant",
    "fda.not_granted",
    "fda.open_settings",
    "fda.skipped_hint",
    "folders.delete_all",
    "folders.drag_hint",
    "folders.header",
    "folders_tree.more",
    "folders_tree.removed",
    "legend.video",
    "legend.audio",
    "legend.images",
    "legend.documents",
    "legend.code",
    "legend.archives",
    "legend.other",
    "modal.about.tagline",
    "modal.delete.move_trash",
    "modal.delete.permanent",
    "modal.delete.remove_choice",
    "modal.delete.remove_q_many",
    "modal.delete.remove_q_one",
    "modal.disconnect.action",
    "nav.disks",
    "notice.dup.body",
    "notice.dup.settings_hint",
    "notice.dup.title",
    "notice.reclaim.body",
    "notice.reclaim.settings_hint",
    "notice.reclaim.title",
    "notice.trash.failed_many",
    "notice.trash.failed_one",
    "notice.trash.moved",
    "panel.cloud_zero_hint",
    "panel.current_file",
    "panel.duplicates",
    "panel.ext_file",
    "panel.finding_reclaimable",
    "panel.no_duplicates",
    "panel.nothing_selected",
    "panel.queue",
    "panel.queue_dupes",
    "panel.readonly_selection",
    "panel.reclaimable",
    "panel.selection",
    "panel.share_of",
    "panel.stat.files",
    "panel.stat.folders",
    "panel.stat.kind",
    "panel.stat.pct",
    "panel.stat.size",
    "scan.bytes_scanned",
    "scan.items_fetched",
    "scan.no_data",
    "scan.scanning",
    "settings.add_folder",
    "settings.back",
    "settings.cache.compilation_desc",
    "settings.cache.compilation_patterns_intro",
    "settings.cache.compilation_patterns_title",
    "settings.cache.compilation_title",
    "settings.cache.package_desc",
    "settings.cache.package_patterns_intro",
    "settings.cache.package_patterns_title",
    "settings.cache.package_title",
    "settings.access_sandboxed",
    "settings.access_title",
    "settings.access_unconfined",
    "settings.color_by_kind",
    "settings.color_by_size",
    "settings.dedup_hint",
    "settings.defender_exclude",
    "settings.defender_hint",
    "settings.defender_status_active",
    "settings.defender_status_checking",
    "settings.defender_status_excluded",
    "settings.details",
    "settings.ecosystems_hint",
    "settings.fast_ntfs.active_admin",
    "settings.fast_ntfs.desc_admin",
    "settings.fast_ntfs.desc_no_helper",
    "settings.fast_ntfs.desc_toggle",
    "settings.fast_ntfs.off_standard",
    "settings.fast_ntfs.on_session",
    "settings.fast_ntfs.run_as_admin",
    "settings.fast_ntfs.title",
    "settings.fda_title",
    "settings.ignore_smaller_than",
    "settings.ignored_folders",
    "settings.ignored_folders_hint",
    "settings.ignored_types",
    "settings.language",
    "settings.light_mode",
    "settings.open_settings_arrow",
    "settings.reset_defaults",
    "settings.section_appearance",
    "settings.section_build_cache",
    "settings.section_duplicates",
    "settings.section_performance",
    "settings.section_privacy",
    "settings.skip_hidden",
    "settings.skip_hidden_hint",
    "settings.title",
    "time.hours_ago",
    "time.minutes_ago",
    "time.seconds_ago",
    "toolbar.find_duplicates",
    "toolbar.rescan",
    "toolbar.scan",
    "volumes.click_hint",
    "volumes.free",
    "volumes.header",
    "volumes.readonly_sub",
    "volumes.used",
    "menu.about",
    "menu.settings",
    "menu.open_scan",
    "menu.check_updates",
    "menu.quit",
    "menu.file",
    "menu.open_folder",
    "menu.view",
    "menu.toggle_theme",
    "menu.size_on_disk",
    "menu.colour",
    "menu.more_rings",
    "menu.fewer_rings",
    "menu.go",
    "menu.up_one_folder",
    "main.no_folder",
    "main.snapshot_no_files",
    "main.error",
    "main.hint_root",
    "main.hint_inner",
    "main.dedup_deep",
    "status.last_scan",
    "status.never",
    "status.opened_from",
    "status.scanned",
    "status.dirs_skipped",
    "status.stopped",
    "size_basis.on_disk",
    "size_basis.apparent",
    "watch.missed",
    "watch.refreshing",
    "watch.root_gone",
    "watch.root_back",
    "access.banner_title",
    "access.banner_hint",
    "access.banner_open",
    "open_scan.opening",
    "volumes.custom_path",
    "queue.more",
    "queue.deleting",
    "queue.count",
    "notice.reclaimed",
    "notice.delete_failed_one",
    "notice.delete_failed_many",
    "notice.cloud_failed_one",
    "notice.cloud_failed_many",
    "modal.about.version",
    "modal.about.local_title",
    "modal.about.local_desc",
    "modal.about.cloud_title",
    "modal.about.cloud_desc",
    "modal.about.dupes_title",
    "modal.about.dupes_desc",
    "disk_picker.add_target_prompt",
    "disk_picker.connect",
    "disk_picker.connecting",
    "modal.disconnect.title",
    "modal.disconnect.body",
    "modal.account.view_online",
    "modal.delete.more",
    "panel.read_before_deleting",
    "panel.reclaim_summary",
    "panel.copies",
    "settings.chart_colours",
    "settings.chart_rings",
    "settings.sizes",
    "settings.sizes_desc",
    "settings.min_size_off",
    "settings.ecosystem.steam",
    "settings.ecosystem.generic",
    "preview.cannot_open",
    "preview.not_image",
    "preview.cannot_show",
    "open_scan.title",
    "open_scan.filter_scans",
    "open_scan.filter_all",
    "updater.title",
    "updater.running",
    "updater.package_manager",
    "updater.up_to_date",
    "updater.available",
    "updater.open_release",
    "updater.failed",
    "cloud.connecting",
    "cloud.fetching",
    "cloud.building",
    "error.sign_in_timed_out",
    "error.icloud_not_found",
    "error.no_randomness",
    "error.no_refresh_token",
    "error.sign_in_invalid",
    "error.sign_in_ended",
    "error.scan_ended",
    "error.cloud_scan_ended",
    "updater.err.no_library",
    "updater.err.not_https",
    "updater.err.prepare",
    "updater.err.too_large",
    "updater.err.cancelled",
    "updater.err.timeout",
    "updater.err.unreachable",
    "updater.err.status",
    "error.preview_failed",
    "error.preview_ended",
    "error.preview_too_large",
    "error.outside_icloud",
    "error.deletion_stopped",
    "cache_label.node_js_packages",
    "cache_label.yarn_cache",
    "cache_label.pnpm_store",
    "cache_label.next_js_build_cache",
    "cache_label.turborepo_cache",
    "cache_label.nuxt_js_build",
    "cache_label.sveltekit_build",
    "cache_label.rust_build_artifacts",
    "cache_label.cargo_registry_cache",
    "cache_label.python_bytecode_cache",
    "cache_label.python_virtual_env",
    "cache_label.tox_test_environments",
    "cache_label.mypy_type_cache",
    "cache_label.ruff_lint_cache",
    "cache_label.gradle_caches_wrapper",
    "cache_label.maven_local_repository",
    "cache_label.ivy_sbt_repository",
    "cache_label.sbt_boot_directory",
    "cache_label.kotlin_daemon_cache",
    "cache_label.xcode_build_artifacts",
    "cache_label.ios_watchos_simulators",
    "cache_label.ios_device_symbols",
    "cache_label.watchos_device_symbols",
    "cache_label.cocoapods_dependencies",
    "cache_label.net_nuget_packages",
    "cache_label.go_module_cache",
    "cache_label.bundler_gem_cache",
    "cache_label.flutter_pub_package_cache",
    "cache_label.dart_tool_build_cache",
    "cache_label.flutter_sdk_version_cache",
    "cache_label.flutter_generated_platform_glue",
    "cache_label.flutter_tool_artifacts",
    "cache_label.flutter_project_build_output",
    "cache_label.docker_image_layers",
    "cache_label.terraform_provider_cache",
    "cache_label.blender_simulation_cache",
    "cache_label.blender_fluid_simulation",
    "cache_label.blender_smoke_simulation",
    "cache_label.blender_cloth_simulation",
    "cache_label.blender_system_cache",
    "cache_label.maya_swatch_cache",
    "cache_label.cinema_4d_cache",
    "cache_label.unreal_engine_asset_cache",
    "cache_label.godot_project_cache",
    "cache_label.godot_3_import_cache",
    "cache_label.hugging_face_model_cache",
    "cache_label.pytorch_hub_cache",
    "cache_label.jupyter_checkpoint_files",
    "cache_label.davinci_resolve_clip_cache",
    "cache_label.davinci_resolve_transcode",
    "cache_label.premiere_pro_video_previews",
    "cache_label.after_effects_disk_cache",
    "cache_label.steam_shader_cache",
    "cache_label.generic_cache_dir",
    "cache_label.maven_build_output",
    "cache_label.npm_cache",
    "cache_label.yarn_classic_cache",
    "cache_label.node_gyp_header_cache",
    "cache_label.pip_download_cache",
    "cache_label.poetry_cache",
    "cache_label.uv_package_cache",
    "cache_label.go_build_cache",
    "cache_label.cargo_git_checkouts",
    "cache_label.ccache_compiler_cache",
    // Scan progress and Cancel.
    "scan.cancel",
    "scan.show_scanned",
    "scan.stopping",
    "scan.entries_counted",
    "scan.left_under_minute",
    "scan.left_minutes",
    "scan.left_hours",
    "status.partial_scan",
    "first_start.title",
    "first_start.prompt",
    "first_start.scan_home",
    // Remote folders.
    "remote.add_menu",
    "remote.title",
    "remote.hint",
    "remote.host",
    "remote.host_placeholder",
    "remote.path",
    "remote.recent",
    "remote.scan",
    "remote.connecting",
    "remote.receiving",
    "remote.status",
    "remote.key_hint",
    "remote.card_remove",
    "a11y.add_target",
    "a11y.chart",
    "a11y.chart_folder",
    "a11y.ignored_remove",
    "a11y.other",
    "a11y.outline",
    "a11y.queue",
    "a11y.queue_menu",
    "a11y.queue_remove",
    "a11y.ring_fewer",
    "a11y.ring_more",
    "a11y.segment",
    "a11y.theme_to_dark",
    "a11y.theme_to_light",
    // The scan history and the comparison mode.
    "compare.menu",
    "compare.a_file",
    "compare.none",
    "compare.leave",
    "compare.days_ago",
    "compare.one_day_ago",
    "compare.what_changed",
    "compare.total",
    "compare.grew_most",
    "compare.shrank_most",
    "compare.new_entries",
    "compare.removed_entries",
    "compare.new",
    "compare.legend_grown",
    "compare.legend_shrunk",
    "compare.legend_new",
    "compare.legend_unchanged",
    "compare.sort_by_change",
    "compare.sort_by_size",
    "compare.loading",
    "compare.nothing",
    "compare.choose_file",
    "settings.section_history",
    "settings.history",
    "settings.history_hint",
    "settings.clear_history",
    "panel.stat.modified",
    "panel.age.today",
    "panel.age.day",
    "panel.age.days",
    "panel.age.month",
    "panel.age.months",
    "panel.age.year",
    "panel.age.years",
    "panel.age.with_date",
    "settings.color_by_age",
    "legend.age.month",
    "legend.age.year",
    "legend.age.three_years",
    "legend.age.older",
    "legend.age.unknown",
    "panel.ages",
    "panel.ages.year_row",
    "panel.ages.unknown",
    "panel.ages.year_row_one",
};

// Comparing vectors makes the order part of the contract as well as the set of codes: adding,
// dropping or moving a locale requires the same change here.
TEST(CatalogTableTest, SupportedLocalesInMatchingOrder) {
    const std::vector<std::string_view> expected = {"en", "es", "de",      "fr",
                                                    "nl", "ru", "zh-Hans", "ar"};
    EXPECT_EQ(supported_locales(), expected);
}

// Ties the English table to kKeys in both directions: a key in the table but not in the list fails
// just like one in the list but not in the table. A new text therefore needs an entry in both.
TEST(CatalogTableTest, EnglishHoldsExactlyThePageKeys) {
    const auto en = keys_of("en");
    const std::set<std::string_view> have(en.begin(), en.end());
    const std::set<std::string_view> want(std::begin(kKeys), std::end(kKeys));
    EXPECT_EQ(have, want);
    // The set has already collapsed repeats, so the equality above cannot notice them. A table
    // with the same key twice shows up here as a set one smaller than the key list.
    EXPECT_EQ(have.size(), en.size()) << "duplicate key in the English table";
}

// Every locale defines every English key once, with a non-empty valid UTF-8 text carrying
// the same placeholders as English.
TEST(CatalogTableTest, EveryLocaleMatchesEnglish) {
    const auto en_keys = keys_of("en");
    const std::set<std::string_view> en_set(en_keys.begin(), en_keys.end());
    // English is in this list too. Its comparison with itself is trivial, but the checks for
    // duplicates, empty texts and valid UTF-8 still apply to it.
    for (const std::string_view locale : supported_locales()) {
        SCOPED_TRACE(std::string(locale));
        const auto keys = keys_of(locale);
        const std::set<std::string_view> set(keys.begin(), keys.end());
        EXPECT_EQ(set.size(), keys.size()) << "duplicate key";
        // Missing keys are looked for in the locale's own key list because try_translate would
        // hide them: it falls back to English and returns a text even when the locale has none.
        for (const auto key : en_set) {
            EXPECT_TRUE(set.count(key)) << "missing " << key;
        }
        // The opposite direction: a key left behind in a translation after its removal or renaming
        // in English is reported here.
        for (const auto key : set) {
            EXPECT_TRUE(en_set.count(key)) << "not in English: " << key;
        }
        for (const auto key : keys) {
            SCOPED_TRACE(std::string(key));
            const auto text = try_translate(locale, key);
            // Fatal, unlike the checks around it, because the value is dereferenced next. A
            // failure ends the whole test, so the remaining keys and locales go unchecked in that
            // run.
            ASSERT_TRUE(text.has_value());
            EXPECT_FALSE(text->empty());
            EXPECT_TRUE(utils::is_valid_utf8(*text));
            // A key that exists in this locale but not in English has no English text to compare
            // with, so the assertion below stops the test there, after the loop above has already
            // named the key.
            const auto en_text = try_translate("en", key);
            ASSERT_TRUE(en_text.has_value());
            // Names must agree exactly, counts included. A translated or misspelt name would match
            // no argument passed by the caller and would appear on screen as a raw "%{...}".
            EXPECT_EQ(placeholders(*text), placeholders(*en_text)) << *text;
        }
    }
}

TEST(CatalogTableTest, ProductNameIsNeverTranslated) {
    for (const std::string_view locale : supported_locales()) {
        // A locale lacking this key would pass as well, since the lookup falls back to English.
        // EveryLocaleMatchesEnglish is what catches a missing entry.
        EXPECT_EQ(try_translate(locale, "app.name"), "Kestrova") << locale;
    }
}

// keys_of matches the code exactly. "de-CH" has no table of its own and gives an empty list,
// although try_translate resolves the same code to German.
TEST(CatalogTableTest, KeysOfUnknownLocaleIsEmpty) {
    EXPECT_TRUE(keys_of("de-CH").empty());
    EXPECT_TRUE(keys_of("").empty());
}

TEST(TryTranslateTest, FallsBackFromRegionToBaseToEnglish) {
    struct Case {
        std::string_view locale;
        std::string_view expected;
    };
    // Expected path: the full code first, then shorter ones with "-" parts removed from the end,
    // then English. "de-Latn-CH" gets down to "de", while "zh-Hant" gets down to "zh", finds
    // nothing and ends at English without crossing over to "zh-Hans". A code with nothing usable
    // in it, such as "" or "-", also ends at English.
    const Case cases[] = {
        {"de", "Abbrechen"},   {"de-CH", "Abbrechen"}, {"de-Latn-CH", "Abbrechen"},  // several cuts
        {"zh-Hans", "取消"},    // exact, before any cutting
        {"zh-Hant", "Cancel"},  // "zh" is not in the catalog
        {"en-GB", "Cancel"},   {"ar", "إلغاء"},        {"pt-BR", "Cancel"},
        {"DE", "Cancel"},     // codes compare exactly
        {"de_DE", "Cancel"},  // only "-" separates
        {"", "Cancel"},        {"-", "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale));
        // The optional is compared directly with the text, so an empty result counts as a mismatch
        // and needs no separate check.
        EXPECT_EQ(try_translate(c.locale, "common.cancel"), c.expected);
    }
}

// English is the last stop, so a key absent there gives nullopt from any starting point, with or
// without a region to cut. An empty key is treated like other unknown keys. translate, in
// contrast, turns this case into visible text.
TEST(TryTranslateTest, UnknownKeyIsNone) {
    EXPECT_EQ(try_translate("en", "panel.unknown_key"), std::nullopt);
    EXPECT_EQ(try_translate("de-CH", "panel.unknown_key"), std::nullopt);
    EXPECT_EQ(try_translate("en", ""), std::nullopt);
}

// Every other test restores what it changes, so this holds in any order.
TEST(CurrentLocaleTest, EnglishUntilSet) { EXPECT_EQ(current_locale(), "en"); }

TEST_F(CatalogTest, SetLocaleKeepsAnyText) {
    set_locale("de-CH");
    // The code reads back as given, not shortened to "de": the fallback belongs to the lookup and
    // leaves the stored locale unchanged.
    EXPECT_EQ(current_locale(), "de-CH");
    set_locale("not a locale");
    EXPECT_EQ(current_locale(), "not a locale");
    // An unusable locale is accepted when set and shows its effect only here, where the lookup
    // ends at the English text.
    EXPECT_EQ(translate("common.cancel"), "Cancel");
}

// Same fallback as try_translate, but starting from the stored locale: a region cut to its base,
// an exact match, and a region whose base is English.
TEST_F(CatalogTest, TranslateUsesCurrentLocaleWithFallback) {
    set_locale("de-CH");
    EXPECT_EQ(translate("scan.no_data"), "Keine Scandaten");
    set_locale("zh-Hans");
    EXPECT_EQ(translate("scan.no_data"), "没有扫描数据");
    set_locale("en-GB");
    EXPECT_EQ(translate("scan.no_data"), "No scan data");
}

TEST_F(CatalogTest, UnknownKeyIsShownLiterally) {
    set_locale("fr");
    EXPECT_EQ(translate("panel.unknown_key"), "panel.unknown_key");
    // The key standing in for the missing text still goes through substitution, so its "%{n}"
    // becomes 3. MalformedPlaceholdersStayAsWritten builds on this to feed in templates of its
    // own.
    EXPECT_EQ(translate("panel.unknown_%{n}", {{"n", "3"}}), "panel.unknown_3");
}

TEST_F(CatalogTest, ArabicItemsFetched) {
    set_locale("ar");
    // The count is isolated so that it keeps its place in the right-to-left sentence.
    EXPECT_EQ(translate("scan.items_fetched", {{"n", "3"}}), "\u20683\u2069 عنصر");
}

TEST_F(CatalogTest, PlaceholderSubstitution) {
    set_locale("en");
    struct Case {
        std::string_view key;
        // An initializer_list does not own its elements. They live as long as the cases array that
        // is initialized with them, so a Case must not be copied to somewhere that outlives the
        // array.
        std::initializer_list<std::pair<std::string_view, std::string_view>> args;
        std::string_view expected;
    };
    // A missing argument and an empty one differ: without "n" the placeholder stays in the text,
    // while an empty "n" replaces it and leaves " items". Surplus arguments are ignored, as "n" is
    // for panel.share_of. Values go in as passed, so "1,5 GB" keeps its comma.
    const Case cases[] = {
        {"scan.items_fetched", {{"n", "1.5K"}}, "1.5K items"},
        {"scan.items_fetched", {}, "%{n} items"},                 // missing argument
        {"scan.items_fetched", {{"size", "1 B"}}, "%{n} items"},  // other names only
        {"scan.items_fetched", {{"n", "%{n}"}}, "%{n} items"},    // values are not rescanned
        {"scan.items_fetched", {{"n", ""}}, " items"},
        {"panel.share_of", {{"name", "Music"}, {"n", "9"}}, "Share of Music"},
        {"volumes.free", {{"size", "1,5 GB"}}, "1,5 GB free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        EXPECT_EQ(translate(c.key, c.args), c.expected);
    }
}

// In Arabic a value keeps its own order inside the sentence: each inserted value is a first-
// strong isolate and a lone value or path a left-to-right isolate, so "180.5 GB" can never show
// as "GB 180.5" nor "/tmp/x" as "tmp/x/". Left-to-right locales get the bare text.
TEST_F(CatalogTest, ValuesAreIsolatedOnlyInRightToLeftText) {
    // Invisible Unicode controls: U+2066 opens a left-to-right isolate, U+2068 one whose direction
    // comes from its first strong character, and U+2069 closes either. Each opening needs its
    // closing mark, or the isolate runs on to the end of the paragraph.
    const std::string lri = "\u2066", fsi = "\u2068", pdi = "\u2069";
    struct Case {
        const char* locale;
        bool rtl;
    };
    // "ar-EG" has no table of its own, so it shows that the direction follows the language a
    // regional code falls back to, not just an exact "ar".
    for (const Case c : {Case{"ar", true}, Case{"ar-EG", true}, Case{"en", false},
                         Case{"zh-Hans", false}, Case{"de", false}}) {
        SCOPED_TRACE(c.locale);
        set_locale(c.locale);
        EXPECT_EQ(right_to_left(), c.rtl);
        // The size is passed bare because translate adds the isolate itself. bidi_value and
        // bidi_path are for strings shown on their own, outside a translated sentence.
        const std::string used = translate("volumes.used", {{"size", "180.5 GB"}});
        const std::string value = bidi_value("180.5 GB");
        // A folder named in Arabic inside the path must not turn its neighbours around.
        const std::string path = bidi_path("/home/مستندات/x");
        if (c.rtl) {
            EXPECT_EQ(used, "مستخدم: " + fsi + "180.5 GB" + pdi);
            EXPECT_EQ(value, lri + "180.5 GB" + pdi);
            // With a first-strong isolate, a path whose first letter is Arabic would be laid out
            // right to left. The fixed left-to-right isolate keeps the order of the separators
            // whatever the folder names are.
            EXPECT_EQ(path, lri + "/home/مستندات/x" + pdi);
        } else {
            // The sentence around the value differs between these languages, so two properties are
            // checked instead of the full text: no isolate was opened, and the value is present
            // unbroken.
            EXPECT_EQ(used.find(fsi), std::string::npos);
            EXPECT_NE(used.find("180.5 GB"), std::string::npos);
            EXPECT_EQ(value, "180.5 GB");
            EXPECT_EQ(path, "/home/مستندات/x");
        }
    }
}

// No locale is set here. The expected texts hold the bare value, so the test relies on starting in
// a left-to-right locale, which the restoring fixture provides.
TEST_F(CatalogTest, MalformedPlaceholdersStayAsWritten) {
    // Keys double as templates when unknown, which gives direct control over the text.
    struct Case {
        std::string_view tmpl;
        std::string_view expected;
    };
    // In "x.%{a%{n}" the first "%{" runs to the brace as the name "a%{n", which has no argument.
    // It is kept as text and scanning goes on right behind it, where "%{n}" becomes 7. In
    // "x.%%{n}}" the first "%" and the last "}" belong to no placeholder and stay, giving "x.%7}".
    const Case cases[] = {
        {"x.%{n", "x.%{n"},       // unclosed
        {"x.%{}", "x.%{}"},       // empty name
        {"x.%{a%{n}", "x.%{a7"},  // rescan after a dead "%{"
        {"x.%{n}%{n}", "x.77"},   // repeated
        {"x.%%{n}}", "x.%7}"},   {"x.%{", "x.%{"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tmpl));
        EXPECT_EQ(translate(c.tmpl, {{"n", "7"}}), c.expected);
    }
}

TEST_F(CatalogTest, LocaleReadsAreWholeWhileAnotherThreadSetsIt) {
    const std::string a = "zh-Hans";
    // The two values differ greatly in length and share no content, so a read that mixed them
    // would equal neither.
    const std::string b(200, 'x');  // long enough to live on the heap
    std::atomic<bool> stop{false};
    // Readers count mismatches and the main thread asserts once at the end, which keeps a failure
    // inside the loop from being reported thousands of times.
    std::atomic<int> bad{0};
    // Has to come before the readers start. Otherwise their first reads could return the locale
    // the test began with, which is neither a nor b and would count as bad.
    set_locale(a);
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        // The lambda captures the locals by reference, so both threads must be joined before this
        // function returns.
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string seen = current_locale();
                // The readers cannot know which value is current, so either one is accepted and
                // anything else is a torn read. The translate call after it puts a lookup in the
                // same race; its result depends on the timing and is not checked.
                if (seen != a && seen != b) bad.fetch_add(1);
                (void)translate("common.cancel");
            }
        });
    }
    // Even steps store the long value and odd ones the short one, so each call really changes the
    // locale. The last step, 19999, leaves it at a.
    for (int i = 0; i < 20000; ++i) set_locale(i % 2 ? a : b);
    // Must precede the joins: the readers loop until they see this flag, and joining first would
    // wait forever.
    stop = true;
    for (auto& r : readers) r.join();
    // Read after the joins, when no reader can still add to the count.
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kestrova::i18n

/*
 * Checks the rules for reading, writing and changing the stored settings, from text in memory up
 * to real files on disk. The parser tests feed JSON text to parse_settings and compare the result
 * with a full expected record or with nothing, and the serializer tests compare exact bytes and
 * then read them back. The SettingsFiles fixture gives each of its tests a fresh temporary root,
 * and those tests follow one path: change a live AppSettings through a mutation, let it save, then
 * load the folder again and compare. Several tests first put bytes of their own in the file, so
 * that a write that should not happen shows up. The last tests cover the remote target list and
 * the colouring by age, two settings that reach the file only when in use.
 */
#include "core/models/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace kestrova::models::settings {
namespace {

namespace fs = std::filesystem;

// The four keys a file must hold, with their default values.
const std::string REQUIRED =
    R"("disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true, "ring_depth": 6)";

// Adds only the outer braces, so the caller supplies the commas between members. Extra members are
// therefore appended to REQUIRED as text starting with ", ".
std::string object(const std::string& members) { return "{" + members + "}"; }

// Starts from a default record and applies the change to it, so an expected value names only the
// fields that differ. For example, with(...) setting ring_depth to 3 also demands that the other
// compared fields kept their defaults.
AppSettings with(const std::function<void(AppSettings&)>& change) {
    AppSettings s;
    change(s);
    return s;
}

class SettingsFiles : public ::testing::Test {
  protected:
    // mkdtemp overwrites the X characters in place, which is why the pattern is a mutable string
    // and is read back afterwards as the real path. Only root_ exists when a test starts, so a
    // test that writes a file by hand must create dir_ first.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrova-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dir_ = (root_ / "support").string();
    }
    // Cleanup goes through an error_code so that a failure here does not throw out of the fixture.
    // Owner rights are added back to the root first, because a folder without them could not be
    // emptied.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    // Worked out from dir_ on each call, so a test that points dir_ elsewhere gets the matching
    // path without further steps.
    std::string file() const { return settings_path(dir_); }

    // Binary mode keeps the bytes as they are, which the exact comparisons rely on. A file that
    // cannot be opened yields empty text, not an error.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Replaces the whole content but creates no folders. If the parent folder is absent the stream
    // fails without a report, so callers create it beforehand.
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Names in a folder, to see that no temporary file was left behind.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        // This iterator throws when the folder does not exist, so a call to names_in also proves
        // that the folder was created.
        for (const auto& e : fs::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
        }
        // Directory order is unspecified, so the names are sorted to make comparison with a fixed
        // list reliable.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    std::string dir_;  // the application-support folder of the test, not created yet
};

// The exact text expected for a default record: two-space indentation, this key order, an empty
// list on one line, and no newline after the last brace. An absent language is written as null,
// while window_size, remote_targets and color_mode_by_age do not appear at all in their default
// state. A new key that is always written has to be added here too.
const char* const DEFAULT_FILE = R"({
  "disabled_ecosystems": [],
  "light_mode": false,
  "color_mode_by_size": true,
  "ring_depth": 6,
  "dedup_ignored_folders": [
    ".Trash",
    ".Trash-*",
    "lost+found",
    "/proc",
    "/sys"
  ],
  "dedup_ignored_exts": [
    "so"
  ],
  "dedup_min_file_size": 1048576,
  "dedup_skip_hidden": true,
  "language": null,
  "size_on_disk": false,
  "history": true
})";

TEST(SettingsParse, AcceptsAndRejectsPerRule) {
    // One row of the table: a label for failure output, the input text and the outcome. A new
    // parsing rule normally needs only another row.
    struct Case {
        const char* why;
        // A std::string and not a C string, because some rows contain NUL bytes. Those rows pass
        // an explicit length, as in std::string("\0 x", 3), since a plain literal would end at its
        // first NUL.
        std::string text;
        std::optional<AppSettings> expected;  // none: rejected
    };
    // A row that expects this record says that the extra input had no effect, for instance that an
    // unknown key was skipped.
    const AppSettings defaults;
    const std::optional<AppSettings> rejected;
    // Integers and other number forms are treated differently. A ring depth of 0 becomes 3 and
    // 100000 becomes 9, yet -1, -0, 6.5, 6.0 and 6e0 reject the whole text, so the written form
    // counts and not just the value. Strictness also depends on place: 1e400 is accepted inside an
    // unknown value but not in a known key, and a repeated key is accepted inside an unknown value
    // but not at the top level, even when that key is unknown.
    const Case cases[] = {
        // Accepted.
        {"only the required keys", object(REQUIRED), defaults},
        {"every key, none default",
         R"({"disabled_ecosystems": ["RS", "JS"], "light_mode": true,
             "color_mode_by_size": false, "ring_depth": 8, "dedup_ignored_folders": ["a", "a"],
             "dedup_ignored_exts": [], "dedup_min_file_size": 0, "dedup_skip_hidden": false,
             "language": "de", "size_on_disk": true, "history": false})",
         with([](AppSettings& s) {
             // The input lists RS before JS. The tags form a set, so their order in the file
             // carries no meaning.
             s.disabled_ecosystems = {"JS", "RS"};
             s.light_mode = true;
             s.color_mode_by_size = false;
             s.ring_depth = 8;
             // Unlike the tags, the folder list keeps its duplicates and its order as given.
             s.dedup_ignored_folders = {"a", "a"};
             // An empty list in the file is a real choice and must not be replaced by the default
             // entries.
             s.dedup_ignored_exts = {};
             s.dedup_min_file_size = 0;
             s.dedup_skip_hidden = false;
             s.language = "de";
             s.size_on_disk = true;
             s.history = false;
         })},
        {"any key order, whitespace around the object",
         " \t\r\n{\"ring_depth\": 4, \"language\": \"fr\", \"color_mode_by_size\": true,\n"
         "\"light_mode\": false, \"disabled_ecosystems\": []}\n \r\t",
         with([](AppSettings& s) {
             // Only these two fields differ from the defaults, although the text lists its keys in
             // another order and has whitespace on both sides.
             s.ring_depth = 4;
             s.language = "fr";
         })},
        {"unknown keys skipped with their values",
         object(REQUIRED + R"(, "theme": {"x": [1, {"y": null}]}, "zz": null, "n": -1.5)"),
         defaults},
        {"numbers too large for a double inside unknown values",
         object(REQUIRED + R"(, "big": 1e400, "x": {"y": [-1e400, 2E+999]}, "s": "1e400")"), defaults},
        {"a key repeated inside an unknown value",
         object(REQUIRED + R"(, "x": {"a": 1, "a": 2, "b": [{"c": 0, "c": 0}]})"), defaults},
        {"known key names repeated inside an unknown value",
         object(R"("x": {"ring_depth": 3, "ring_depth": 4}, )" + REQUIRED), defaults},
        {"language null means absent", object(REQUIRED + R"(, "language": null)"), defaults},
        {"colour by age", object(REQUIRED + R"(, "color_mode_by_age": true)"),
         with([](AppSettings& s) { s.color_mode_by_age = true; })},
        {"colour by age not a boolean", object(REQUIRED + R"(, "color_mode_by_age": 1)"), rejected},
        {"a tag listed twice counts once",
         R"({"disabled_ecosystems": ["JS", "JS"], "light_mode": false,
             "color_mode_by_size": true, "ring_depth": 6})",
         with([](AppSettings& s) { s.disabled_ecosystems = {"JS"}; })},
        {"escapes and non-ASCII text",
         object(REQUIRED + R"(, "dedup_ignored_folders": ["caf\u00e9", "a\"b\\c", "日本"])"),
         with([](AppSettings& s) {
             s.dedup_ignored_folders = {"café", "a\"b\\c", "日本"};
         })},
        {"largest 64-bit minimum size",
         object(REQUIRED + R"(, "dedup_min_file_size": 18446744073709551615)"),
         with([](AppSettings& s) { s.dedup_min_file_size = UINT64_MAX; })},
        {"ring depth below the range is raised to 3",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": 0})",
         with([](AppSettings& s) { s.ring_depth = 3; })},
        {"ring depth above the range is lowered to 9",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": 100000})",
         with([](AppSettings& s) { s.ring_depth = 9; })},

        // Not one JSON object.
        {"empty text", "", rejected},
        {"only whitespace", " \n", rejected},
        {"an array", "[]", rejected},
        {"null", "null", rejected},
        {"truncated", R"({"disabled_ecosystems": [], "light_mode": false,)", rejected},
        {"trailing comma", object(REQUIRED + ","), rejected},
        {"comment", "// settings\n" + object(REQUIRED), rejected},
        {"byte-order mark", "\xEF\xBB\xBF" + object(REQUIRED), rejected},
        {"trailing garbage", object(REQUIRED) + " x", rejected},
        {"a second object", object(REQUIRED) + "{}", rejected},
        {"a trailing comma after the object", object(REQUIRED) + ",", rejected},
        {"NUL after the object", object(REQUIRED) + std::string(1, '\0'), rejected},
        {"garbage behind a NUL", object(REQUIRED) + std::string("\0 x", 3), rejected},
        {"a second object behind a NUL", object(REQUIRED) + std::string("\0", 1) + object(REQUIRED),
         rejected},
        {"NUL before the object", std::string("\0", 1) + object(REQUIRED), rejected},
        {"NUL inside a string",
         object(REQUIRED + ", \"language\": \"d" + std::string("\0", 1) + "e\""), rejected},

        // Missing required keys, even when the rest is valid.
        {"no disabled_ecosystems",
         R"({"light_mode": false, "color_mode_by_size": true, "ring_depth": 6})", rejected},
        {"no light_mode",
         R"({"disabled_ecosystems": [], "color_mode_by_size": true, "ring_depth": 6})", rejected},
        {"no color_mode_by_size",
         R"({"disabled_ecosystems": [], "light_mode": false, "ring_depth": 6})", rejected},
        {"no ring_depth, custom folders",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "dedup_ignored_folders": ["Custom"]})",
         rejected},

        // A key given twice.
        {"required key twice", object(REQUIRED + R"(, "light_mode": false)"), rejected},
        {"optional key twice",
         object(REQUIRED + R"(, "dedup_skip_hidden": true, "dedup_skip_hidden": true)"), rejected},
        {"unknown key twice", object(REQUIRED + R"(, "x": 1, "x": 1)"), rejected},
        {"unknown key twice, each holding an object",
         object(REQUIRED + R"(, "x": {"a": 1}, "x": {"b": 2})"), rejected},

        // Wrong types.
        {"string for a bool", object(REQUIRED + R"(, "dedup_skip_hidden": "true")"), rejected},
        {"number for a bool",
         R"({"disabled_ecosystems": [], "light_mode": 0, "color_mode_by_size": true,
             "ring_depth": 6})",
         rejected},
        {"null for a bool", object(REQUIRED + R"(, "dedup_skip_hidden": null)"), rejected},
        {"a number too large for a known number", object(REQUIRED + R"(, "dedup_min_file_size": 1e400)"),
         rejected},
        {"a number too large in a known list", object(R"("disabled_ecosystems": [1e400], "light_mode": false,
             "color_mode_by_size": true, "ring_depth": 6)"),
         rejected},
        {"a number too large for the language", object(REQUIRED + R"(, "language": -1e400)"), rejected},
        {"negative ring depth",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": -1})",
         rejected},
        {"negative zero ring depth",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": -0})",
         rejected},
        {"fractional ring depth",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": 6.5})",
         rejected},
        {"ring depth written as a float",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": 6.0})",
         rejected},
        {"ring depth with an exponent",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": 6e0})",
         rejected},
        {"ring depth as a string",
         R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
             "ring_depth": "6"})",
         rejected},
        {"null for the tag set",
         R"({"disabled_ecosystems": null, "light_mode": false, "color_mode_by_size": true,
             "ring_depth": 6})",
         rejected},
        {"a number among the tags",
         R"({"disabled_ecosystems": ["JS", 1], "light_mode": false,
             "color_mode_by_size": true, "ring_depth": 6})",
         rejected},
        {"null for a list", object(REQUIRED + R"(, "dedup_ignored_folders": null)"), rejected},
        {"string for a list", object(REQUIRED + R"(, "dedup_ignored_exts": "so")"), rejected},
        {"negative minimum size", object(REQUIRED + R"(, "dedup_min_file_size": -1)"), rejected},
        {"fractional minimum size", object(REQUIRED + R"(, "dedup_min_file_size": 1.5)"), rejected},
        {"minimum size beyond 64 bits",
         object(REQUIRED + R"(, "dedup_min_file_size": 18446744073709551616)"), rejected},
        {"number for the language", object(REQUIRED + R"(, "language": 5)"), rejected},
        {"string for the size basis", object(REQUIRED + R"(, "size_on_disk": "true")"), rejected},
        {"null for the size basis", object(REQUIRED + R"(, "size_on_disk": null)"), rejected},
        {"string for the history switch", object(REQUIRED + R"(, "history": "false")"), rejected},
        {"size basis alone, without a required key",
         R"({"light_mode": false, "color_mode_by_size": true, "ring_depth": 6, "size_on_disk": true})",
         rejected},
        {"list for the language", object(REQUIRED + R"(, "language": ["en"])"), rejected},

        // Not valid UTF-8.
        {"invalid byte in a string", object(REQUIRED + ", \"language\": \"d\xFF\""), rejected},
        {"invalid byte in an unknown key", object(REQUIRED + ", \"\xC3(\": 1"), rejected},
        {"lone surrogate escape", object(REQUIRED + R"(, "language": "\ud800")"), rejected},
    };
    // The trace adds the row's label to a failure, and EXPECT_EQ lets the remaining rows run.
    // Comparing optionals covers both outcomes at once: a rejected row matches only an empty
    // result, and an accepted row needs an equal record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_settings(c.text), c.expected);
    }
}

TEST(SettingsSerialize, DefaultsAreWrittenExactly) {
    EXPECT_EQ(serialize_settings(AppSettings{}), DEFAULT_FILE);
}

TEST(SettingsSerialize, NonDefaultRecordIsWrittenExactly) {
    AppSettings s;
    // Given out of order on purpose. The output must be sorted by bytes, so 3D comes first because
    // digits precede letters, then JS and RS.
    s.disabled_ecosystems = {"RS", "3D", "JS"};
    s.light_mode = true;
    s.color_mode_by_size = false;
    s.ring_depth = 9;
    s.dedup_ignored_folders = {"a\"b\\c\nd\x01", "café", "bad\xFFname", "/home/u/big"};
    s.dedup_ignored_exts = {};
    // The largest value must appear with all its digits. Passing it through a double would round
    // it.
    s.dedup_min_file_size = UINT64_MAX;
    s.dedup_skip_hidden = false;
    s.language = "zh-Hans";
    s.size_on_disk = true;
    s.history = false;
    const std::string expected =
        "{\n"
        "  \"disabled_ecosystems\": [\n"
        "    \"3D\",\n"
        "    \"JS\",\n"
        "    \"RS\"\n"
        "  ],\n"
        "  \"light_mode\": true,\n"
        "  \"color_mode_by_size\": false,\n"
        "  \"ring_depth\": 9,\n"
        "  \"dedup_ignored_folders\": [\n"
        "    \"a\\\"b\\\\c\\nd\\u0001\",\n"
        "    \"café\",\n"
        "    \"bad\xEF\xBF\xBDname\",\n"
        "    \"/home/u/big\"\n"
        "  ],\n"
        "  \"dedup_ignored_exts\": [],\n"
        "  \"dedup_min_file_size\": 18446744073709551615,\n"
        "  \"dedup_skip_hidden\": false,\n"
        "  \"language\": \"zh-Hans\",\n"
        "  \"size_on_disk\": true,\n"
        "  \"history\": false\n"
        "}";
    EXPECT_EQ(serialize_settings(s), expected);
}

TEST(SettingsSerialize, RoundTripsThroughTheParser) {
    // What the serializer writes must be accepted by the parser and give an equal record. Strings
    // with invalid UTF-8 have no place here, because they are replaced while writing and could not
    // come back equal.
    const AppSettings records[] = {
        AppSettings{},
        with([](AppSettings& s) {
            s.disabled_ecosystems = {"JS", "PY", "iOS"};
            s.light_mode = true;
            s.color_mode_by_size = false;
            s.ring_depth = 3;
            s.dedup_ignored_folders = {};
            // The repeated "log" must survive, since this list is neither sorted nor reduced to
            // distinct entries.
            s.dedup_ignored_exts = {"log", "so", "log"};
            s.dedup_min_file_size = 262144;
            s.dedup_skip_hidden = false;
            s.language = "ar";
            s.size_on_disk = true;
            s.history = false;
            // This key is missing from the default file, so this record is the one that checks
            // that a set window size is both written and read.
            s.window_size = std::pair<uint32_t, uint32_t>{1366, 700};
        }),
        with([](AppSettings& s) {
            // A tab, a quote, the DEL byte and right-to-left text must each come back as the same
            // bytes, whether or not the writer escapes them.
            s.dedup_ignored_folders = {"tab\there", "quote\"", "\x7F", "العربية"};
            s.language = "";
        }),
        with([](AppSettings& s) {
            s.remote_targets = {{"alice@nas:/srv", 1000, 1700000000}, {"ssh://h:2222/a%20b", 0, 0}};
        }),
    };
    for (const AppSettings& s : records) {
        SCOPED_TRACE(serialize_settings(s));
        EXPECT_EQ(parse_settings(serialize_settings(s)), s);
    }
}

TEST_F(SettingsFiles, NoFileGivesDefaultsAndTheFirstSaveCreatesTheFolders) {
    // None of these three levels exists yet, so the first save has to create the whole chain and
    // not just the last folder.
    dir_ = (root_ / "a" / "b" / "Kestrova").string();
    EXPECT_EQ(load_settings(dir_), AppSettings{});
    // Loading must leave the disk alone. Only a save may create the folder.
    EXPECT_FALSE(fs::exists(dir_));

    AppSettings s = load_settings(dir_);
    toggle_theme(s, dir_);
    // A single name in the folder shows that the save left no temporary file beside the result.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read(file()), serialize_settings(s));
    EXPECT_EQ(load_settings(dir_), s);
}

TEST_F(SettingsFiles, UnreadableOrRejectedFilesGiveDefaultsAndStayOnDisk) {
    fs::create_directories(dir_);
    // Each text is rejected for another reason: missing required keys, bytes after a NUL, and an
    // invalid UTF-8 sequence inside a string. All of them set light_mode to true, so a loader that
    // kept the part it could read would differ from the defaults and fail the test.
    const std::string bad[] = {
        R"({"disabled_ecosystems": [], "light_mode": true})",
        // Whatever follows a NUL counts, though the parser would stop reading at it.
        R"({"disabled_ecosystems": [], "light_mode": true, "color_mode_by_size": true,)"
        R"( "ring_depth": 6})" + std::string("\0", 1) + "garbage",
        "{\"disabled_ecosystems\": [], \"light_mode\": true, \"color_mode_by_size\": true, "
        "\"ring_depth\": 6, \"language\": \"\xC0\xAF\"}",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        write(file(), text);
        EXPECT_EQ(load_settings(dir_), AppSettings{});
        // Loading must not rewrite or remove a file it rejects, so the user's text is still there
        // to be repaired.
        EXPECT_EQ(read(file()), text);
    }

    // The file has to go first, because a folder of the same name cannot be created while it
    // exists.
    fs::remove(file());
    fs::create_directory(file());  // a folder where the file should be
    EXPECT_EQ(load_settings(dir_), AppSettings{});
}

// A file written with other lists (another system's defaults among them) keeps them; only a
// file that leaves a list out gets this system's defaults for it.
TEST_F(SettingsFiles, AFileWrittenBeforeKeepsItsListsAndAMissingListTakesTheDefaults) {
    const std::string required =
        R"("disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true, "ring_depth": 6)";
    const std::vector<std::string> old_folders = {"System", "Library", "Applications", ".Trash",
                                                  ".Trashes", ".Spotlight-V100"};
    fs::create_directories(dir_);
    write(file(), "{" + required +
                      R"(, "dedup_ignored_folders": ["System", "Library", "Applications", ".Trash",
                          ".Trashes", ".Spotlight-V100"], "dedup_ignored_exts": ["dylib", "so"]})");
    AppSettings s = load_settings(dir_);
    EXPECT_EQ(s.dedup_ignored_folders, old_folders);
    EXPECT_EQ(s.dedup_ignored_exts, (std::vector<std::string>{"dylib", "so"}));
    // The save writes the whole record, including lists the mutation did not touch. The loaded
    // folders must therefore be written back as they were and not swapped for the defaults.
    toggle_theme(s, dir_);
    EXPECT_EQ(load_settings(dir_).dedup_ignored_folders, old_folders) << "and still after a save";

    // Here one list is present but empty and the other is left out. The empty one stays empty, and
    // only the missing one is filled in.
    write(file(), "{" + required + R"(, "dedup_ignored_exts": []})");
    s = load_settings(dir_);
    EXPECT_EQ(s.dedup_ignored_folders,
              (std::vector<std::string>{".Trash", ".Trash-*", "lost+found", "/proc", "/sys"}));
    EXPECT_TRUE(s.dedup_ignored_exts.empty());
    write(file(), "{" + required + "}");
    EXPECT_EQ(load_settings(dir_).dedup_ignored_exts, std::vector<std::string>{"so"});
}

TEST_F(SettingsFiles, UnknownKeysDisappearAtTheNextSave) {
    fs::create_directories(dir_);
    write(file(), object(R"("future_key": {"a": 1}, )" + REQUIRED));
    AppSettings s = load_settings(dir_);
    EXPECT_EQ(s, AppSettings{});
    // A record has no field for future_key, and a save builds the file from the record alone, so
    // the key is lost at this point and not while loading.
    toggle_skip_hidden(s, dir_);
    EXPECT_EQ(read(file()).find("future_key"), std::string::npos);
    EXPECT_EQ(load_settings(dir_), s);
}

TEST_F(SettingsFiles, EveryMutationPersistsTheLiveRecord) {
    // The two groups have different element types on purpose: set_ecosystem_group has to accept
    // both std::string and std::string_view tags.
    const std::string package[] = {"JS", "PY"};
    const std::string_view compilation[] = {"RS", "XC"};
    struct Case {
        const char* why;
        // Receives the live record and the support folder, so that calls with different parameters
        // fit one table.
        std::function<void(AppSettings&, std::string_view)> mutate;
    };
    const Case cases[] = {
        {"toggle theme", [](AppSettings& s, std::string_view d) { toggle_theme(s, d); }},
        {"colour by kind",
         [](AppSettings& s, std::string_view d) { set_color_by_size(s, false, d); }},
        {"ring depth up", [](AppSettings& s, std::string_view d) { ring_depth_up(s, d); }},
        {"ring depth down", [](AppSettings& s, std::string_view d) { ring_depth_down(s, d); }},
        {"choose language",
         [](AppSettings& s, std::string_view d) { choose_language(s, "nl", d); }},
        {"package group off",
         [&](AppSettings& s, std::string_view d) { set_ecosystem_group(s, package, false, d); }},
        {"compilation group off",
         [&](AppSettings& s, std::string_view d) {
             set_ecosystem_group(s, compilation, false, d);
         }},
        {"minimum size off",
         [](AppSettings& s, std::string_view d) { choose_min_file_size(s, 0, d); }},
        {"add folder",
         [](AppSettings& s, std::string_view d) { add_ignored_folder(s, "/mnt/photos", d); }},
        {"remove folder",
         [](AppSettings& s, std::string_view d) { remove_ignored_folder(s, "lost+found", d); }},
        {"toggle file type",
         [](AppSettings& s, std::string_view d) { toggle_ignored_ext(s, "tmp", d); }},
        {"toggle skip hidden",
         [](AppSettings& s, std::string_view d) { toggle_skip_hidden(s, d); }},
        {"size on disk", [](AppSettings& s, std::string_view d) { set_size_on_disk(s, true, d); }},
        {"history off", [](AppSettings& s, std::string_view d) { set_history(s, false, d); }},
        {"reset to defaults",
         [](AppSettings& s, std::string_view d) { reset_dedup_defaults(s, d); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each row starts without a file, so whatever is loaded afterwards can only come from this
        // row's mutation.
        fs::remove_all(dir_);
        AppSettings s;
        s.dedup_skip_hidden = false;  // so that the reset has something to change
        c.mutate(s, dir_);
        // Proves that the mutation changed the record. Without this, a mutation that merely saved
        // the unchanged record would pass the next check.
        EXPECT_NE(s, with([](AppSettings& d) { d.dedup_skip_hidden = false; }));
        EXPECT_EQ(load_settings(dir_), s);
        // Toggling skip hidden and resetting both end at the default record, which loading would
        // also return if no file existed. For those rows this line is what proves that a save took
        // place.
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
    }
}

TEST_F(SettingsFiles, RingDepthStopsAtItsBoundsWithoutWriting) {
    struct Case {
        size_t from;
        bool up;
        size_t to;  // equal to from: nothing changes and nothing is written
    };
    // Both limits are tried in both directions: 9 cannot go up but goes down to 8, and 3 cannot go
    // down but goes up to 4.
    const Case cases[] = {{8, true, 9},  {9, true, 9}, {4, false, 3},
                          {3, false, 3}, {3, true, 4}, {9, false, 8}};
    fs::create_directories(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << (c.up ? " up" : " down"));
        // This text is not valid settings, so any save replaces it with something recognisably
        // different.
        write(file(), "untouched");
        AppSettings s;
        s.ring_depth = c.from;
        const bool changed = c.up ? ring_depth_up(s, dir_) : ring_depth_down(s, dir_);
        // The return value must tell whether the depth moved, in step with whether the file was
        // written.
        EXPECT_EQ(changed, c.to != c.from);
        EXPECT_EQ(s.ring_depth, c.to);
        if (c.to == c.from) {
            EXPECT_EQ(read(file()), "untouched");
        } else {
            // Had the save been skipped, the file would still be unreadable and loading would give
            // the default depth of 6. None of the changed rows ends at 6, so that failure cannot
            // slip through.
            EXPECT_EQ(load_settings(dir_).ring_depth, c.to);
        }
    }
}

TEST_F(SettingsFiles, AddingAFolderAlreadyListedWritesNothing) {
    fs::create_directories(dir_);
    write(file(), "untouched");
    AppSettings s;
    // "lost+found" is one of the default folders, so this call must report no change and leave the
    // file as it is.
    EXPECT_FALSE(add_ignored_folder(s, "lost+found", dir_));
    EXPECT_EQ(s.dedup_ignored_folders, default_dedup_folders());
    EXPECT_EQ(read(file()), "untouched");

    EXPECT_TRUE(add_ignored_folder(s, "LOST+FOUND", dir_));  // case matters
    EXPECT_EQ(s.dedup_ignored_folders.back(), "LOST+FOUND");
    EXPECT_EQ(load_settings(dir_), s);

    // The picker's path text has invalid bytes replaced; the same path again is a duplicate.
    EXPECT_TRUE(add_ignored_folder(s, "/data/x\xFF", dir_));
    // The stored entry holds the replaced text, so the duplicate check has to compare after
    // replacement. Comparing the raw \xFF path with the stored one would never match, and the
    // second call would add the folder again.
    EXPECT_EQ(s.dedup_ignored_folders.back(), "/data/x\xEF\xBF\xBD");
    write(file(), "untouched");
    EXPECT_FALSE(add_ignored_folder(s, "/data/x\xFF", dir_));
    EXPECT_EQ(read(file()), "untouched");
}

TEST_F(SettingsFiles, ListMutationsFollowTheirOccurrenceRules) {
    AppSettings s;
    // Removing "a" must drop both copies, while "A" stays because the comparison respects case.
    // The order of the remaining entries is kept.
    s.dedup_ignored_folders = {"a", "b", "a", "A"};
    remove_ignored_folder(s, "a", dir_);
    EXPECT_EQ(s.dedup_ignored_folders, (std::vector<std::string>{"b", "A"}));

    s.dedup_ignored_exts = {"so", "log", "so"};
    // Toggling works differently from removing a folder: with {"so", "log", "so"} one copy is
    // left, so the type is still ignored after the call.
    toggle_ignored_ext(s, "so", dir_);  // only the first occurrence goes
    EXPECT_EQ(s.dedup_ignored_exts, (std::vector<std::string>{"log", "so"}));
    // An extension not yet in the list is appended at the end, and toggling it again takes it back
    // out.
    toggle_ignored_ext(s, "bak", dir_);
    EXPECT_EQ(s.dedup_ignored_exts, (std::vector<std::string>{"log", "so", "bak"}));
    toggle_ignored_ext(s, "bak", dir_);
    EXPECT_EQ(s.dedup_ignored_exts, (std::vector<std::string>{"log", "so"}));
    EXPECT_EQ(load_settings(dir_), s);
}

TEST_F(SettingsFiles, EcosystemGroupsSwitchAllTheirTagsAndNoOthers) {
    const std::string_view package[] = {"JS", "PY", "GO"};
    const std::string_view compilation[] = {"RS", "3D"};
    AppSettings s;
    // The compilation group is fully disabled and the package group only in part. CUSTOM belongs
    // to neither and must survive each switch.
    s.disabled_ecosystems = {"RS", "3D", "PY", "CUSTOM"};
    // A group counts as on while at least one of its tags is not disabled.
    EXPECT_FALSE(ecosystem_group_on(s, compilation));  // every tag disabled
    EXPECT_TRUE(ecosystem_group_on(s, package));       // JS and GO still on
    // An empty group has no enabled tag, so it counts as off.
    EXPECT_FALSE(ecosystem_group_on(s, std::span<const std::string_view>{}));

    set_ecosystem_group(s, package, false, dir_);
    // Switching off adds the missing JS and GO, and PY, already there, is not added twice. RS, 3D
    // and CUSTOM are left alone.
    EXPECT_EQ(s.disabled_ecosystems, (EcosystemSet{"3D", "CUSTOM", "GO", "JS", "PY", "RS"}));
    EXPECT_FALSE(ecosystem_group_on(s, package));

    set_ecosystem_group(s, compilation, true, dir_);
    // Switching on erases only the group's own tags, RS and 3D, from the disabled set.
    EXPECT_EQ(s.disabled_ecosystems, (EcosystemSet{"CUSTOM", "GO", "JS", "PY"}));
    EXPECT_TRUE(ecosystem_group_on(s, compilation));
    EXPECT_EQ(load_settings(dir_), s);
}

TEST_F(SettingsFiles, ResetTouchesOnlyTheDuplicateFinderKeys) {
    AppSettings s;
    s.disabled_ecosystems = {"JS"};
    s.light_mode = true;
    s.color_mode_by_size = false;
    s.ring_depth = 8;
    s.language = "ru";
    // Copied at this point so that it combines the changed general settings with the default
    // duplicate finder values, which is exactly what the reset must produce.
    AppSettings expected = s;
    s.dedup_ignored_folders = {"x"};
    s.dedup_ignored_exts = {"tmp"};
    s.dedup_min_file_size = 5000000;
    s.dedup_skip_hidden = false;

    reset_dedup_defaults(s, dir_);
    EXPECT_EQ(s, expected);
    EXPECT_EQ(load_settings(dir_), expected);
}

TEST_F(SettingsFiles, SaveUnderARegularFileFailsQuietly) {
    fs::create_directories(root_);
    const fs::path blocker = root_ / "blocker";
    write(blocker, "plain file");
    // The parent of this folder is a regular file, so creating the folder must fail whatever
    // rights the user running the test has.
    dir_ = (blocker / "Kestrova").string();
    AppSettings s;
    toggle_theme(s, dir_);      // cannot create the folder; must not throw or crash
    EXPECT_TRUE(s.light_mode);  // the live record keeps the change
    EXPECT_EQ(read(blocker), "plain file");
    // With nothing saved, loading falls back to the defaults, so the change lives only in the
    // record in memory.
    EXPECT_EQ(load_settings(dir_), AppSettings{});
}

TEST_F(SettingsFiles, FailedRenameLeavesNoTemporaryFile) {
    // This creates dir_ too. A file cannot be renamed over a folder, so the save gets as far as
    // its last step and fails there.
    fs::create_directories(fs::path(file()) / "occupied");  // a non-empty folder in the way
    save_settings(AppSettings{}, dir_);
    EXPECT_TRUE(fs::is_directory(file()));
    // The failed save has to remove its own temporary file, leaving only the blocking folder.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

// A write that fails half-way (here: the file-size limit, as a full disk would) must leave the
// previous file whole. The save runs in a child process so the limit stays there.
TEST_F(SettingsFiles, FailedWriteLeavesThePreviousFileIntact) {
    AppSettings before;
    before.ring_depth = 8;
    before.light_mode = true;
    save_settings(before, dir_);
    const std::string old_bytes = read(file());
    // Makes sure there is a good file to lose. Otherwise the later comparison could succeed on two
    // empty reads.
    ASSERT_EQ(old_bytes, serialize_settings(before));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on every path. Returning would run the rest of the test
    // and the fixture's cleanup a second time, deleting the folder the parent still needs.
    if (child == 0) {
        // The limit is 64 bytes, far less than the fifty long folder names added below, so the
        // write cannot finish.
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        std::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of a killed process
        AppSettings after;
        after.dedup_ignored_folders.assign(50, "a folder name that makes the file long");
        save_settings(after, dir_);
        // Reached only if save_settings returns, so status 0 tells the parent that the failed
        // write was handled quietly. Status 2 means that the limit could not be set.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has meaning only for a normal exit, so a child killed by a signal must be
    // ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read(file()), old_bytes);
    EXPECT_EQ(load_settings(dir_), before);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFiles, SaveKeepsALinkedFileAndItsPermissions) {
    fs::create_directories(dir_);
    const fs::path real = root_ / "dotfiles" / "kestrova-settings.json";
    fs::create_directories(real.parent_path());
    write(real, "{}");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The settings path is now a link into another folder. Renaming a new file over the link
    // itself would turn it into a regular file and leave the real one stale.
    fs::create_symlink(real, file());

    AppSettings s;
    toggle_theme(s, dir_);
    // symlink_status looks at the link and not its target. The permission check below uses status,
    // which follows the link to the real file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
    EXPECT_EQ(read(real), serialize_settings(s));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Both folders are checked, since a temporary file could have been left beside the link or
    // beside its target.
    EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"kestrova-settings.json"});
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

TEST(SettingsSupportDir, ConvenienceOverloadsUseTheSupportFolder) {
    std::string pattern = (fs::temp_directory_path() / "kestrova-xdg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable. An unset variable is kept apart from one with a value.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    // The environment belongs to the whole process, so it must be restored below. The checks in
    // between use EXPECT, which does not return early and skip that step.
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);

    AppSettings s;
    s.ring_depth = 8;
    save_settings(s);
    // The overloads without a folder argument add their own Kestrova folder beneath the configured
    // one.
    EXPECT_TRUE(fs::is_regular_file(fs::path(pattern) / "Kestrova" / "settings.json"));
    EXPECT_EQ(load_settings(), s);

    if (saved) {
        setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace kestrova::models::settings

namespace kestrova::models::settings {
namespace {

TEST(SettingsRemoteTargets, ReadOnlyWhenWellFormed) {
    const std::string base = R"({"disabled_ecosystems": [], "light_mode": false, "color_mode_by_size": true,
                                 "ring_depth": 6, "remote_targets": )";
    // The base text stops right after the "remote_targets" key, so each call supplies just that
    // value and the closing brace.
    const auto read = [&](const std::string& cards) { return parse_settings(base + cards + "}"); };
    const auto two = read(R"([{"target": "a:/x", "size": 5, "scanned_at": 7}, {"target": "b:/y", "size": 0, "scanned_at": 0}])");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->remote_targets, (std::vector<RemoteCard>{{"a:/x", 5, 7}, {"b:/y", 0, 0}}));
    EXPECT_TRUE(read("[]"));
    // Five faults: an object instead of a list, a negative size, a numeric target, a missing
    // target and a plain string as an entry. A single bad entry rejects the whole settings text
    // and is not merely dropped.
    for (const std::string bad : {R"({})", R"([{"target": "a:/x", "size": -1, "scanned_at": 7}])",
                                  R"([{"target": 3, "size": 1, "scanned_at": 7}])", R"([{"size": 1, "scanned_at": 7}])",
                                  R"(["a:/x"])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read(bad));
    }
    // Without any, the file has no such key.
    EXPECT_EQ(serialize_settings(AppSettings{}).find("remote_targets"), std::string::npos);
}

TEST(SettingsRemoteTargets, TheLatestComesFirstOnceAndTheOldestGoes) {
    // The process id keeps the folder apart from that of another test process running at the same
    // time.
    const std::string dir = std::filesystem::temp_directory_path() / ("kestrova-remote-cards-" + std::to_string(::getpid()));
    AppSettings s;
    // Makes two calls more than the list can hold. The last target being h:/11 means twelve calls
    // and a limit of ten, so h:/0 and h:/1 fall off the end and h:/2 is the oldest left.
    for (uint64_t i = 0; i < MAX_REMOTE_CARDS + 2; ++i) remember_remote_target(s, {"h:/" + std::to_string(i), i, i}, dir);
    ASSERT_EQ(s.remote_targets.size(), MAX_REMOTE_CARDS);
    EXPECT_EQ(s.remote_targets.front().target, "h:/11");
    EXPECT_EQ(s.remote_targets.back().target, "h:/2");
    // h:/5 is already listed, so its entry moves to the front with the new numbers. The length
    // stays the same and no other target is pushed out.
    remember_remote_target(s, {"h:/5", 99, 99}, dir);
    ASSERT_EQ(s.remote_targets.size(), MAX_REMOTE_CARDS);
    EXPECT_EQ(s.remote_targets.front(), (RemoteCard{"h:/5", 99, 99}));
    EXPECT_EQ(load_settings(dir), s);
    forget_remote_target(s, "h:/5", dir);
    EXPECT_EQ(s.remote_targets.size(), MAX_REMOTE_CARDS - 1);
    EXPECT_EQ(load_settings(dir), s);
}

// By Age is kept only while chosen: the file of a window never set to it stays as it was, and
// choosing By Kind or By Size again clears it.
TEST(SettingsColourByAge, WrittenOnlyWhileChosenAndClearedByTheOtherModes) {
    AppSettings s;
    EXPECT_EQ(serialize_settings(s).find("color_mode_by_age"), std::string::npos);
    std::string dir = (std::filesystem::temp_directory_path() / "kestrova-age-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    // Saves as well as setting the flag, so the next load must find the key that a default record
    // leaves out.
    set_color_by_age(s, dir);
    EXPECT_TRUE(s.color_mode_by_age);
    EXPECT_TRUE(load_settings(dir).color_mode_by_age);
    // Passing false chooses By Kind, which must still clear the age flag. Afterwards both flags
    // are false, in the record and in the file, and that combination stands for By Kind.
    set_color_by_size(s, false, dir);
    EXPECT_FALSE(s.color_mode_by_age);
    EXPECT_FALSE(load_settings(dir).color_mode_by_age);
    EXPECT_FALSE(load_settings(dir).color_mode_by_size);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrova::models::settings

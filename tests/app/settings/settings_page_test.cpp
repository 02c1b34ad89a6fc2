/*
 * Drives the settings page inside a shown AppView window and checks what a click does to the state
 * in memory, to the settings file and to the widgets. A test fills an AppSettings, turns it into a
 * starting state with settings_state and hands that to Shown, whose helpers then find, click and
 * read widgets by object name. Comparing live() with saved() shows that a change was applied and
 * also written. The i18n locale is shared by the whole process, so a test that changes it has to
 * restore it. The finder test goes further and starts a scan and a duplicate search through hooks,
 * to see which settings reach them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "app/app_context.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/pages/view.h"
#include "core/history/history.h"
#include "core/i18n/catalog.h"
#include "core/models/settings.h"
#include "core/runs/dedup_run.h"
#include "core/runs/scan_run.h"
#include "core/scanner/known.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
namespace settings = models::settings;
using models::state::Page;
using models::state::ScannerState;
using scanner::known::CacheKind;
using ui::AppView;

// The page is set before any window exists, so the AppView built from this state starts on the
// settings page. The access flag goes straight into ScannerState; the access status test passes
// false to get the other wording.
ScannerState settings_state(settings::AppSettings st = {}, bool access = true) {
    ScannerState s(std::move(st), {}, {}, access);
    s.page = Page::Settings;
    return s;
}

// Puts the catalog back to English whatever a test chose.
struct EnglishAfter {
    // Also runs when a failed ASSERT leaves the test early, so later tests that compare English
    // texts such as "Clear history" do not inherit another language.
    ~EnglishAfter() { i18n::set_locale("en"); }
};

// The window on its settings page, its settings written to a private folder.
struct Shown {
    // The order of these three members matters. They are destroyed in reverse: first the view,
    // which was built on a reference to the context, then the context, then the folder the
    // settings are written to.
    testing::TempDir dir;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<AppView> view;

    // The state is moved into the context, so a test reads it afterwards through ctx->state() or
    // live(). The last step settles the window, so a test can query visibility, text and scroll
    // ranges as soon as the constructor returns.
    explicit Shown(ScannerState s, QSize size = {1240, 760}) {
        ctx = std::make_unique<AppContext>(std::move(s), dir.path());
        view = std::make_unique<AppView>(*ctx);
        view->resize(size);
        view->show();
        settle();
    }
    void settle() {
        // Handling one event can post others, such as layout requests, so several passes are made.
        // This is a fixed number of passes and not a wait: work on another thread may still be
        // running afterwards, which is why the scan test has its own loop.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Gives null when no descendant has both this name and type T. The default QWidget is enough
    // for questions such as isVisible. Where several widgets share a name, findChild returns just
    // one of them, so the tests read repeated rows with findChildren.
    template <class T = QWidget>
    T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }
    void click(const QString& name) {
        auto* w = find<QAbstractButton>(name);
        // ASSERT returns from click() alone, not from the calling test, which carries on with the
        // failure recorded.
        ASSERT_NE(w, nullptr) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    // A missing button records a failure and then reads as unchecked. EXPECT_FALSE(checked(...))
    // on a misspelt name therefore still fails the test. ASSERT cannot be used here because it
    // needs a function returning void.
    bool checked(const QString& name) const {
        auto* b = find<QAbstractButton>(name);
        EXPECT_NE(b, nullptr) << name.toStdString();
        return b && b->isChecked();
    }
    // Tries a label first and then a button, so one helper serves titles, values and button
    // captions. A name that matches neither fails the test and gives an empty string.
    QString text(const QString& name) const {
        if (auto* l = find<QLabel>(name)) return l->text();
        if (auto* b = find<QAbstractButton>(name)) return b->text();
        ADD_FAILURE() << "no " << name.toStdString();
        return {};
    }
    // A reference into the context, not a snapshot: it shows later clicks too. Copy it to keep an
    // earlier value.
    const settings::AppSettings& live() const { return ctx->state().settings; }
    // The folder starts empty, so this tells whether anything on the page has caused a save yet.
    bool file_exists() const { return fs::exists(settings::settings_path(dir.path())); }
    // What a restart would read.
    settings::AppSettings saved() const { return settings::load_settings(dir.path()); }
    // The rows share one object name and are returned in the order findChildren meets them. Tests
    // compare this with the stored vector, so the order of the rows is checked as well as their
    // text.
    std::vector<std::string> folder_rows() const {
        std::vector<std::string> out;
        for (auto* l : view->findChildren<QLabel*>(QStringLiteral("settings-ignored-folder-text"))) {
            out.push_back(l->text().toStdString());
        }
        return out;
    }
};

// Builds the button name from the size in bytes: 262144 gives "settings-min-size-262144".
QString min_size_name(uint64_t bytes) {
    return QStringLiteral("settings-min-size-") + QString::number(bytes);
}

TEST(SettingsPage, CacheGroupSwitchesFollowTheirTags) {
    const auto package = ui::settings_page::ecosystem_group(CacheKind::Package);
    const auto compilation = ui::settings_page::ecosystem_group(CacheKind::Compilation);
    // The fixed counts make the sum below meaningful. Adding a tag to either group means updating
    // these numbers and the 23.
    ASSERT_EQ(package.size(), 10u);
    ASSERT_EQ(compilation.size(), 13u);
    settings::AppSettings st;
    st.disabled_ecosystems.insert(compilation.begin(), compilation.end());
    // One disabled tag out of the package group's ten does not turn its switch off: the switch
    // still reads as checked below. The compilation group, with its thirteen tags disabled, reads
    // as unchecked.
    st.disabled_ecosystems.insert("JS");
    Shown page(settings_state(st));
    EXPECT_FALSE(page.checked("settings-cache-compilation"));
    EXPECT_TRUE(page.checked("settings-cache-package"));

    page.click("settings-cache-package");
    EXPECT_FALSE(page.checked("settings-cache-package"));
    for (const auto& tag : package) EXPECT_TRUE(page.live().disabled_ecosystems.contains(tag)) << tag;
    // 13 compilation tags plus 10 package tags. "JS" was in the set already and is one of the ten,
    // so it is not counted twice; 23 also shows that the groups have no tag in common.
    EXPECT_EQ(page.live().disabled_ecosystems.size(), 23u);
    EXPECT_EQ(page.saved(), page.live());

    page.click("settings-cache-compilation");
    EXPECT_TRUE(page.checked("settings-cache-compilation"));
    // Turning the compilation group back on takes out its own 13 tags and leaves the 10 package
    // tags disabled.
    EXPECT_EQ(page.live().disabled_ecosystems,
              settings::EcosystemSet(package.begin(), package.end()));
    EXPECT_EQ(page.saved(), page.live());
}

TEST(SettingsPage, DetailsListEachEcosystemsFoldersAndClose) {
    Shown page(settings_state());
    EXPECT_FALSE(page.find("settings-details-panel")->isVisible());
    const struct {
        const char* button;
        CacheKind kind;
        QString title;
        QString ecosystem;  // one of the group's display names
        QString folder;     // one of its folders
    } cases[] = {
        {"settings-details-package", CacheKind::Package, "Package cache — patterns",
         "JavaScript / Node.js", "node_modules"},
        {"settings-details-compilation", CacheKind::Compilation, "Compilation cache — patterns",
         "Rust", "DerivedDataCache"},
    };
    // The panel is not closed between the cases, so the second click also checks that an open
    // panel changes over to the other group.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        page.click(c.button);
        EXPECT_EQ(page.ctx->state().cache_details_open, c.kind);
        EXPECT_TRUE(page.find("settings-details-panel")->isVisible());
        EXPECT_EQ(page.text("settings-details-title"), c.title);
        auto names = page.view->findChildren<QLabel*>(QStringLiteral("settings-details-ecosystem"));
        // An exact count, so rows left from the previous group would fail it: the second case
        // expects 13 labels, not 10 + 13.
        EXPECT_EQ(names.size(), static_cast<qsizetype>(ui::settings_page::ecosystem_group(c.kind).size()));
        // Looks for a label whose whole text matches among those sharing the name, wherever it
        // stands in the list.
        auto has = [&](const char* name, const QString& text) {
            auto all = page.view->findChildren<QLabel*>(QString::fromLatin1(name));
            return std::any_of(all.begin(), all.end(), [&](QLabel* l) { return l->text() == text; });
        };
        EXPECT_TRUE(has("settings-details-ecosystem", c.ecosystem));
        EXPECT_TRUE(has("settings-details-folder", c.folder));
    }
    page.click("settings-details-close");
    EXPECT_FALSE(page.ctx->state().cache_details_open.has_value());
    EXPECT_FALSE(page.find("settings-details-panel")->isVisible());
    EXPECT_FALSE(page.file_exists());  // the open panel is not a setting
}

TEST(SettingsPage, MinimumSizeMarksOnlyAnOfferedValue) {
    settings::AppSettings st;
    // This value matches none of the offered sizes. The page must leave the buttons unmarked
    // instead of marking the nearest one.
    st.dedup_min_file_size = 5000000;
    Shown page(settings_state(st));
    for (const auto& o : ui::settings_page::MIN_SIZE_OPTIONS) {
        EXPECT_FALSE(page.checked(min_size_name(o.bytes))) << o.bytes;
    }
    page.click(min_size_name(10485760));
    EXPECT_EQ(page.live().dedup_min_file_size, 10485760u);
    EXPECT_EQ(page.saved().dedup_min_file_size, 10485760u);
    // Going through the whole option list checks that the clicked size is marked and that no other
    // one is.
    for (const auto& o : ui::settings_page::MIN_SIZE_OPTIONS) {
        EXPECT_EQ(page.checked(min_size_name(o.bytes)), o.bytes == 10485760u) << o.bytes;
    }
}

TEST(SettingsPage, TypeChipsKeepEntriesWithoutAChip) {
    settings::AppSettings st;
    // "iso" has no chip, so the user cannot see it here. Clicking other chips must not drop it
    // from the stored list.
    st.dedup_ignored_exts = {"dylib", "iso", "so"};
    Shown page(settings_state(st));
    EXPECT_EQ(page.find(QStringLiteral("settings-ext-iso")), nullptr);
    EXPECT_TRUE(page.checked("settings-ext-so"));
    EXPECT_FALSE(page.checked("settings-ext-tmp"));
    page.click("settings-ext-so");
    page.click("settings-ext-tmp");
    // Traced: {dylib, iso, so} loses "so" and becomes {dylib, iso}, then "tmp" is added at the
    // end. The remaining entries keep their order.
    const std::vector<std::string> want = {"dylib", "iso", "tmp"};
    EXPECT_EQ(page.live().dedup_ignored_exts, want);
    EXPECT_EQ(page.saved().dedup_ignored_exts, want);
    EXPECT_FALSE(page.checked("settings-ext-so"));
    EXPECT_TRUE(page.checked("settings-ext-tmp"));
}

// A new settings file: the page shows this system's default folders and types.
TEST(SettingsPage, ShowsTheLinuxDefaults) {
    Shown page(settings_state(settings::AppSettings{}));
    // The names are written out, so a change to the default folders or their order fails here and
    // has to be made on purpose.
    EXPECT_EQ(page.folder_rows(),
              (std::vector<std::string>{".Trash", ".Trash-*", "lost+found", "/proc", "/sys"}));
    for (const std::string_view chip : ui::settings_page::TYPE_CHIPS) {
        const std::string name = "settings-ext-" + std::string(chip);
        EXPECT_EQ(page.checked(QString::fromStdString(name)), chip == "so") << chip;
    }
}

TEST(SettingsPage, AddedFolderIsListedOnceAndRemovable) {
    settings::AppSettings st;
    st.dedup_ignored_folders = {"System"};
    Shown page(settings_state(st));
    int asked = 0;
    std::optional<std::string> answer = "/data/Projects";
    // Stands in for the folder dialog, which would otherwise wait for a user. The lambda captures
    // by reference, so assigning to answer later changes what the next click receives.
    page.view->choose_folder = [&] {
        ++asked;
        return answer;
    };
    page.click("settings-add-folder");
    page.click("settings-add-folder");
    // Both clicks reached the chooser, so the single entry below comes from dropping the repeated
    // path and not from a second click that did nothing.
    EXPECT_EQ(asked, 2);
    const std::vector<std::string> once = {"System", "/data/Projects"};
    EXPECT_EQ(page.live().dedup_ignored_folders, once);
    EXPECT_EQ(page.folder_rows(), once);
    EXPECT_EQ(page.saved().dedup_ignored_folders, once);

    answer = std::nullopt;  // the dialog cancelled
    page.click("settings-add-folder");
    EXPECT_EQ(page.live().dedup_ignored_folders, once);

    auto removes = page.view->findChildren<QPushButton*>(
        QStringLiteral("settings-ignored-folder-remove"));
    ASSERT_EQ(removes.size(), 2);
    // The remove buttons share one name, so the row is chosen by index: the first belongs to
    // "System". This bypasses click(), so settle() has to be called by hand, and the pointers in
    // removes should not be used once the rows have changed.
    QTest::mouseClick(removes[0], Qt::LeftButton);
    page.settle();
    const std::vector<std::string> rest = {"/data/Projects"};
    EXPECT_EQ(page.live().dedup_ignored_folders, rest);
    EXPECT_EQ(page.folder_rows(), rest);
    EXPECT_EQ(page.saved().dedup_ignored_folders, rest);
}

TEST(SettingsPage, RingDepthStopsAtItsLimitsWithoutSaving) {
    // The depth runs from 3 to 9. The first two rows push against a limit and must change nothing;
    // the last two take the final step onto it, 8 to 9 and 4 to 3.
    const struct {
        size_t depth;
        const char* button;
        size_t after;
    } cases[] = {
        {9, "settings-ring-up", 9},
        {3, "settings-ring-down", 3},
        {8, "settings-ring-up", 9},
        {4, "settings-ring-down", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " at " + std::to_string(c.depth));
        settings::AppSettings st;
        st.ring_depth = c.depth;
        // A new window for each case also means a new empty folder, so a file saved by one case
        // cannot satisfy the check in the next.
        Shown page(settings_state(st));
        EXPECT_EQ(page.text("settings-ring-value"), QString::number(c.depth));
        page.click(c.button);
        EXPECT_EQ(page.ctx->state().ring_depth, c.after);
        EXPECT_EQ(page.text("settings-ring-value"), QString::number(c.after));
        // A click that leaves the depth unchanged must not create the settings file, while a real
        // change must.
        EXPECT_EQ(page.file_exists(), c.after != c.depth);
        if (c.after != c.depth) {
            EXPECT_EQ(page.saved().ring_depth, c.after);
        }
    }
}

TEST(SettingsPage, LanguageChoiceRedrawsAtOnceAndIsSaved) {
    // Declared before the window, so it is destroyed after it: the locale goes back to English
    // once the page is gone.
    EnglishAfter restore;
    i18n::set_locale("de");
    Shown page(settings_state());  // no saved language: the catalog's locale is marked
    EXPECT_TRUE(page.checked("settings-language-de"));
    EXPECT_FALSE(page.checked("settings-language-en"));
    EXPECT_EQ(page.text("settings-title"), QString::fromStdString(i18n::translate("settings.title")));
    // Without this, the comparison above would also pass if translate() returned the English text
    // for German.
    EXPECT_NE(page.text("settings-title"), "Settings");

    page.click("settings-language-en");
    EXPECT_EQ(i18n::current_locale(), "en");
    EXPECT_EQ(page.saved().language, std::optional<std::string>("en"));
    EXPECT_TRUE(page.checked("settings-language-en"));
    EXPECT_FALSE(page.checked("settings-language-de"));
    EXPECT_EQ(page.text("settings-title"), "Settings");
    // A second widget is checked so that redrawing the title alone would not be enough.
    EXPECT_EQ(page.text("settings-add-folder"), "+ Add folder…");
    EXPECT_EQ(page.find("settings-page")->layoutDirection(), Qt::LeftToRight);

    // Arabic mirrors the page; the main page follows when the user goes back.
    page.click("settings-language-ar");
    EXPECT_EQ(page.find("settings-page")->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(page.text("settings-title"), QString::fromStdString(i18n::translate("settings.title")));
    page.click("settings-back");
    EXPECT_EQ(page.text("volumes-header"),
              QString::fromStdString(i18n::translate("volumes.header")));
    EXPECT_NE(page.text("volumes-header"), "VOLUMES");
}

TEST(SettingsPage, MarkedLanguage) {
    using ui::settings_page::marked_language;
    // A saved choice takes precedence over the locale: "en" with locale "de" marks "en". An
    // unknown choice does not fall back, so "xx" with "de" marks nothing. The locale counts when
    // no choice is saved.
    const struct {
        std::optional<std::string> chosen;
        const char* locale;
        std::optional<std::string_view> marked;
    } cases[] = {
        {std::nullopt, "de", "de"},
        {std::nullopt, "zh-Hans", "zh-Hans"},
        {std::nullopt, "pt", std::nullopt},  // a locale outside the eight marks nothing
        {"en", "de", "en"},
        {"xx", "de", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(marked_language(c.chosen, c.locale), c.marked);
    }
}

TEST(SettingsPage, ChangesSurviveARestart) {
    // What a restart reads: the file in the settings folder.
    settings::AppSettings read;
    {
        // This window lives in an inner scope, so its context and temporary folder are gone before
        // the second one is built. The settings read from the file are kept in a variable outside
        // the scope for that reason.
        Shown page(settings_state());
        page.view->choose_folder = [] { return std::optional<std::string>("/srv/media"); };
        // The clicks start from default settings, and several of these controls are toggles: light
        // mode goes on, while hidden-file skipping and the package group go off. Ring-up appears
        // twice, which takes the depth to the 8 expected below.
        for (const char* control : {"settings-light-mode", "settings-color-kind",
                                    "settings-ring-up", "settings-ring-up", "settings-ext-log",
                                    "settings-skip-hidden", "settings-add-folder",
                                    "settings-cache-package", "settings-size-on-disk"}) {
            page.click(control);
        }
        page.click(min_size_name(262144));
        read = page.saved();
        // Stops here on a mismatch, since the checks that follow rest on this value.
        ASSERT_EQ(read, page.live());
    }
    // A new window from what the file holds shows every change.
    EXPECT_TRUE(read.light_mode);
    EXPECT_FALSE(read.color_mode_by_size);
    EXPECT_EQ(read.ring_depth, 8u);
    EXPECT_TRUE(read.size_on_disk);
    // This window has its own new folder, so what it shows comes from the values passed in and not
    // from a file left by the first window.
    Shown again(settings_state(read));
    EXPECT_TRUE(again.ctx->state().light);
    EXPECT_TRUE(again.checked("settings-light-mode"));
    EXPECT_TRUE(again.checked("settings-color-kind"));
    EXPECT_FALSE(again.checked("settings-color-size"));
    EXPECT_EQ(again.text("settings-ring-value"), "8");
    EXPECT_TRUE(again.checked("settings-ext-log"));
    EXPECT_FALSE(again.checked("settings-skip-hidden"));
    EXPECT_TRUE(again.checked(min_size_name(262144)));
    EXPECT_FALSE(again.checked("settings-cache-package"));
    EXPECT_TRUE(again.checked("settings-cache-compilation"));
    EXPECT_TRUE(again.checked("settings-size-on-disk"));
    // An added folder goes after the defaults, so it is the last row.
    EXPECT_EQ(again.folder_rows().back(), "/srv/media");
}

TEST(SettingsPage, ResetPutsBackOnlyTheDuplicateFilters) {
    // The fields are given values outside the duplicate filters as well, so that a reset reaching
    // too far would show.
    settings::AppSettings st;
    st.light_mode = true;
    st.color_mode_by_size = false;
    st.ring_depth = 4;
    st.disabled_ecosystems = {"JS"};
    st.language = "en";
    st.dedup_ignored_folders = {"/srv"};
    st.dedup_ignored_exts = {"iso"};
    st.dedup_min_file_size = 0;
    st.dedup_skip_hidden = false;
    Shown page(settings_state(st));
    page.click("settings-reset");
    // Starts from the original settings and replaces just the four duplicate filter fields.
    // Comparing whole structs then catches a reset that touches something else, such as the ring
    // depth of 4 or the disabled "JS" tag.
    settings::AppSettings want = st;
    want.dedup_ignored_folders = settings::default_dedup_folders();
    want.dedup_ignored_exts = settings::default_dedup_exts();
    want.dedup_min_file_size = settings::DEFAULT_MIN_FILE_SIZE;
    want.dedup_skip_hidden = true;
    EXPECT_EQ(page.live(), want);
    EXPECT_EQ(page.saved(), want);
    EXPECT_EQ(page.folder_rows(), settings::default_dedup_folders());
    EXPECT_TRUE(page.checked(min_size_name(settings::DEFAULT_MIN_FILE_SIZE)));
    EXPECT_TRUE(page.checked("settings-skip-hidden"));
}

TEST(SettingsPage, TheHistorySwitchIsSavedAndClearRemovesTheRecordedScans) {
    Shown page(settings_state());
    EXPECT_TRUE(page.checked("settings-history"));
    EXPECT_EQ(page.text("settings-clear-history"), "Clear history");
    // Derived from the window's private folder, so the records written here are in the place the
    // page's clear button works on.
    const std::string dir = history::history_dir(page.dir.path());
    testing::ArenaBuilder tree("/data");
    tree.add(0, "big", 5u << 20);
    ASSERT_TRUE(history::record(tree.arena, "/data", 100, models::size_basis::SizeBasis::Apparent, {}, dir));
    ASSERT_TRUE(history::record(tree.arena, "/data", 200, models::size_basis::SizeBasis::Apparent, {}, dir));
    // Confirms that two records exist first; otherwise the empty list after the clear would prove
    // nothing.
    ASSERT_EQ(history::list("/data", dir).records.size(), 2u);

    page.click("settings-history");
    EXPECT_FALSE(page.live().history);
    EXPECT_FALSE(page.saved().history);
    EXPECT_FALSE(page.checked("settings-history"));
    // Clearing is done with history switched off, so the button has to work whatever the switch
    // says.
    page.click("settings-clear-history");
    EXPECT_TRUE(history::list("/data", dir).records.empty());
    EXPECT_FALSE(page.ctx->state().comparison_message);
}

TEST(SettingsPage, AccessStatusOffersSettingsOnlyWhenMissing) {
    for (bool access : {true, false}) {
        SCOPED_TRACE(access);
        Shown page(settings_state({}, access));
        int opened = 0;
        // Replaces the action behind the button with a counter, so the test opens nothing outside
        // the window.
        page.find<ui::SettingsPage>("settings-page")->open_permission_settings = [&] { ++opened; };
        // Says what limits reading on Linux, not a permission this system does not have.
        EXPECT_EQ(page.text("settings-fda-label"), "File access");
        EXPECT_EQ(page.text("settings-fda-status"),
                  access ? "Outside a sandbox: Kestrova reads what your user can read"
                         : "In a sandbox: Kestrova reads only the folders it was given");
        auto* open = page.find<QPushButton>("settings-open-fda");
        // isVisibleTo asks whether the button would show if the view did, so the answer depends on
        // hidden flags between the two and not on whether the window itself is on screen.
        EXPECT_EQ(open->isVisibleTo(page.view.get()), !access);
        if (!access) {
            EXPECT_EQ(open->text(), "Open Settings →");
            page.click("settings-open-fda");
            EXPECT_EQ(opened, 1);
        }
    }
}

TEST(SettingsPage, ThemeAndColourChoicesReachTheView) {
    Shown page(settings_state());
    page.click("settings-light-mode");
    EXPECT_TRUE(page.ctx->state().light);
    // The state flag alone does not show that the theme was applied, so the view is asked as well.
    EXPECT_EQ(page.view->applied_light(), std::optional<bool>(true));
    page.click("settings-color-kind");
    EXPECT_FALSE(page.ctx->state().color_by_size);
    // Choosing the marked choice again keeps it marked.
    page.click("settings-color-kind");
    EXPECT_TRUE(page.checked("settings-color-kind"));
    page.click("settings-size-apparent");
    EXPECT_TRUE(page.checked("settings-size-apparent"));
    EXPECT_FALSE(page.live().size_on_disk);
    EXPECT_EQ(page.saved(), page.live());
}

// The finders read the live settings when they start: what the page chose counts from their
// next run, without a restart.
TEST(SettingsPage, FindersStartWithThePagesChoices) {
    testing::TempDir disk;
    disk.file("a.bin", 5000);
    Shown page(settings_state());
    page.click("settings-cache-package");
    page.click(min_size_name(104857600));
    page.click("settings-ext-log");

    // Optional, so that a hook that was not called can be told from one called with an empty set.
    std::optional<settings::EcosystemSet> searched_without;
    runs::scan_run::ScanHooks hooks;
    // Saving does nothing here, and the cleanup hook below just keeps the set it is given. Hooks
    // have to be installed before the scan starts.
    hooks.save = [](auto, auto, auto, auto) {};
    hooks.find_cleanup = [&](const auto&, auto, settings::EcosystemSet disabled) {
        searched_without = std::move(disabled);
    };
    page.ctx->set_scan_hooks(hooks);
    runs::scan_run::start_fresh_scan(page.ctx->scan_context(), disk.path());
    QElapsedTimer t;
    t.start();
    // The scan finishes while events are being processed, so the loop keeps pumping them until the
    // flag clears. The 20-second limit stops a stuck scan from hanging the test run.
    while (page.ctx->state().scanning && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Guards the checks below: without an arena the scan has given no result, for instance because
    // time ran out.
    ASSERT_NE(page.ctx->state().arena, nullptr);
    ASSERT_TRUE(searched_without.has_value());
    const auto package = ui::settings_page::ecosystem_group(CacheKind::Package);
    EXPECT_EQ(*searched_without, settings::EcosystemSet(package.begin(), package.end()));

    std::optional<scanner::dedup::DedupFilter> filtered_by;
    runs::dedup_run::DedupHooks dedup;
    // Records the filter and returns no groups, so no files are compared.
    dedup.worker = [&](const auto&, const scanner::dedup::DedupFilter& f, auto&) {
        filtered_by = f;
        return runs::dedup_run::Groups{};
    };
    // Runs the body on the spot and reports success. The filter is therefore already recorded when
    // spawn_dedup returns, and no waiting loop is needed as for the scan.
    dedup.spawn = [](std::function<void()> body) {
        body();
        return std::error_code{};
    };
    runs::dedup_run::spawn_dedup({page.ctx->state(), page.ctx->ui(), dedup});
    ASSERT_TRUE(filtered_by.has_value());
    EXPECT_EQ(filtered_by->min_size, 104857600u);
    // "so" comes from the defaults and "log" from the click. New types are appended, not sorted
    // in.
    const std::vector<std::string> exts = {"so", "log"};
    EXPECT_EQ(filtered_by->ignored_exts, exts);
}

TEST(SettingsPage, SmallWindowScrollsDownNotSideways) {
    Shown page(settings_state(), {800, 600});
    auto* scroll = page.find<QScrollArea>("settings-scroll");
    // A maximum above zero means the content is taller than the viewport. The next check is the
    // sideways counterpart: content no wider than the viewport leaves nothing to scroll across.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    // The lower controls can be brought into view.
    scroll->ensureWidgetVisible(page.find("settings-reset"));
    // The bar starts at the top, so a positive value shows that bringing the reset button into
    // view did move the page.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace kestrova::app

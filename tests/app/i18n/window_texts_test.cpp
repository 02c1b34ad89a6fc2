// Every text the window shows, in every interface language: the window is built in each
// locale, its pages, menus and dialogs are opened over a scanned folder, and each text found
// is searched for English words that the locale's catalog translates.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextDocumentFragment>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/startup.h"
#include "app/ui/modals/modals_dialogs.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/pages/view.h"
#include "app/ui/panels/panels.h"
#include "app/updater_dialog.h"
#include "core/cloud/auth.h"
#include "core/cloud/ops.h"
#include "core/i18n/catalog.h"
#include "core/live/fs_watch.h"
#include "core/models/settings.h"
#include "core/models/state.h"
#include "core/runs/connect_run.h"
#include "core/runs/delete_run.h"
#include "core/runs/scan_run.h"
#include "core/scanner/known.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using cloud::accounts::CloudAccount;
using cloud::accounts::CloudProvider;
using models::state::Page;
using models::state::ScannerState;

// The ASCII words of three letters or more in text, in lower case.
std::set<std::string> words_of(std::string_view text) {
    // Text is cut at every character that is not a letter, so digits, underscores and dots end a
    // word too. "qzproj/qzone.dat 12 of 40" gives "qzproj", "qzone" and "dat"; "of" is too short
    // to be kept.
    std::set<std::string> out;
    std::string word;
    // Ends the word being built. The word is cleared even when it is too short to keep, or its
    // letters would run into the next one.
    auto flush = [&] {
        if (word.size() >= 3) out.insert(word);
        word.clear();
    };
    for (const char c : text) {
        // The cast matters: a char may be negative for UTF-8 bytes above 127, and std::isalpha is
        // undefined for such values. Those bytes end a word, so "öffnen" leaves "ffnen". Catalog
        // texts and shown texts are cut by this same function, so such fragments still match each
        // other.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        } else {
            flush();
        }
    }
    // A text that ends in a letter has no separator after its last word, so the word is stored
    // here.
    flush();
    return out;
}

// The union of the words of all texts in one locale. It keeps no link from a word to its key, so
// the later check asks whether the language uses a word anywhere, not whether a given text got the
// right translation.
std::set<std::string> catalog_words(std::string_view locale) {
    std::set<std::string> out;
    for (const std::string_view key : i18n::keys_of(locale)) {
        // A key without a text in this locale adds nothing. A word that is already in out stays
        // behind in the temporary set and goes away with it.
        if (auto text = i18n::try_translate(locale, key)) out.merge(words_of(*text));
    }
    return out;
}

// One text as the window shows it, with where it was found.
struct Shown {
    std::string text;
    // Used only in the failure message, to lead the reader to the widget or menu.
    std::string where;
};

std::string plain(const QString& text) {
    // Markup has to go first: the tag and attribute names in something like <a href="..."> would
    // otherwise be taken for words the user sees.
    if (Qt::mightBeRichText(text))
        return QTextDocumentFragment::fromHtml(text).toPlainText().toStdString();
    return text.toStdString();
}

void add(std::vector<Shown>& out, const QString& text, const std::string& where) {
    // Empty texts are dropped here, so they do not count towards the minimum number of texts the
    // test asks for at its end.
    if (!text.isEmpty()) out.push_back({plain(text), where});
}

std::string name_of(const QObject* o) {
    // A class without its own Q_OBJECT reports the name of its nearest base that has one. A widget
    // without an object name gives a label such as "QLabel#".
    return std::string(o->metaObject()->className()) + "#" + o->objectName().toStdString();
}

// Reads the menu's actions without opening it, and goes down into submenus. A submenu's text may
// be added twice, as the action's text and as the menu's title; the repeat is harmless because
// equal findings are reported once.
void collect_menu(const QMenu* menu, const std::string& where, std::vector<Shown>& out) {
    add(out, menu->title(), where + " menu " + name_of(menu));
    for (const QAction* a : menu->actions()) {
        add(out, a->text(), where + " menu " + menu->title().toStdString());
        if (a->menu()) collect_menu(a->menu(), where, out);
    }
}

// Every visible text under root: labels and buttons (the painted panel texts too), tooltips,
// placeholders, accessible names and descriptions, window titles.
void collect(const QWidget* root, const std::string& where, std::vector<Shown>& out) {
    // findChildren returns descendants only, so root is put in by hand.
    std::vector<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>()) widgets.push_back(w);
    for (const QWidget* w : widgets) {
        // isVisibleTo asks whether the widget would show if root did, which leaves out the pages
        // and panels hidden in the current state. They are read in the step that shows them.
        if (w != root && !w->isVisibleTo(root)) continue;
        const std::string at = where + " " + name_of(w);
        if (const auto* l = qobject_cast<const QLabel*>(w)) add(out, l->text(), at);
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) add(out, b->text(), at);
        if (const auto* e = qobject_cast<const QLineEdit*>(w)) add(out, e->placeholderText(), at);
        if (const auto* p = qobject_cast<const ui::panels::PanelText*>(w)) add(out, p->text(), at);
        add(out, w->toolTip(), at + " tooltip");
        add(out, w->accessibleName(), at + " accessible name");
        add(out, w->accessibleDescription(), at + " accessible description");
        // Only a window displays its title, so one set on an embedded widget is no visible text.
        if (w->isWindow()) add(out, w->windowTitle(), at + " title");
    }
}

// The words of names, which read alike in every language: the fixture's (its folders too),
// the product's, the developer caches' folder names, the folders and file types the settings
// list.
std::set<std::string> name_words(const std::string& fixture_folders) {
    // A word in this set is excused wherever it appears, not only inside the name it comes from.
    // Each addition therefore weakens the check a little: "drive" is in it through "Drive", so an
    // untranslated "drive" in a sentence goes unreported.
    std::set<std::string> out = words_of(fixture_folders);
    out.merge(words_of(ui::modals::kProductSite));
    for (const auto& p : scanner::known::patterns()) out.merge(words_of(p.folder_name));
    // The default settings are what the fixture runs with, so their ignored folders and file types
    // are the ones on the settings page.
    const models::settings::AppSettings defaults;
    for (const std::string& f : defaults.dedup_ignored_folders) out.merge(words_of(f));
    for (const std::string& e : defaults.dedup_ignored_exts) out.merge(words_of(e));
    for (const std::string_view e : ui::settings_page::TYPE_CHIPS) out.merge(words_of(e));
    // These pass through the same splitter as shown text: "node_modules" excuses "node" and
    // "modules", and "EXT4" excuses "ext".
    for (const char* name : {"Kestrova", "Dropbox", "OneDrive", "iCloud", "Google", "Drive",
                             "English", "qzproj", "node_modules", "qzmod", "qzone", "qztwo", "qzq",
                             "dat", "Qzdisk", "qzmnt", "qzuser", "EXT4", "qzfeed"}) {
        out.merge(words_of(name));
    }
    return out;
}

// Fails on each English word of the catalog in shown that locale's catalog translates and
// that is not one of names.
void expect_no_english(const std::string& locale, const std::vector<Shown>& shown,
                       const std::set<std::string>& names) {
    // When locale is "en" both sets are equal, so no word can be reported. That run still takes
    // the window through all its steps and checks the fixture's assertions.
    const std::set<std::string> english = catalog_words("en");
    const std::set<std::string> local = catalog_words(locale);
    std::set<std::string> reported;
    for (const Shown& s : shown) {
        for (const std::string& w : words_of(s.text)) {
            // A word is left alone if the English catalog does not use it, if the locale's own
            // catalog uses it in some text, or if it is a name. Suppose "folder" is in the English
            // catalog but nowhere in the German one: a German window showing "Choose folder" then
            // fails on "folder".
            if (!english.count(w) || local.count(w) || names.count(w)) continue;
            // The same text turns up in many steps, so a word and text pair is reported once, with
            // the first place it was seen. A word holds letters only, so the line break keeps the
            // two parts of the key apart.
            if (reported.insert(w + "\n" + s.text).second) {
                // A non-fatal failure, so one run lists all the leftovers instead of stopping at
                // the first.
                ADD_FAILURE() << locale << ": English \"" << w << "\" in \"" << s.text << "\" ("
                              << s.where << ")";
            }
        }
    }
}

// The window over a scanned temporary folder, in one locale.
class WindowTexts : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // The current locale outlives the fixture, so it is kept here for TearDown to put back.
        saved_ = i18n::current_locale();
        // Set before the window and the actions are made, so that their texts are in this locale
        // from the start.
        i18n::set_locale(GetParam());
        tree_.mkdir("qzproj");
        tree_.mkdir("qzproj/node_modules");
        tree_.data_file("qzproj/node_modules/qzmod.js", 4096);
        tree_.data_file("qzproj/qzone.dat", 8192);
        // The same size as qzone.dat, 8192 bytes; the test later presents these two as a duplicate
        // group.
        tree_.data_file("qzproj/qztwo.dat", 8192);
        // Twelve small files of 100 to 111 bytes, all of different sizes. The test queues them
        // under these same names.
        for (int i = 0; i < 12; ++i) tree_.file("qzq" + std::to_string(i) + ".dat", 100 + i);
        ScannerState s(
            models::settings::AppSettings{},
            {utils::disks::DiskEntry{"Qzdisk", "/qzmnt", "EXT4",
                                     utils::disks::DriveKind(utils::disks::DriveKind::Local{}),
                                     1000000, 400000, 400000}},
            {CloudAccount{CloudProvider::Dropbox, "qzuser", "t", std::nullopt, std::nullopt},
             CloudAccount{CloudProvider::GoogleDrive, "qzuser", "t", std::nullopt, std::nullopt}},
            true);
        // The language in the settings is kept equal to the current locale, so the two do not
        // disagree while the window is built.
        s.settings.language = GetParam();
        ctx_ = std::make_unique<AppContext>(std::move(s), settings_dir_.path());
        runs::scan_run::ScanHooks hooks;
        // The save step of a scan does nothing here. The hooks have to be in place before
        // start_scan below.
        hooks.save = [](auto, auto, auto, auto) {};
        ctx_->set_scan_hooks(hooks);
        // Made before the window, which is given this object, and kept alive for as long as the
        // window exists.
        actions_owner_ = std::make_unique<QObject>();
        actions::register_actions(*ctx_, actions_owner_.get());
        window_ = std::make_unique<MainWindow>(*ctx_, actions_owner_.get());
        window_->resize(1240, 760);
        window_->show();
        settle();
        window_->view()->start_scan(tree_.path());
        QElapsedTimer t;
        t.start();
        // The event loop is pumped by hand, about 20 ms at a time, until both the scan and the
        // cleanup search end. After 20 seconds the wait gives up without failing; the assertions
        // at the top of the test then catch an unfinished scan.
        while ((ctx_->state().scanning || ctx_->state().cleanup_running) && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        settle();
    }
    void TearDown() override {
        // The window goes while the context and the actions it refers to still exist, and before
        // the locale changes back.
        window_.reset();
        i18n::set_locale(saved_);
    }

    // processEvents alone does not reliably carry out deleteLater, so the deferred deletions are
    // sent explicitly. Without that, replaced widgets could still be found and read. Three rounds
    // let events that were posted by other events run too.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The texts may be read only after the window has caught up with the state, so each change is
    // followed by settle().
    void set(const std::function<void(ScannerState&)>& fn) {
        ctx_->update(fn);
        settle();
    }
    // The window's visible texts and its menus' as they stand, labelled with the step.
    void look(const std::string& step) {
        // shown_ grows over all the steps and is checked once at the end. The menus need the loop
        // below because a closed menu is a hidden widget, which collect passes over.
        collect(window_.get(), step, shown_);
        for (const QAction* a : window_->menuBar()->actions()) {
            if (a->menu()) collect_menu(a->menu(), step, shown_);
        }
    }
    std::string in_tree(const std::string& rel) const { return tree_ / rel; }

    std::set<std::string> fixture_words() const {
        // Both temporary paths can appear on screen, and their folder names depend on the machine.
        return name_words(tree_.path() + " " + settings_dir_.path());
    }

    std::vector<Shown> shown_;
    // Members are destroyed in reverse order, so the folders outlive the context and the window
    // that use them.
    testing::TempDir tree_;
    testing::TempDir settings_dir_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<QObject> actions_owner_;
    std::unique_ptr<MainWindow> window_;

  private:
    std::string saved_;
};

TEST_P(WindowTexts, NoEnglishWordIsLeftWhereTheCatalogTranslatesIt) {
    // A fatal check, since the steps below would look at the wrong page if the scan had not ended
    // on the chart.
    ASSERT_EQ(ctx_->state().page, Page::Chart) << "the scan did not finish";
    ASSERT_FALSE(ctx_->state().cleanup_matches.items().empty())
        << "the developer-cache finder found nothing";

    // The main page with the right column, the queue, notices and the status line's notices.
    set([&](ScannerState& s) {
        s.selected_path = in_tree("qzproj/qzone.dat");
        models::dedup::DuplicateGroup g;
        g.paths = {in_tree("qzproj/qzone.dat"), in_tree("qzproj/qztwo.dat")};
        g.size = 8192;
        // The state holds the groups behind a pointer to const, so a new list is built and swapped
        // in, not edited in place.
        s.dup_groups =
            std::make_shared<const std::vector<models::dedup::DuplicateGroup>>(std::vector{g});
        s.dedup_done = true;
        for (int i = 0; i < 12; ++i)
            s.reclaim_queue.push_back({in_tree("qzq" + std::to_string(i) + ".dat"), 0});
        s.watch_notice = std::string(live::fs_watch::NOTICE_MISSED);
        s.last_stats = models::node::ScanStats{};
        // Valid only because the line above has just filled the optional.
        s.last_stats->unreadable_dirs = 3;
        s.full_disk_access = false;
        s.error = cloud::auth::not_set_up_text(CloudProvider::Dropbox);
        s.failed_notice = models::state::FailedNotice{
            2,
            std::chrono::steady_clock::now(),
            true,
            {{in_tree("qzq0.dat"), std::string(runs::delete_run::WORKER_ENDED)}},
            false};
        s.delete_progress = models::state::DeleteProgress{1, 3};
    });
    look("main page");
    set([](ScannerState& s) {
        // The second round uses other variants of the same notices: a failure without a list of
        // paths, a reclaimed notice, a running duplicate search and another watch notice. Each of
        // them can bring texts the first round did not show.
        s.failed_notice =
            models::state::FailedNotice{1, std::chrono::steady_clock::now(), false, {}, false};
        s.reclaimed_notice =
            models::state::ReclaimedNotice{4096, std::chrono::steady_clock::now(), false};
        s.delete_progress.reset();
        s.dedup_running = true;
        s.dedup_total = 4;
        s.dedup_progress = 4;
        s.watch_notice = std::string(live::fs_watch::NOTICE_ROOT_BACK);
        // value() throws if there is no scan root, so this step relies on the finished scan.
        s.current_path = s.scan_root.value() + "/qzproj";
        // The state holds this message in English. The step passes only if the window turns it
        // into the locale's words before showing it.
        s.error =
            "This account's saved sign-in is no longer valid (HTTP 401). Disconnect and reconnect "
            "it to continue.";
    });
    look("main page, searching");
    set([](ScannerState& s) {
        s.dedup_running = false;
        s.failed_notice.reset();
        s.reclaimed_notice.reset();
    });

    // Each dialog and popover.
    const std::pair<const char*, std::function<void(ScannerState&)>> overlays[] = {
        {"about", [](ScannerState& s) { s.about_open = true; }},
        {"add target",
         [](ScannerState& s) {
             s.add_target_open = true;
             s.connect_status = models::state::ConnectFailed{
                 cloud::auth::not_set_up_text(CloudProvider::OneDrive)};
         }},
        {"add target, timed out",
         [](ScannerState& s) {
             // The same dialog again with another failure text, because only one connect status
             // can be shown at a time.
             s.add_target_open = true;
             s.connect_status = models::state::ConnectFailed{std::string(cloud::auth::TIMED_OUT)};
         }},
        {"disconnect",
         [](ScannerState& s) {
             s.pending_disconnect = {{"Dropbox", "qzuser"}};
         }},
        {"account menu",
         [](ScannerState& s) {
             s.account_menu = {{"https://qzfeed.example", 40, 60}};
         }},
        {"confirm deletion", [](ScannerState& s) { s.confirm_queue_delete = true; }},
    };
    for (const auto& [name, open] : overlays) {
        set(open);
        // One overlay is open at a time, and the reset below clears every field the openers set. A
        // new entry that sets another field needs it cleared there too, or its overlay stays open
        // in the later steps.
        look(name);
        set([](ScannerState& s) {
            s.about_open = false;
            s.add_target_open = false;
            s.connect_status.reset();
            s.pending_disconnect.reset();
            s.account_menu.reset();
            s.confirm_queue_delete = false;
        });
    }
    // This flag lives in the view and not in ScannerState, so set() does not apply. The redraw has
    // to be asked for by hand.
    window_->view()->queue_menu_open = true;
    ctx_->redraw();
    settle();
    look("queue menu");
    // No redraw is asked for here; the next set() updates the window.
    window_->view()->queue_menu_open = false;

    // The settings page with each Details panel, and the volumes page.
    for (const auto kind :
         {scanner::known::CacheKind::Package, scanner::known::CacheKind::Compilation}) {
        set([kind](ScannerState& s) {
            s.page = Page::Settings;
            s.cache_details_open = kind;
        });
        look("settings page");
    }
    set([](ScannerState& s) {
        s.page = Page::Volumes;
        s.cache_details_open.reset();
    });
    look("volumes page");
    set([](ScannerState& s) {
        s.page = Page::Chart;
        s.snapshot_source = "/qzproj/qzone.json";
        // The message is joined from two constants, so the window has to cope with a prefix
        // followed by a separate reason.
        s.error = std::string(runs::connect_run::PREVIEW_FAILED_PREFIX) +
                  std::string(cloud::ops::TOO_LARGE);
    });
    look("opened from a file");

    // The update check's reports.
    for (const auto outcome : {updater::Outcome::NoFeed, updater::Outcome::UpToDate,
                               updater::Outcome::Newer, updater::Outcome::Failed}) {
        updater::Report r;
        r.outcome = outcome;
        r.running_version = "0.1.0";
        // Versions are digits and dots and add no words, so the same report data can serve all
        // four outcomes.
        r.feed = {"0.2.0", "https://qzfeed.example", ""};
        QMessageBox* box = updater::show_report(r, [](const std::string&) { return true; });
        settle();
        // Read while the box is still open. After close() and settle() the pointer is not used
        // again, as the deferred deletions have run by then.
        collect(box, "update report", shown_);
        box->close();
        settle();
    }

    // Guards against passing on nothing: if the collecting broke, there would be few texts and no
    // failures.
    ASSERT_GT(shown_.size(), 100u);
    expect_no_english(GetParam(), shown_, fixture_words());
}

// A language picked on the settings page rewrites the menu bar too, not only the pages.
TEST(WindowLanguage, MenusFollowALanguageChosenInTheSettings) {
    const std::string saved = i18n::current_locale();
    i18n::set_locale("en");
    testing::TempDir settings_dir;
    AppContext ctx(ScannerState(models::settings::AppSettings{}, {}, {}, true),
                   settings_dir.path());
    QObject owner;
    actions::register_actions(ctx, &owner);
    {
        // The inner block ends the window's life before the actions' owner, the context and the
        // restored locale.
        MainWindow window(ctx, &owner);
        window.show();
        ctx.update([](ScannerState& s) { s.page = Page::Settings; });
        QCoreApplication::processEvents();
        auto* german = window.findChild<QAbstractButton*>(QStringLiteral("settings-language-de"));
        ASSERT_NE(german, nullptr);
        // click() runs the button's handlers before it returns; the events after it let the window
        // rebuild its texts.
        german->click();
        QCoreApplication::processEvents();
        std::vector<std::string> titles;
        for (const QAction* a : window.menuBar()->actions())
            titles.push_back(a->text().toStdString());
        // The order counts as well as the words. The first menu carries the product's name, which
        // stays the same in German.
        EXPECT_EQ(titles, (std::vector<std::string>{"Kestrova", "Datei", "Ansicht", "Gehe zu"}));
        // Index 1 is the "Datei" menu of the list above.
        const QAction* file = window.menuBar()->actions().at(1);
        ASSERT_NE(file->menu(), nullptr);
        EXPECT_EQ(file->menu()->actions().front()->text().toStdString(), "Ordner öffnen…");
        // The page the choice was made on is all German at once.
        std::vector<Shown> shown;
        collect(&window, "settings page after the choice", shown);
        for (const QAction* a : window.menuBar()->actions()) {
            if (a->menu()) collect_menu(a->menu(), "after the choice", shown);
        }
        expect_no_english("de", shown, name_words(settings_dir.path()));
    }
    i18n::set_locale(saved);
}

// Runs the whole fixture once for each supported locale. The range is read through two calls, so
// both must refer to the same container.
INSTANTIATE_TEST_SUITE_P(EveryLocale, WindowTexts,
                         ::testing::ValuesIn(std::vector<std::string>(
                             i18n::supported_locales().begin(), i18n::supported_locales().end())),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, so a code
                             // such as "pt-BR" becomes "pt_BR".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kestrova::app

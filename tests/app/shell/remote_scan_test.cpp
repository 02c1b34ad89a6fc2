// A folder on another machine scanned from the window: "Scan a remote folder…" in the "+"
// dialog and the File menu, the tree shown as a snapshot naming its host, the sidebar card,
// Rescan, Cancel and Escape, the scan history and "Compare with…". The remote is a real
// OpenSSH server on a loopback port.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <thread>

#include "app/startup.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "app/ui/pages/volumes_card.h"
#include "core/history/history.h"
#include "core/models/ncdu_format.h"
#include "core/runs/compare_run.h"
#include "support/arena_builder.h"
#include "support/scoped_env.h"
#include "support/ssh_server.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using models::state::ScannerState;

// Drives a real window: tests act through widgets, then read the outcome from the shared state and
// from the labels. Members are destroyed in reverse order, so the application goes before the
// environment and the two temporary directories it was using.
struct RemoteScanWindow : ::testing::Test {
    testing::TempDir dir;
    testing::TempDir settings_dir;
    testing::ScopedEnv env;
    std::unique_ptr<Application> app;

    void SetUp() override {
        env.set("KESTROVA_SSH_COMMAND", std::nullopt);
        app = start_application(ScannerState(models::settings::AppSettings{}, {}, {}, true),
                                {settings_dir.path(), false});
        // No askpass program here, whatever the machine has: ssh runs with BatchMode.
        view().remote_hooks.askpass = std::optional<std::string>{};
        // The window is shown and active before any test runs, because the tests send Escape to
        // the focused widget and mouse clicks to the native window handle. If activation fails,
        // the assertion ends SetUp and gtest does not run the test body.
        app->window->show();
        app->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app->window.get()));
        settle();
    }
    ui::AppView& view() { return *app->window->view(); }
    const ScannerState& state() { return app->ctx->state(); }
    // Three passes, because handling one event can queue another, such as a state change that
    // leads to a repaint. It does not wait for work on other threads; wait_until_done() is for
    // that.
    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Keeps the event loop turning until the scan ends, for at most 30 seconds. It returns at once
    // if no scan has started, so callers trigger the scan first. A failed assertion leaves only
    // this helper and the calling test goes on, which is why tests check the arena themselves
    // afterwards.
    void wait_until_done() {
        QElapsedTimer t;
        t.start();
        while (state().scanning && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(state().scanning);
        settle();
    }
    // Null both for a widget that does not exist and for one hidden inside the view, so
    // EXPECT_FALSE(shown(...)) covers either. Callers that dereference the result directly rely on
    // the widget being on screen.
    template <class W>
    W* shown(const QString& name) {
        auto* w = view().findChild<W*>(name);
        return w && w->isVisibleTo(&view()) ? w : nullptr;
    }
    // Reads the label whether or not it is visible; the name must exist in the view.
    QString text(const char* name) { return view().findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    // Matches the label exactly, including the "…" character, and gives null when the File menu
    // has no such entry.
    QAction* file_menu_entry(const QString& label) {
        for (QAction* menu : app->window->menuBar()->actions()) {
            if (menu->text() != "File") continue;
            for (QAction* a : menu->menu()->actions())
                if (a->text() == label) return a;
        }
        return nullptr;
    }
    // Fills the dialog's fields and presses "Scan".
    void scan_in_dialog(const QString& host, const QString& path) {
        // The remote dialog must already be open. After pressing the button this only settles and
        // does not wait for the scan, so a caller can check a refused input as well as a scan
        // still under way.
        auto* host_field = shown<QLineEdit>(QStringLiteral("remote-host"));
        auto* path_field = shown<QLineEdit>(QStringLiteral("remote-path"));
        ASSERT_TRUE(host_field && path_field);
        host_field->setText(host);
        path_field->setText(path);
        shown<QPushButton>(QStringLiteral("remote-scan"))->click();
        settle();
    }
};

TEST_F(RemoteScanWindow, PlusDialogScansTheRemoteFolderAndRemembersItsCard) {
    // A machine without ssh skips the test, while a server that is available but does not start
    // fails it.
    if (auto why = testing::ssh_unavailable()) GTEST_SKIP() << *why;
    testing::SshServer server(dir, {{"kestrova-cli", KESTROVA_CLI_PATH}});
    if (auto why = server.start()) FAIL() << *why;
    // Set after the server has started and before the first scan, so that scan already reaches the
    // test server.
    env.set("KESTROVA_SSH_COMMAND", server.ssh_command());
    dir.mkdir("srv");
    dir.mkdir("srv/media");
    dir.data_file("srv/media/film.mkv", 6000);
    dir.data_file("srv/notes.txt", 1000);
    const std::string root = dir / "srv";
    const std::string target = server.target(root);

    shown<QPushButton>(QStringLiteral("add-target"))->click();
    settle();
    ASSERT_TRUE(shown<QPushButton>(QStringLiteral("add-target-remote")));
    shown<QPushButton>(QStringLiteral("add-target-remote"))->click();
    settle();
    EXPECT_FALSE(state().add_target_open);
    // A path that is not absolute names no remote folder: the dialog says so and stays.
    scan_in_dialog(QStringLiteral("kestrova-test"), QStringLiteral("srv"));
    ASSERT_TRUE(shown<QLabel>(QStringLiteral("remote-error")));
    EXPECT_TRUE(state().remote_dialog_open);
    EXPECT_FALSE(state().scanning);
    // The dialog stayed open after the refused path, so the same fields are filled again, now with
    // an absolute path.
    scan_in_dialog(QStringLiteral("kestrova-test"), QString::fromStdString(root));
    EXPECT_FALSE(state().remote_dialog_open);
    EXPECT_TRUE(state().scanning);
    // Either title is right: it depends on whether the remote has begun to send by the time the
    // events are processed.
    EXPECT_TRUE(text("top-bar-title").startsWith("Connecting to kestrova-test") ||
                text("top-bar-title").startsWith("Receiving from kestrova-test"))
        << text("top-bar-title").toStdString();
    wait_until_done();

    ASSERT_TRUE(state().arena) << state().error.value_or("");
    // 6000 bytes in media/film.mkv plus 1000 in notes.txt.
    EXPECT_EQ(state().arena->nodes[state().arena->root].size, 7000u);
    EXPECT_EQ(state().scan_root, root);
    EXPECT_EQ(text("top-bar-title"), QString::fromStdString(root));
    const QString status = text("status-line");
    EXPECT_TRUE(status.startsWith("Scanned on kestrova-test · files not here")) << status.toStdString();
    // A snapshot: nothing that needs the files is offered.
    EXPECT_FALSE(shown<QPushButton>(QStringLiteral("toolbar-reveal")));
    EXPECT_FALSE(shown<QWidget>(QStringLiteral("folder-card")));
    // Rescan is offered although the files are not here, unlike for an opened file whose root is
    // missing: the remote folder can be scanned again over ssh.
    ASSERT_TRUE(shown<QPushButton>(QStringLiteral("toolbar-rescan")));
    EXPECT_FALSE(shown<QPushButton>(QStringLiteral("toolbar-cancel-scan")));

    // The card: host, path and size; remembered in the settings file.
    auto* card = shown<ui::volumes::VolCard>(QStringLiteral("remote-card/") + QString::fromStdString(target));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->content().active);
    EXPECT_EQ(card->content().name, "kestrova-test");
    EXPECT_NE(card->content().sub.find(root), std::string::npos) << card->content().sub;
    // Read back from the settings directory rather than from the state, which shows that the
    // target was really written.
    ASSERT_EQ(models::settings::load_settings(settings_dir.path()).remote_targets.size(), 1u);

    // Rescan runs the remote scan again and shows what changed there.
    dir.data_file("srv/media/new.mkv", 500);
    shown<QPushButton>(QStringLiteral("toolbar-rescan"))->click();
    settle();
    EXPECT_TRUE(state().scanning);
    wait_until_done();
    ASSERT_TRUE(state().arena);
    // 7000 from before plus the new 500. Scanning the same target twice still leaves one
    // remembered entry.
    EXPECT_EQ(state().arena->nodes[state().arena->root].size, 7500u);
    EXPECT_EQ(state().settings.remote_targets.size(), 1u);

    // The card's "×" forgets it.
    card = shown<ui::volumes::VolCard>(QStringLiteral("remote-card/") + QString::fromStdString(target));
    // Looked up again instead of reusing the earlier pointer, so the test does not depend on the
    // card widget surviving a rescan.
    ASSERT_TRUE(card);
    // The "×" is located by the card's own geometry. The click goes to the native window, so its
    // centre is mapped from card to window coordinates.
    QTest::mouseClick(app->window->windowHandle(), Qt::LeftButton, {},
                      card->mapTo(app->window.get(), card->card_geometry().close.center().toPoint()));
    settle();
    EXPECT_TRUE(state().settings.remote_targets.empty());
    EXPECT_FALSE(shown<ui::volumes::VolCard>(QStringLiteral("remote-card/") + QString::fromStdString(target)));
    EXPECT_TRUE(models::settings::load_settings(settings_dir.path()).remote_targets.empty());

    // `kestrova TARGET` scans it there too.
    open_path_argument(view(), target);
    // The card was forgotten just before, so a target given as an argument needs no remembered
    // entry.
    EXPECT_TRUE(state().scanning);
    wait_until_done();
    ASSERT_TRUE(state().remote);
    EXPECT_EQ(state().remote->target, target);
    ASSERT_TRUE(state().arena);
    EXPECT_EQ(state().arena->nodes[state().arena->root].size, 7500u);
}

// Each remote scan goes to the history under its ssh:// target, apart from the local folder of
// the same path; "Compare with…" on the remote tree offers its earlier remote scan, and a
// Rescan is compared with it again.
TEST_F(RemoteScanWindow, RemoteScansAreRecordedAndComparedWithTheEarlierOne) {
    if (auto why = testing::ssh_unavailable()) GTEST_SKIP() << *why;
    testing::SshServer server(dir, {{"kestrova-cli", KESTROVA_CLI_PATH}});
    if (auto why = server.start()) FAIL() << *why;
    env.set("KESTROVA_SSH_COMMAND", server.ssh_command());
    constexpr size_t MiB = size_t{1} << 20;
    dir.mkdir("srv");
    dir.mkdir("srv/media");
    dir.data_file("srv/media/film.mkv", 2 * MiB);
    const std::string root = dir / "srv";
    const std::string canonical = "ssh://kestrova-test" + root;
    const std::string history_dir = history::history_dir(settings_dir.path());
    // A scan of the local folder of the same path, a day ago: never offered for the remote tree.
    const auto day_ago = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
        86400);
    // The arena holds nothing but its root: only the record's path and its age matter here.
    ASSERT_TRUE(history::record(testing::ArenaBuilder(root).arena, root, day_ago, models::size_basis::SizeBasis::Apparent,
                                {}, history_dir));
    const auto recorded = [&] { return history::list(std::string_view(canonical), history_dir).records.size(); };
    // The end of a scan is not taken as proof that its record is on disk, so the history is listed
    // again until n records appear. More than n fails too.
    const auto wait_recorded = [&](size_t n) {
        QElapsedTimer t;
        t.start();
        while (recorded() < n && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(recorded(), n);
    };

    open_path_argument(view(), server.target(root));
    wait_until_done();
    ASSERT_TRUE(state().arena) << state().error.value_or("");
    wait_recorded(1);
    const history::Listing first = history::list(std::string_view(canonical), history_dir);
    EXPECT_EQ(first.records[0].root, canonical);
    EXPECT_EQ(first.records[0].total_bytes, 2 * MiB);
    EXPECT_EQ(history::list(std::string_view(root), history_dir).records.size(), 1u) << "the local one alone";

    // A second scan in the same second would take the first one's place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The remote tree grows from 2 MiB to 5 MiB.
    dir.data_file("srv/media/new.mkv", 3 * MiB);
    shown<QPushButton>(QStringLiteral("toolbar-rescan"))->click();
    settle();
    wait_until_done();
    wait_recorded(2);

    QMenu* menu = view().main_page()->compare_menu();
    ASSERT_NE(menu, nullptr);
    // The menu is never popped up here, so the signal is sent by hand to have its history entries
    // filled in.
    Q_EMIT menu->aboutToShow();
    settle();
    auto* earlier = menu->findChild<QAction*>(QStringLiteral("compare-history-0"));
    ASSERT_NE(earlier, nullptr);
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("compare-history-1")), nullptr)
        << "neither the scan shown nor the local folder's is offered";
    EXPECT_TRUE(earlier->text().endsWith(QStringLiteral("s ago"))) << earlier->text().toStdString();
    earlier->trigger();
    QElapsedTimer t;
    // The comparison is not covered by the scanning flag, so it gets its own wait.
    t.start();
    while (!runs::compare_run::active(state()) && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(runs::compare_run::active(state()));
    EXPECT_EQ(state().comparison->result->total_delta(), int64_t(3 * MiB));
    ASSERT_EQ(state().comparison->result->added.size(), 1u);
    EXPECT_EQ(state().comparison->result->added[0].path, root + "/media/new.mkv");

    // Rescan again: the new tree is compared with the same earlier scan.
    dir.data_file("srv/more.bin", 1 * MiB);
    shown<QPushButton>(QStringLiteral("toolbar-rescan"))->click();
    settle();
    wait_until_done();
    t.restart();
    while (!runs::compare_run::active(state()) && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(runs::compare_run::active(state()));
    // 6 MiB against the first scan's 2 MiB. Had the rescan been compared with the second scan's 5
    // MiB, the delta would be 1 MiB.
    EXPECT_EQ(state().comparison->result->total_delta(), int64_t(4 * MiB));
    EXPECT_EQ(state().comparison->label, earlier->text().toStdString());
}

// From the File menu, with a remote that streams without end: Escape ends ssh and the tree
// shown before comes back; the Cancel button does the same.
TEST_F(RemoteScanWindow, EscapeAndCancelEndTheScanAndKeepThePreviousTree) {
    testing::ArenaBuilder b("/home/me");
    b.add(0, "a.txt", 300);
    auto before = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    // Puts a finished local tree straight into the state, so there is something to come back to
    // without running a scan.
    app->ctx->update([&](ScannerState& s) {
        s.arena = before;
        s.scan_root = "/home/me";
        s.current_path = "/home/me";
        s.page = models::state::Page::Chart;
    });
    // Counts the hook runs that ended by seeing the cancel flag. It is atomic because the hook
    // blocks until cancelled and so has to run off the thread that processes events.
    std::atomic<int> pid_seen{0};
    // Takes the place of the ssh run: reports 12 entries, then checks the cancel flag every 5 ms
    // and returns only once it is set.
    view().remote_hooks.scan = [&](const remote::remote_scan::Request&, remote::remote_scan::Progress& p) {
        p.entries.store(12);
        while (!p.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid_seen.fetch_add(1);
        return remote::remote_scan::ScanResult(utils::err(std::string(remote::remote_scan::CANCELLED_TEXT)));
    };
    QAction* entry = file_menu_entry(QStringLiteral("Scan a remote folder…"));
    ASSERT_NE(entry, nullptr);
    // Both rounds use the same window, so the second also shows that a cancelled scan leaves it
    // ready for another.
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        entry->trigger();
        settle();
        scan_in_dialog(QStringLiteral("nas"), QStringLiteral("/srv"));
        ASSERT_TRUE(state().scanning);
        QElapsedTimer t;
        t.start();
        // Waits for the hook's count of 12 to reach the title, so that the cancel hits a scan that
        // is truly running.
        while (!text("top-bar-title").startsWith("Receiving from nas: 12") && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_TRUE(text("top-bar-title").startsWith("Receiving from nas: 12")) << text("top-bar-title").toStdString();
        if (escape) {
            // Escape goes to whatever has the keyboard focus, as a real key press would, or to the
            // view when nothing has.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view(), Qt::Key_Escape);
        } else {
            ASSERT_TRUE(shown<QPushButton>(QStringLiteral("toolbar-cancel-scan")));
            shown<QPushButton>(QStringLiteral("toolbar-cancel-scan"))->click();
        }
        wait_until_done();
        // Compares pointers: the very same tree object must be back, not an equal copy. The
        // cancellation text returned by the hook must not show up as an error, and the cancelled
        // target is not remembered.
        EXPECT_EQ(state().arena, before);
        EXPECT_EQ(state().scan_root, "/home/me");
        EXPECT_FALSE(state().remote);
        EXPECT_FALSE(state().error);
        EXPECT_TRUE(state().settings.remote_targets.empty());
    }
    // One per round: each cancel reached the running scan and did not merely reset the page.
    EXPECT_EQ(pid_seen.load(), 2);
}

}  // namespace
}  // namespace kestrova::app

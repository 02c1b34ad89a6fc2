// Scan files opened in the window: a saved scan or an ncdu export from the command line, the
// "Open Scan…" menu entry and a drop; what the page offers for a tree read from a file.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <fstream>

#include "app/startup.h"
#include "app/ui/common/drag_path.h"
#include "app/ui/pages/view.h"
#include "core/models/ncdu_format.h"
#include "core/models/scan_store.h"
#include "core/utils/format.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using models::node::NodeArena;
using models::size_basis::SizeBasis;

NodeArena tree_at(const std::string& root) {
    testing::ArenaBuilder b(root);
    const uint32_t docs = b.add(0, "docs", 0, true);
    b.add(docs, "a.txt", 3000);
    b.add(0, "b.bin", 2000);
    return std::move(b.arena);
}

struct OpenScan : ::testing::Test {
    testing::TempDir dir;
    testing::TempDir settings_dir;
    std::unique_ptr<Application> app;

    void SetUp() override {
        app = start_application(
            models::state::ScannerState(models::settings::AppSettings{}, {}, {}, true),
            {settings_dir.path(), false});
        settle();
    }
    ui::AppView& view() { return *app->window->view(); }
    const models::state::ScannerState& state() { return app->ctx->state(); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string ncdu_export(const std::string& name, const std::string& root) {
        return write(name, models::ncdu_format::write_string(tree_at(root), SizeBasis::Apparent,
                                                             {"ncdu", "2.2", 1700000000}));
    }
    std::string saved_scan(const std::string& name, const std::string& root) {
        return write(name, *models::scan_store::serialize(tree_at(root), root, 1700000000));
    }

    void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void wait_until_open() {
        QElapsedTimer t;
        t.start();
        while (state().scanning && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_FALSE(state().scanning);
        settle();
    }
    template <class W>
    W* find(const char* name) {
        return view().findChild<W*>(QString::fromLatin1(name));
    }
    bool visible(const char* name) {
        auto* w = find<QWidget>(name);
        return w != nullptr && w->isVisibleTo(&view());
    }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
};

// `kestrova FILE`: both kinds of file show their tree under its root path with its total,
// say where it came from, and offer nothing that needs the files.
TEST_F(OpenScan, ArgumentFileShowsItsTreeAsASnapshot) {
    const std::string gone_root = "/nowhere/kestrova-open-scan";
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"ncdu export", ncdu_export("export.json", gone_root)},
        {"saved scan", saved_scan("scan.bin", gone_root)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_path_argument(view(), c.file);
        EXPECT_TRUE(state().scanning);
        EXPECT_EQ(state().status, "Opening…");
        wait_until_open();
        EXPECT_EQ(text("top-bar-title"), QString::fromStdString(gone_root));
        ASSERT_TRUE(state().arena);
        EXPECT_EQ(state().arena->nodes[state().arena->root].size, 5000u);
        const QString status = text("status-line");
        EXPECT_TRUE(status.startsWith(QString::fromStdString("Opened from " + c.file + " · files not here")))
            << status.toStdString();
        EXPECT_TRUE(status.contains(QString::fromStdString(utils::format::format_bytes(5000))))
            << status.toStdString();
        EXPECT_TRUE(status.contains(QStringLiteral(" · scanned "))) << status.toStdString();
        EXPECT_FALSE(visible("sidebar-error"));
        EXPECT_TRUE(visible("folder-section"));
        // The duplicate finder stays in sight, disabled, with the reason on it.
        auto* dupes = find<QPushButton>("toolbar-find-duplicates");
        EXPECT_TRUE(visible("toolbar-find-duplicates"));
        EXPECT_FALSE(dupes->isEnabled());
        EXPECT_FALSE(dupes->toolTip().isEmpty());
        EXPECT_FALSE(visible("toolbar-reveal"));
        EXPECT_FALSE(visible("selection-reveal"));
        EXPECT_FALSE(visible("queue-zone"));
        EXPECT_FALSE(visible("toolbar-rescan"));  // its root is not here
    }
}

// A folder argument is still scanned, and the scan is no snapshot: Rescan, Reveal and the
// duplicate finder are back.
TEST_F(OpenScan, ArgumentFolderIsScannedAsBefore) {
    dir.file("x.bin", 100);
    open_path_argument(view(), dir.path());
    wait_until_open();
    EXPECT_FALSE(state().snapshot_source);
    EXPECT_EQ(text("top-bar-title"), QString::fromStdString(dir.path()));
    EXPECT_TRUE(visible("toolbar-rescan"));
    EXPECT_TRUE(visible("toolbar-reveal"));
    EXPECT_TRUE(visible("selection-reveal"));
    EXPECT_TRUE(visible("queue-zone"));
    EXPECT_TRUE(find<QPushButton>("toolbar-find-duplicates")->isEnabled());
}

// A snapshot of a folder that exists here offers Rescan, which scans it for real.
TEST_F(OpenScan, RescanOfAFolderThatIsHereScansIt) {
    dir.mkdir("tree");
    dir.file("tree/real.bin", 42);
    view().open_scan_file(ncdu_export("here.json", dir / "tree"));
    wait_until_open();
    ASSERT_TRUE(visible("toolbar-rescan"));
    find<QPushButton>("toolbar-rescan")->click();
    wait_until_open();
    EXPECT_FALSE(state().snapshot_source);
    ASSERT_TRUE(state().arena);
    EXPECT_EQ(state().arena->nodes[state().arena->root].size, 42u);
    EXPECT_TRUE(find<QPushButton>("toolbar-find-duplicates")->isEnabled());
}

// A broken file: one error line on the page with the reader's message, no tree.
TEST_F(OpenScan, ABrokenFileShowsOneError) {
    const std::string file = write("broken.json", R"([1,2,{},[{"name":"/x"},{"name":"a","asize":)");
    open_path_argument(view(), file);
    wait_until_open();
    EXPECT_FALSE(state().arena);
    ASSERT_TRUE(visible("sidebar-error"));
    const QString error = text("sidebar-error");
    EXPECT_TRUE(error.startsWith("Error: not a valid ncdu export")) << error.toStdString();
    EXPECT_FALSE(visible("folder-section"));
}

// "Open Scan…" in the application menu asks through the view's file chooser; cancel does
// nothing.
TEST_F(OpenScan, MenuEntryOpensTheChosenFile) {
    QAction* entry = nullptr;
    for (QAction* menu : app->window->menuBar()->actions()) {
        if (menu->text() != "Kestrova") continue;
        for (QAction* a : menu->menu()->actions())
            if (a->text() == "Open Scan…") entry = a;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    const std::string file = ncdu_export("menu.json", "/nowhere/menu-root");
    std::optional<std::string> choice;
    int asked = 0;
    view().choose_scan_file = [&] {
        ++asked;
        return choice;
    };
    entry->trigger();
    settle();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(state().scan_root);
    choice = file;
    entry->trigger();
    wait_until_open();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(state().scan_root, "/nowhere/menu-root");
    EXPECT_EQ(state().snapshot_source, file);

    // While a scan runs the entry waits, as Open Folder does.
    app->ctx->update([](models::state::ScannerState& s) { s.scanning = true; });
    settle();
    EXPECT_FALSE(entry->isEnabled());
    app->ctx->update([](models::state::ScannerState& s) { s.scanning = false; });
    settle();
    EXPECT_TRUE(entry->isEnabled());
}

// A single regular file dropped from outside opens; a folder, two files or the window's own
// path drag do not.
TEST_F(OpenScan, DroppingAFileOpensIt) {
    const std::string file = ncdu_export("drop.json", "/nowhere/drop-root");
    const std::string other = ncdu_export("other.json", "/nowhere/other-root");
    auto urls = [](std::initializer_list<std::string> paths) {
        auto* data = new QMimeData;
        QList<QUrl> list;
        for (const std::string& p : paths) list << QUrl::fromLocalFile(QString::fromStdString(p));
        data->setUrls(list);
        return data;
    };
    struct Case {
        const char* name;
        QMimeData* data;
        bool opens;
    };
    const Case cases[] = {
        {"a folder", urls({dir.path()}), false},
        {"two files", urls({file, other}), false},
        {"a path drag of the window", ui::to_mime({file, 0}).release(), false},
        {"one file", urls({file}), true},
    };
    const QPoint at(view().width() / 2, view().height() / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMimeData> data(c.data);
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.opens);
        QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view(), &drop);
        wait_until_open();
        EXPECT_EQ(state().snapshot_source.has_value(), c.opens);
    }
    EXPECT_EQ(state().scan_root, "/nowhere/drop-root");
}

}  // namespace
}  // namespace kestrova::app

// Draws the pictures of the reclaim features for the README: the right column after a scan of
// a small made-up workspace (selection, reclaimable caches, duplicates) with items queued, and
// the deletion confirmation. Run by scripts/screenshots under a virtual display; nothing is
// deleted: the confirmation is only shown.
//
//   kestrova-doc-shots OUT_DIR [light]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "app/app_context.h"
#include "app/startup.h"
#include "app/ui/pages/view.h"
#include "core/models/reclaim_queue.h"
#include "core/scanner/dedup.h"
#include "core/scanner/fs.h"
#include "core/scanner/known.h"

namespace {

using namespace kestrova;

void write_file(const std::string& path, size_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    std::string block(4096, fill);
    for (size_t done = 0; done < size; done += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
    }
}

void make(const std::string& path) { ::mkdir(path.c_str(), 0755); }

// A workspace with two projects' caches, a few photos copied twice and some documents.
std::string make_workspace() {
    char tmpl[] = "/tmp/kestrova-shots-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    root += "/workspace";
    make(root);
    for (const char* d : {"/web-app", "/web-app/node_modules", "/web-app/node_modules/react",
                          "/engine", "/engine/target", "/engine/target/debug", "/photos",
                          "/photos/2025", "/backup", "/backup/photos", "/docs", "/ml",
                          "/ml/.venv"}) {
        make(root + d);
    }
    write_file(root + "/web-app/node_modules/react/index.js", 48u << 20, 'r');
    write_file(root + "/web-app/app.ts", 60u << 10, 'a');
    write_file(root + "/engine/target/debug/engine", 96u << 20, 'e');
    write_file(root + "/engine/main.rs", 30u << 10, 'm');
    write_file(root + "/ml/.venv/torch.so", 64u << 20, 't');
    write_file(root + "/photos/2025/beach.jpg", 12u << 20, 'b');
    write_file(root + "/photos/2025/hills.jpg", 9u << 20, 'h');
    write_file(root + "/backup/photos/beach.jpg", 12u << 20, 'b');
    write_file(root + "/backup/photos/hills.jpg", 9u << 20, 'h');
    write_file(root + "/docs/report.pdf", 3u << 20, 'p');
    write_file(root + "/docs/report-copy.pdf", 3u << 20, 'p');
    return root;
}

// Lets the window's fade-ins and the chart's first drawing finish.
void settle(QApplication& app) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500) {
        app.processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kestrova-doc-shots OUT_DIR [light]\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    const bool light = argc > 2 && std::string(argv[2]) == "light";
    QApplication app(argc, argv);
    app::install_fonts();

    const std::string root = make_workspace();
    auto scanned = scanner::fs::scan_root_frac(root, {});
    if (!scanned.ok()) return 1;
    auto tree = std::make_shared<const models::node::NodeArena>(std::move(scanned).value());

    models::settings::AppSettings settings;
    settings.light_mode = light;
    models::state::ScannerState s(settings, {}, {}, true);
    s.arena = tree;
    s.scan_root = root;
    s.current_path = root;
    s.scanned_at = std::chrono::system_clock::now();
    s.page = models::state::Page::Chart;
    s.light = light;
    s.cleanup_matches = scanner::known::scan_known_folders(*tree, {});
    std::atomic<uint64_t> progress{0};
    scanner::dedup::DedupFilter filter = scanner::dedup::DedupFilter::from_settings(settings);
    s.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>(
        scanner::dedup::find_duplicates(*tree, filter, progress).value());
    s.dedup_done = true;
    s.selected_path = root + "/photos/2025/beach.jpg";
    for (const auto& m : s.cleanup_matches) models::reclaim_queue::add_one(s, m.path, m.size);
    if (!s.dup_groups->empty()) models::reclaim_queue::add_copies(s, s.dup_groups->front());

    app::AppContext ctx(std::move(s), out);
    app::ui::AppView view(ctx);
    view.resize(1240, 760);
    view.show();
    settle(app);
    QWidget* column = view.findChild<QWidget*>(QStringLiteral("right-column"));
    const std::string suffix = light ? "-light" : "";
    view.grab().save(QString::fromStdString(out + "/reclaim-window" + suffix + ".png"));
    // The whole column: a window tall enough that nothing of it scrolls.
    view.resize(1240, 900);
    settle(app);
    if (column) {
        // Taken from the window so that the page's background shows behind the panels.
        const QRect area(column->mapTo(&view, QPoint(0, 0)), column->size());
        view.grab(area).save(QString::fromStdString(out + "/right-column" + suffix + ".png"));
    }
    view.resize(1240, 760);
    settle(app);

    ctx.update([](models::state::ScannerState& st) { st.confirm_queue_delete = true; });
    settle(app);
    view.grab().save(QString::fromStdString(out + "/confirm-delete" + suffix + ".png"));
    std::string cmd = "rm -rf '" + root.substr(0, root.rfind('/')) + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

// Draws the comparison mode for the README: a made-up home folder compared with a scan of it
// from three days before (a cache grew, a build folder appeared, an old download went).
// Run by scripts/screenshots under a virtual display; nothing is read from or written to disk
// but the picture.
//
//   kestrova-doc-compare-shot OUT_DIR [light]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/startup.h"
#include "app/ui/pages/view.h"
#include "core/compare/compare.h"
#include "core/i18n/catalog.h"
#include "core/runs/compare_run.h"
#include "core/utils/paths.h"

namespace {

using namespace kestrova;
using models::node::FLAG_DIR;
using models::node::Node;
using models::node::NodeArena;
using models::node::NO_NODE;

// Handles window events for at least 800 ms, so that layout, painting and timers get their turn
// before the picture is taken.
void settle(QApplication& app) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 800) {
        app.processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

// A tree built from "path size" lines (a path ending in "/" is a folder), sizes added up.
NodeArena tree_of(const std::string& root, const std::vector<std::pair<std::string, uint64_t>>& entries) {
    NodeArena t;
    Node r;
    r.name_id = t.append_name("me");
    r.flags = FLAG_DIR;
    // A folder counts itself in dirs, and so does the root; the loop below adds the folders
    // beneath it.
    r.dirs = 1;
    t.push(r, root);
    for (const auto& [rel, size] : entries) {
        // back() needs a non-empty string, so an empty entry is not allowed.
        const bool dir = rel.back() == '/';
        // The slash only marks a folder and is cut off: "Photos/2026/" becomes
        // "/home/me/Photos/2026", whose parent is "/home/me/Photos".
        const std::string path = utils::path_join(root, dir ? rel.substr(0, rel.size() - 1) : rel);
        const std::string parent_path = *utils::parent_path(path);
        // A folder must be listed before what it holds. An entry whose parent is not found is hung
        // directly under the root, without any error.
        const uint32_t parent = t.find(parent_path).value_or(0);
        Node n;
        n.size = size;
        n.name_id = t.append_name(*utils::file_name(path));
        n.parent = parent;
        n.depth = static_cast<uint16_t>(t.nodes[parent].depth + 1);
        n.flags = dir ? FLAG_DIR : 0;
        n.dirs = dir ? 1 : 0;
        const uint32_t id = t.push(n, path);
        t.link_child(parent, id);
        // Adds the entry to every folder above it: Photos/2026/raw/batch-1.cr3 puts 1,200 MiB and
        // one file on raw, 2026, Photos and the root. The climb ends at the root, whose parent is
        // left at the Node default and has to be NO_NODE.
        for (uint32_t p = parent; p != NO_NODE; p = t.nodes[p].parent) {
            t.nodes[p].size += size;
            (dir ? t.nodes[p].dirs : t.nodes[p].files) += 1;
        }
    }
    return t;
}

// 64 bits wide so that the products below are too: 2900 * MB is 3,040,870,400, more than a 32-bit
// int can hold.
constexpr uint64_t MB = uint64_t{1} << 20;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kestrova-doc-compare-shot OUT_DIR [light]\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    // Only the exact word "light" selects the light theme; anything else leaves the dark one.
    const bool light = argc > 2 && std::string(argv[2]) == "light";
    QApplication app(argc, argv);
    app::install_fonts();
    // Set before the date label and the window are made, so that their text does not depend on the
    // language of the machine.
    i18n::set_locale("en");

    const std::string root = "/home/me";
    // Entries present in both trees with the same size, which therefore show no change. Parents
    // come before their contents, as tree_of needs.
    const std::vector<std::pair<std::string, uint64_t>> common = {
        {"Videos/", 0}, {"Videos/holiday.mp4", 2900 * MB}, {"Videos/talk.mkv", 1300 * MB},
        {"Photos/", 0}, {"Photos/2026/", 0}, {"Photos/2026/raw/", 0},
        {"Music/", 0}, {"Music/library.flac", 1800 * MB},
        {".cache/", 0}, {".cache/pip/", 0}, {".cache/thumbnails/", 0},
        {".cache/thumbnails/large.db", 300 * MB},
        {"Documents/", 0}, {"Documents/thesis.pdf", 40 * MB}, {"Documents/scans/", 0},
        {"Documents/scans/2025.pdf", 260 * MB},
        {"Downloads/", 0}, {"Downloads/driver.run", 120 * MB},
        {"src/", 0}, {"src/kernel/", 0}, {"src/kernel/vmlinux", 900 * MB},
    };
    // Together with the new list this makes the differences: http-v2 grows from 400 to 3,300 MiB,
    // old.iso (2,100 MiB) goes and draft.odt shrinks by 18 MiB, while batch-1.cr3 stays the same.
    auto old_entries = common;
    old_entries.insert(old_entries.end(), {{"Photos/2026/raw/batch-1.cr3", 1200 * MB},
                                           {".cache/pip/http-v2", 400 * MB},
                                           {"Downloads/old.iso", 2100 * MB},
                                           {"Documents/draft.odt", 30 * MB}});
    auto new_entries = common;
    // Adds batch-2.cr3 (1,400 MiB) and llvm-build (700 MiB). Over all changes the new tree is
    // 2,882 MiB larger than the old one.
    new_entries.insert(new_entries.end(), {{"Photos/2026/raw/batch-1.cr3", 1200 * MB},
                                           {"Photos/2026/raw/batch-2.cr3", 1400 * MB},
                                           {".cache/pip/http-v2", 3300 * MB},
                                           {"src/llvm-build/", 0},
                                           {"src/llvm-build/bin", 700 * MB},
                                           {"Documents/draft.odt", 12 * MB}});
    auto old_tree = std::make_shared<const NodeArena>(tree_of(root, old_entries));
    auto new_tree = std::make_shared<const NodeArena>(tree_of(root, new_entries));
    compare::Options options;
    // Uses the constant from compare_run rather than a number of its own, so the two cannot drift
    // apart.
    options.limit = runs::compare_run::LIST_LIMIT;

    models::settings::AppSettings settings;
    settings.light_mode = light;
    models::state::ScannerState s(settings, {}, {}, true);
    // The state and the comparison below share this one tree, so node ids mean the same in both.
    s.arena = new_tree;
    s.scan_root = root;
    s.current_path = root;
    s.scanned_at = std::chrono::system_clock::now();
    s.page = models::state::Page::Chart;
    s.light = light;
    models::state::ScannerState::Comparison c;
    c.tree = new_tree;
    c.old_tree = old_tree;
    c.result = std::make_shared<const compare::Comparison>(compare::compare(*old_tree, *new_tree, options));
    // Reads scanned_at, which must be set by now. 72 hours earlier gives the three days between
    // the scans.
    c.label = runs::compare_run::scan_date_label(*s.scanned_at - std::chrono::hours(72), *s.scanned_at);
    // Must happen before s itself is moved into the context; after that s is no longer to be used.
    s.comparison = std::move(c);

    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place with
    // the name of the folder it creates.
    char tmpl[] = "/tmp/kestrova-compare-shot-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    app::AppContext ctx(std::move(s), tmpl);
    app::ui::AppView view(ctx);
    view.resize(1240, 760);
    view.show();
    settle(app);
    // Lets a dark and a light run write to the same folder: compare.png and compare-light.png.
    const std::string suffix = light ? "-light" : "";
    const bool saved = view.grab().save(QString::fromStdString(out + "/compare" + suffix + ".png"));
    ::rmdir(tmpl);
    return saved ? 0 : 1;
}

// Changes applied to a scanned tree of a real temporary folder, compared with a fresh scan of
// the folder after the same changes on disk.
#include "core/live/tree_patch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/scanner/fs.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace kestrova::live::tree_patch {
namespace {

using models::node::NodeArena;
using testing::TempDir;
namespace fs = std::filesystem;

NodeArena scan(const TempDir& dir) {
    auto scanned = scanner::fs::scan_root_frac(dir.path(), {});
    EXPECT_TRUE(scanned.ok());
    return std::move(scanned).value();
}

TEST(TreePatch, AppliedChangesMatchAFreshScan) {
    using Batch = std::function<std::vector<FsChange>(const TempDir&)>;
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> before, change;
        std::vector<Batch> batches;  // applied one after the other
        std::function<std::vector<AppliedChange>(const TempDir&)> applied;  // by all batches
    };
    const Case cases[] = {
        {"a file grows",
         [](const TempDir& d) { d.file("f", 10); },
         [](const TempDir& d) { fs::resize_file(d / "f", 30); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "f", 30, false, false}}; }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Resized, d / "f", 30, false}}; }},
        {"a file of the same length changes nothing",
         [](const TempDir& d) { d.file("f", 10); },
         [](const TempDir&) {},
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "f", 10, false, false}}; }},
         [](const TempDir&) { return std::vector<AppliedChange>{}; }},
        {"a file becomes a folder",
         [](const TempDir& d) { d.file("x", 10); },
         [](const TempDir& d) { fs::remove(d / "x"); d.mkdir("x"); d.file("x/in", 4); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "x", 0, false, true}}; }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Added, d / "x", 4, true}}; }},
        {"a folder becomes a file",
         [](const TempDir& d) { d.mkdir("x"); d.mkdir("x/y"); d.file("x/y/in", 4); },
         [](const TempDir& d) { fs::remove_all(d / "x"); d.file("x", 9); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "x", 9, false, false}}; }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Added, d / "x", 9, false}}; }},
        {"a nested folder goes with all it held",
         [](const TempDir& d) { d.mkdir("a"); d.mkdir("a/b"); d.mkdir("a/b/c"); d.file("a/b/c/f", 10); d.file("a/g", 1); },
         [](const TempDir& d) { fs::remove_all(d / "a/b"); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "a/b", 0, true, false}}; }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Removed, d / "a/b", 0, true}}; }},
        {"a removed file comes back with its new length",
         [](const TempDir& d) { d.file("f", 10); },
         [](const TempDir& d) { d.file("f", 7); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "f", 0, true, false}}; },
          [](const TempDir& d) { return std::vector<FsChange>{{d / "f", 7, false, false}}; }},
         [](const TempDir& d) {
             return std::vector<AppliedChange>{{ChangeKind::Removed, d / "f", 0, false},
                                               {ChangeKind::Added, d / "f", 7, false}};
         }},
        {"a removed folder comes back whole",
         [](const TempDir& d) { d.mkdir("a"); d.file("a/f", 10); },
         [](const TempDir& d) { d.file("a/g", 5); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "a", 0, true, false}}; },
          [](const TempDir& d) { return std::vector<FsChange>{{d / "a", 0, false, true}}; }},
         [](const TempDir& d) {
             return std::vector<AppliedChange>{{ChangeKind::Removed, d / "a", 0, true},
                                               {ChangeKind::Added, d / "a", 15, true}};
         }},
        {"what lies in a folder walked in the same batch is not applied twice",
         [](const TempDir&) {},
         [](const TempDir& d) { d.mkdir("n"); d.mkdir("n/m"); d.file("n/m/a", 3); },
         {[](const TempDir& d) {
             return std::vector<FsChange>{{d / "n/m/a", 3, false, false}, {d / "n/m", 0, false, true},
                                          {d / "n", 0, false, true}};
         }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Added, d / "n", 3, true}}; }},
        {"a bundle is one leaf of its whole size",
         [](const TempDir&) {},
         [](const TempDir& d) { d.mkdir("Tool.app"); d.mkdir("Tool.app/bin"); d.file("Tool.app/bin/t", 40); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "Tool.app", 0, false, true}}; }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Added, d / "Tool.app", 40, false}}; }},
        {"an entry outside the tree is skipped",
         [](const TempDir&) {},
         [](const TempDir&) {},
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "none/x", 3, false, false}, {"/", 1, false, false}}; }},
         [](const TempDir&) { return std::vector<AppliedChange>{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.before(dir);
        NodeArena tree = scan(dir);
        c.change(dir);
        std::vector<AppliedChange> applied;
        for (const Batch& b : c.batches) {
            std::vector<FsChange> changes = b(dir);
            order_changes(changes);
            for (AppliedChange& a : apply_changes(tree, changes)) applied.push_back(std::move(a));
        }
        EXPECT_EQ(applied, c.applied(dir));
        EXPECT_TRUE(testing::same_entries(testing::canonical_tree(tree), testing::canonical_tree(scan(dir))));
    }
}

TEST(TreePatch, OrderPutsRemovalsFirstThenParentsBeforeChildren) {
    std::vector<FsChange> changes = {
        {"/r/a/b/c", 1, false, false}, {"/r/x/y", 0, true, false}, {"/r/a", 0, false, true},
        {"/r/z", 0, true, false},      {"/r/a/b", 0, false, true}, {"/r/q", 2, false, false},
    };
    order_changes(changes);
    std::vector<std::string> paths;
    for (const FsChange& c : changes) paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/z", "/r/x/y", "/r/a", "/r/q", "/r/a/b", "/r/a/b/c"}));
}

}  // namespace
}  // namespace kestrova::live::tree_patch

// Changes applied to a scanned tree of a real temporary folder, compared with a fresh scan of
// the folder after the same changes on disk.
#include "core/live/tree_patch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/scanner/fs.h"
#include "support/bundles.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace kestrova::live::tree_patch {
namespace {

using models::node::NodeArena;
using testing::TempDir;
namespace fs = std::filesystem;

using models::size_basis::SizeBasis;

// EXPECT_TRUE serves here because gtest's ASSERT macros return without a value, which a function
// returning NodeArena cannot do. The basis has to be the one later given to apply_changes, or
// patched and fresh sizes would count different things.
NodeArena scan(const TempDir& dir, SizeBasis basis = SizeBasis::Apparent) {
    auto scanned = scanner::fs::scan_root_frac(dir.path(), {}, {}, basis);
    EXPECT_TRUE(scanned.ok());
    return std::move(scanned).value();
}

// The change the watcher reports for path as it is now.
FsChange change_at(const std::string& path) {
    // lstat, not stat: a link has to be seen as itself, otherwise one pointing at a file would be
    // reported with its target's size. Any failure to read the path counts as a removal, so a test
    // can delete an entry and then ask for its change.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {path, 0, true, false};
    // A folder carries size 0 and the folder flag only; what it holds has to be found by the walk
    // that apply_changes makes.
    if (S_ISDIR(st.st_mode)) return {path, 0, false, true};
    // As the watcher says it: a link or a FIFO is nothing the scan counts as an entry.
    if (!S_ISREG(st.st_mode)) return {path, 0, true, false};
    // st_blocks counts units of 512 bytes whatever the file system's own block size, hence the
    // factor. A sparse file of 1 GiB thus has a huge st_size beside a small block total. The link
    // count goes along so that a file with several names can be told apart.
    return {path, uint64_t(st.st_size), false, false, uint64_t(st.st_blocks) * 512, st.st_nlink};
}

// change_at with the entry's time, as the watcher reports it.
FsChange timed_change_at(const std::string& path) {
    // The time is filled in only for an entry still reported as present. A removed path, a link or
    // a FIFO keeps the field's default, since change_at marks all three as removed.
    FsChange c = change_at(path);
    struct stat st;
    if (!c.removed && ::lstat(path.c_str(), &st) == 0) c.mtime = models::node::to_mtime(st.st_mtime);
    return c;
}

// Has to return void, because ASSERT_EQ leaves the function with a bare return. A failure
// therefore ends this helper, not the test that called it.
void set_mtime(const std::string& path, int64_t seconds) {
    // The first slot is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time in whole seconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Times follow every kind of change as a fresh scan has them: a file's own, a walked folder's,
// the newest of what remains where the newest went, and a changed folder's own.
TEST(TreePatch, TimesFollowTheChangesAsAFreshScanHasThem) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> change;
        std::vector<const char*> changed;  // relative paths the watcher reports
    };
    // Each case starts from a/old at 1000000000, a/new at 1600000000, b/f at 1400000000 and
    // folders at 900000000. Touching a/new down to 1300000000 makes b/f the root's newest at
    // 1400000000, so the patch must look for the next newest; touching b/f up to 1700000000 just
    // raises the root.
    const Case cases[] = {
        {"a file is touched to an older time",
         [](const TempDir& d) { set_mtime(d / "a/new", 1300000000); }, {"a/new"}},
        {"a file is touched to a newer time",
         [](const TempDir& d) { set_mtime(d / "b/f", 1700000000); }, {"b/f"}},
        {"the newest file goes",
         [](const TempDir& d) {
             fs::remove(d / "a/new");
             // Removing an entry stamps its folder with the present time, so this has to follow
             // the removal. The value lies above a/old's 1000000000 and below b/f's 1400000000,
             // and only a/new is reported: the patch gets no change for the folder itself.
             set_mtime(d / "a", 1100000000);  // the folder's own, as if changed long ago
         },
         {"a/new"}},
        {"a folder goes",
         [](const TempDir& d) {
             fs::remove_all(d / "a");
             // Same order for the root: the removal of a stamps it with the present time, and this
             // puts it back below b/f's 1400000000.
             set_mtime(d.path(), 1000000000);
         },
         {"a"}},
        {"a file and a folder arrive",
         [](const TempDir& d) {
             set_mtime(d.file("b/g", 2), 1650000000);
             d.mkdir("c");
             set_mtime(d.file("c/h", 2), 1750000000);
             // Set last, since creating c/h stamps c again. The report names c but not c/h, so
             // 1750000000 can reach the tree only through the walk of c.
             set_mtime(d / "c", 1200000000);
         },
         {"b/g", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.mkdir("a");
        dir.mkdir("b");
        set_mtime(dir.file("a/old", 1), 1000000000);
        set_mtime(dir.file("a/new", 1), 1600000000);
        set_mtime(dir.file("b/f", 1), 1400000000);
        // Folder times come after all the files, as each file created stamps its folder anew. The
        // empty string stands for the root.
        for (const char* folder : {"a", "b", ""}) set_mtime(*folder ? dir / folder : dir.path(), 900000000);
        NodeArena tree = scan(dir);
        // Shows that a folder's time is the newest found below it: the root's own is 900000000,
        // yet a/new's 1600000000 is expected. The unary plus hands gtest a plain temporary, since
        // its macros take arguments by reference.
        ASSERT_EQ(+tree.nodes[tree.root].mtime, 1600000000u);
        c.change(dir);
        std::vector<FsChange> changes;
        // Reports are made after the change has reached the disk, because timed_change_at reads
        // the path as it stands; a path that is gone turns into a removal.
        for (const char* rel : c.changed) changes.push_back(timed_change_at(dir / rel));
        order_changes(changes);
        EXPECT_TRUE(apply_changes(tree, changes).changed);
        EXPECT_EQ(testing::canonical_times(tree), testing::canonical_times(scan(dir)));
    }
}

TEST(TreePatch, AppliedChangesMatchAFreshScan) {
    // Some cases are packages, which exist on the other desktop system's file systems.
    const testing::BundlesEverywhere as_on_apfs;
    using Batch = std::function<std::vector<FsChange>(const TempDir&)>;
    // before builds what the first scan sees and change alters the disk behind the tree's back.
    // The batches are written by hand instead of read from the disk, so they can also say what the
    // disk no longer shows, such as a removal already undone.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> before, change;
        std::vector<Batch> batches;  // applied one after the other
        std::function<std::vector<AppliedChange>(const TempDir&)> applied;  // by all batches
    };
    // An entry that changes kind gives a single Added with no Removed before it: file x of 10
    // bytes turned into a folder is Added with 4, the size found by the walk, not the 0 in the
    // report. An unchanged length gives no AppliedChange at all.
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
             // The file is on disk with 7 bytes during both batches, so the first must act on the
             // report's word and drop the entry without looking whether the path exists.
             return std::vector<AppliedChange>{{ChangeKind::Removed, d / "f", 0, false},
                                               {ChangeKind::Added, d / "f", 7, false}};
         }},
        {"a removed folder comes back whole",
         [](const TempDir& d) { d.mkdir("a"); d.file("a/f", 10); },
         [](const TempDir& d) { d.file("a/g", 5); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "a", 0, true, false}}; },
          [](const TempDir& d) { return std::vector<FsChange>{{d / "a", 0, false, true}}; }},
         [](const TempDir& d) {
             // a/f never left the disk, so the walk finds its 10 bytes and the 5 of a/g: 15. The
             // removal is listed as a folder's although the report did not flag one; that
             // knowledge comes from the tree.
             return std::vector<AppliedChange>{{ChangeKind::Removed, d / "a", 0, true},
                                               {ChangeKind::Added, d / "a", 15, true}};
         }},
        {"what lies in a folder walked in the same batch is not applied twice",
         [](const TempDir&) {},
         [](const TempDir& d) { d.mkdir("n"); d.mkdir("n/m"); d.file("n/m/a", 3); },
         {[](const TempDir& d) {
             // Listed child first on purpose. order_changes brings n to the front, its walk takes
             // in n/m and n/m/a, and the two later reports must then add nothing: size 3, not 6,
             // and one AppliedChange.
             return std::vector<FsChange>{{d / "n/m/a", 3, false, false}, {d / "n/m", 0, false, true},
                                          {d / "n", 0, false, true}};
         }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Added, d / "n", 3, true}}; }},
        {"a bundle is one leaf of its whole size",
         [](const TempDir&) {},
         [](const TempDir& d) { d.mkdir("Tool.app"); d.mkdir("Tool.app/bin"); d.file("Tool.app/bin/t", 40); },
         {[](const TempDir& d) { return std::vector<FsChange>{{d / "Tool.app", 0, false, true}}; }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Added, d / "Tool.app", 40, false}}; }},
        {"a change inside a bundle measures the bundle again",
         [](const TempDir& d) { d.mkdir("Tool.app"); d.mkdir("Tool.app/bin"); d.file("Tool.app/bin/t", 40); },
         [](const TempDir& d) { d.file("Tool.app/bin/u", 2); d.file("Tool.app/bin/t", 45); },
         {[](const TempDir& d) {
             // Two reports inside one bundle lead to one Resized for the bundle itself, from 40 to
             // 45 + 2 = 47. Its last field is false because a bundle is a leaf in the tree, not a
             // folder.
             return std::vector<FsChange>{{d / "Tool.app/bin/u", 2, false, false}, {d / "Tool.app/bin/t", 45, false, false}};
         }},
         [](const TempDir& d) { return std::vector<AppliedChange>{{ChangeKind::Resized, d / "Tool.app", 47, false}}; }},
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
        // The scan has to lie between before and change; taken later, it would already hold the
        // result and the patch would have nothing to prove.
        NodeArena tree = scan(dir);
        c.change(dir);
        std::vector<AppliedChange> applied;
        for (const Batch& b : c.batches) {
            std::vector<FsChange> changes = b(dir);
            order_changes(changes);
            // The range is a member of the returned temporary, and binding it keeps the whole
            // outcome alive for the loop. An accessor returning a reference would not give that
            // guarantee in older C++ standards.
            for (AppliedChange& a : apply_changes(tree, changes).applied) applied.push_back(std::move(a));
        }
        EXPECT_EQ(applied, c.applied(dir));
        // Checked apart from the list above: a patch could report the right changes and still
        // leave wrong totals or stray entries in the tree.
        EXPECT_TRUE(testing::same_entries(testing::canonical_tree(tree), testing::canonical_tree(scan(dir))));
    }
}

// Under size on disk files count their allocated blocks, a folder its listing's blocks too,
// and a change the tree cannot follow exactly (another name of the same inode may hold the
// blocks) asks for a rescan.
TEST(TreePatch, SizeOnDiskFollowsBlocksOrAsksForARescan) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> before, change;
        // Left empty, the test reports each entry that is not a folder after the change.
        std::vector<std::string> paths;  // changed, relative to the root
        bool needs_rescan;
    };
    // The 400 names of 26 to 28 characters take about 11 KB, more than a 4096-byte block, so the
    // folder's own listing grows. In the last case the new f has one name and its report shows
    // nothing unusual; the rescan is due because the old inode lives on as g.
    const Case cases[] = {
        {"a file written and a sparse one",
         [](const TempDir& d) { d.file("f", 10); d.file("sparse", 0); },
         [](const TempDir& d) { d.data_file("f", 20000); fs::resize_file(d / "sparse", uint64_t{1} << 30); },
         {"f", "sparse"}, false},
        {"a folder whose listing outgrows its first block",
         [](const TempDir& d) { d.mkdir("many"); },
         [](const TempDir& d) { for (int i = 0; i < 400; ++i) d.file("many/a-rather-long-entry-name-" + std::to_string(i), 1); },
         {}, false},
        {"a second name made for a file",
         [](const TempDir& d) { d.data_file("f", 5000); d.mkdir("sub"); },
         [](const TempDir& d) { fs::create_hard_link(d / "f", d / "sub/g"); },
         {"sub/g"}, true},
        {"a name of a file with two names goes",
         [](const TempDir& d) { d.data_file("f", 5000); fs::create_hard_link(d / "f", d / "g"); },
         [](const TempDir& d) { fs::remove(d / "f"); },
         {"f"}, true},
        {"a folder holding a name of a file with two names goes",
         [](const TempDir& d) { d.data_file("f", 5000); d.mkdir("sub"); fs::create_hard_link(d / "f", d / "sub/g"); },
         [](const TempDir& d) { fs::remove_all(d / "sub"); },
         {"sub"}, true},
        {"a folder moved in holding a file with two names",
         [](const TempDir&) {},
         [](const TempDir& d) { d.mkdir("in"); d.data_file("in/f", 5000); fs::create_hard_link(d / "in/f", d / "in/g"); },
         {"in"}, true},
        {"a file with a name outside the tree grows",
         [](const TempDir& d) { d.data_file("f", 5000); },
         [](const TempDir& d) { fs::create_hard_link(d / "f", d.path() + ".elsewhere"); d.data_file("f", 9000); },
         {"f"}, true},
        // A link whose target needs a block, and a FIFO: what they hold is their folder's.
        {"a long link and a FIFO appear in a folder",
         [](const TempDir& d) { d.mkdir("sub"); d.file("sub/f", 10); },
         [](const TempDir& d) { d.symlink(std::string(300, 't'), "sub/long-link"); d.fifo("sub/fifo"); },
         {"sub/long-link", "sub/fifo"}, false},
        {"a long link goes",
         [](const TempDir& d) { d.mkdir("sub"); d.symlink(std::string(300, 't'), "sub/long-link"); },
         [](const TempDir& d) { fs::remove(d / "sub/long-link"); },
         {"sub/long-link"}, false},
        {"a file with two names replaced by a new one",
         [](const TempDir& d) { d.data_file("f", 5000); fs::create_hard_link(d / "f", d / "g"); },
         [](const TempDir& d) { d.data_file("f.tmp", 700); fs::rename(d / "f.tmp", d / "f"); },
         {"f"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.before(dir);
        NodeArena tree = scan(dir, SizeBasis::OnDisk);
        c.change(dir);
        std::vector<FsChange> changes;
        for (const std::string& p : c.paths) changes.push_back(change_at(dir / p));
        if (c.paths.empty()) {
            for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
                // The folder itself is not reported, so the growth of its listing has to be picked
                // up from the changes of the files in it.
                if (!e.is_directory()) changes.push_back(change_at(e.path()));
            }
        }
        order_changes(changes);
        const PatchOutcome out = apply_changes(tree, changes, SizeBasis::OnDisk);
        // This second name lies beside the temporary folder, not in it. It goes only after
        // apply_changes and the link count was read before, so the report still showed two names.
        // For the other cases fs::remove finds nothing and just returns false.
        fs::remove(dir.path() + ".elsewhere");
        EXPECT_EQ(out.needs_rescan, c.needs_rescan);
        // When a rescan is asked for, the patched tree is not expected to be exact, so it is
        // compared only in the other cases.
        if (!c.needs_rescan) {
            EXPECT_TRUE(testing::same_entries(testing::canonical_tree(tree),
                                              testing::canonical_tree(scan(dir, SizeBasis::OnDisk))));
        }
    }
}

// A folder or a bundle that arrives is walked without recursion: any depth fits (here paths
// grow far past what one system call takes).
TEST(TreePatch, AFolderOrBundleOfAnyDepthArrivesWhole) {
    const testing::BundlesEverywhere as_on_apfs;
    // With names of one letter each level adds two characters, so the deepest path is about 40000
    // long, beyond the usual 4096 of PATH_MAX on Linux. The depth also rules out one stack frame
    // per level.
    constexpr int kLevels = 20000;
    const struct {
        const char* name;
        uint32_t dirs;  // of the root after the patch
    } cases[] = {
        {"d", uint32_t{kLevels} + 2},  // the root, the folder and its chain
        {"b.app", 1},                   // one leaf of the chain's whole size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        NodeArena tree = scan(dir);
        dir.mkdir(c.name);
        // The chain is built through folder descriptors, and the one file of 7 bytes goes in at
        // the last level. A walk that stopped early would therefore miss the whole size.
        testing::make_chain(dir / c.name, kLevels, "d", [](int fd, int level) {
            if (level == kLevels) testing::file_at(fd, "f", 7);
        });
        const PatchOutcome out = apply_changes(tree, {{dir / c.name, 0, false, true}});
        // An ASSERT, because the next line indexes the first element.
        ASSERT_EQ(out.applied.size(), 1u);
        EXPECT_EQ(out.applied[0].size, 7u);
        EXPECT_FALSE(out.needs_rescan);
        const models::node::Node root = tree.nodes[tree.root];
        EXPECT_EQ(uint64_t{root.size}, 7u);
        EXPECT_EQ(uint32_t{root.files}, 1u);
        // The plain folder gives 1 + 1 + 20000 = 20002 folders. The bundle leaves just the root,
        // and itself accounts for the one file counted above.
        EXPECT_EQ(uint32_t{root.dirs}, c.dirs);
    }
}

TEST(TreePatch, OrderPutsRemovalsFirstThenParentsBeforeChildren) {
    // Given out of order on purpose: /r/a/b/c comes before both its parents, and the removals
    // stand between other changes. Applied as listed, a child could reach the tree before its
    // parent, and an entry whose parent the tree does not know is skipped.
    std::vector<FsChange> changes = {
        {"/r/a/b/c", 1, false, false}, {"/r/x/y", 0, true, false}, {"/r/a", 0, false, true},
        {"/r/z", 0, true, false},      {"/r/a/b", 0, false, true}, {"/r/q", 2, false, false},
    };
    order_changes(changes);
    std::vector<std::string> paths;
    for (const FsChange& c : changes) paths.push_back(c.path);
    // Within each group the shallower paths come first: /r/z before /r/x/y, which alphabetical
    // order would not give, and /r/q beside /r/a ahead of the deeper /r/a/b.
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/z", "/r/x/y", "/r/a", "/r/q", "/r/a/b", "/r/a/b/c"}));
}

}  // namespace
}  // namespace kestrova::live::tree_patch

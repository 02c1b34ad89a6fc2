/*
 * Checks how past scans are kept on disk: a tree is cut down to its folders and larger files,
 * written to one file per scan, then listed, loaded back or cleared. Tests that write pass their
 * own temporary folder to the history calls, so they share no files and can run in any order. Most
 * start from the same small tree and compare either sorted "path size" lines or the scan times of
 * a listing. The bounds given to a record call decide which earlier files survive it, so the order
 * and times of those calls matter.
 */
#include "core/history/history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/models/size_basis.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace {

namespace history = kestrova::history;
using kestrova::models::size_basis::SizeBasis;
using kestrova::testing::ArenaBuilder;
using kestrova::testing::NodeArena;
using kestrova::testing::TempDir;

constexpr uint64_t MiB = uint64_t{1} << 20;

// /data {big 3 MiB, small 10, sub/ {deep/ {}, edge 1 MiB, tiny 5}, "raw\xff" 2 MiB}
NodeArena sample_tree(uint64_t big = 3 * MiB) {
    ArenaBuilder b("/data");
    b.add(0, "big", big);
    b.add(0, "small", 10);
    const uint32_t sub = b.add(0, "sub", 0, true);
    b.add(sub, "deep", 0, true);
    b.add(sub, "edge", MiB);
    b.add(sub, "tiny", 5);
    b.add_disk(0, "raw\xff", 2 * MiB);
    // The arena is a member of a local, so a plain return would copy it; only the explicit move
    // avoids that.
    return std::move(b.arena);
}

std::vector<std::string> paths_below(const NodeArena& t) {
    std::vector<std::string> out;
    // Starts at 1 to leave out the root, whose total is checked separately where it matters.
    for (uint32_t id = 1; id < t.size(); ++id) out.push_back(t.path_of(id) + " " + std::to_string(t.nodes[id].size));
    // Sorted so that a comparison does not depend on the order in which nodes were numbered.
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the order of the listing, so the expectations below also pin newest first.
std::vector<uint64_t> times_of(const history::Listing& l) {
    std::vector<uint64_t> out;
    for (const auto& r : l.records) out.push_back(r.scanned_at);
    return out;
}

TEST(History, PruneKeepsEveryFolderAndTheFilesOfAtLeastTheSizeWithTheirTotals) {
    const NodeArena tree = sample_tree();
    const NodeArena pruned = history::prune(tree);
    // "edge" is exactly 1 MiB and stays, so the limit is inclusive. "sub" still says 1048581,
    // which is 1048576 for edge plus 5 for the dropped "tiny".
    EXPECT_EQ(paths_below(pruned), (std::vector<std::string>{"/data/big 3145728", "/data/raw\xff 2097152",
                                                             "/data/sub 1048581", "/data/sub/deep 0",
                                                             "/data/sub/edge 1048576"}));
    EXPECT_EQ(uint64_t{pruned.nodes[0].size}, uint64_t{tree.nodes[0].size});
    EXPECT_TRUE(pruned.find("/data/sub/deep").has_value());
}

TEST(History, PruneCopiesAChainDeeperThanDepthCounts) {
    // 70,000 folders in a chain with a 2 MiB file at the bottom. Built without the folder
    // index (hashing each path would cost the square of the depth), as prune must be.
    NodeArena t;
    kestrova::models::node::Node r;
    r.name_id = t.append_name("r");
    r.flags = kestrova::testing::FLAG_DIR;
    t.push(r, "/r");
    std::string path = "/r";
    uint32_t parent = 0;
    // Runs one step past the last folder: 70,000 folders, then the file, which with the root makes
    // 70,002 nodes.
    for (int i = 0; i <= 70000; ++i) {
        const bool leaf = i == 70000;
        kestrova::models::node::Node n;
        n.size = leaf ? 2 * MiB : 0;
        n.name_id = t.append_name(leaf ? "f" : "d");
        n.parent = parent;
        n.flags = leaf ? 0 : kestrova::testing::FLAG_DIR;
        path += leaf ? "/f" : "/d";
        t.nodes.push_back(n);
        // The id exists only after the push. n.parent still holds the previous id, so the link
        // below joins the right pair even though parent has moved on.
        parent = static_cast<uint32_t>(t.nodes.size() - 1);
        t.link_child(n.parent, parent);
    }
    const NodeArena pruned = history::prune(t);
    // Nothing may be dropped here: folders stay whatever their size, and the file is above the
    // limit.
    ASSERT_EQ(pruned.size(), t.size());
    EXPECT_EQ(pruned.path_of(static_cast<uint32_t>(pruned.size() - 1)), path);
}

TEST(History, ARecordReadsBackWithItsTimeBasisRootAndPrunedTree) {
    TempDir dir;
    const auto file = history::record(sample_tree(), "/data", 1700000000, SizeBasis::OnDisk, {}, dir.path());
    ASSERT_TRUE(file) << file.error();
    const auto loaded = history::load(file.value());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value().record.root, "/data");
    EXPECT_EQ(loaded.value().record.scanned_at, 1700000000u);
    EXPECT_EQ(loaded.value().record.basis, SizeBasis::OnDisk);
    EXPECT_EQ(loaded.value().record.min_file_bytes, history::MIN_FILE_BYTES);
    // The total is that of the full tree: the 15 bytes are "small" and "tiny", which the stored
    // tree no longer has.
    EXPECT_EQ(loaded.value().record.total_bytes, 6 * MiB + 15);
    EXPECT_EQ(paths_below(loaded.value().arena), paths_below(history::prune(sample_tree())));
    // Compressed: far less than the 3 MiB the names and records would never reach anyway,
    // but also less than the uncompressed saved scan of the pruned tree.
    EXPECT_LT(loaded.value().record.file_bytes, 400u);

    // The trailing slash must not keep the root from matching.
    const auto listing = history::list("/data/", dir.path());
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].file, file.value());
    EXPECT_TRUE(history::list("/other", dir.path()).records.empty());
}

TEST(History, EachRootKeepsItsNewestScansUpToTheCount) {
    TempDir dir;
    const history::Bounds bounds{.per_root = 3};
    // Older than every /data scan, so it would be the first to go if the count were shared between
    // roots.
    ASSERT_TRUE(history::record(sample_tree(), "/other", 50, SizeBasis::Apparent, bounds, dir.path()));
    for (uint64_t t = 100; t < 106; ++t) {
        ASSERT_TRUE(history::record(sample_tree(), "/data", t, SizeBasis::Apparent, bounds, dir.path()));
    }
    EXPECT_EQ(times_of(history::list("/data", dir.path())), (std::vector<uint64_t>{105, 104, 103}));
    EXPECT_EQ(times_of(history::list("/other", dir.path())), (std::vector<uint64_t>{50}));
}

TEST(History, TheBudgetDropsTheOldestScansOfAnyRootButNeverTheNewOne) {
    TempDir dir;
    // Written under the default bounds just to learn how large one such file is.
    const auto first = history::record(sample_tree(), "/a", 10, SizeBasis::Apparent, {}, dir.path());
    ASSERT_TRUE(first);
    const uint64_t one = std::filesystem::file_size(first.value());
    // Room for two and a half files: the third record exceeds it, and the scan from time 10 goes
    // although its root was the one just scanned.
    const history::Bounds bounds{.budget = 2 * one + one / 2};
    ASSERT_TRUE(history::record(sample_tree(), "/b", 20, SizeBasis::Apparent, bounds, dir.path()));
    ASSERT_TRUE(history::record(sample_tree(), "/a", 30, SizeBasis::Apparent, bounds, dir.path()));
    EXPECT_EQ(times_of(history::list(std::nullopt, dir.path())), (std::vector<uint64_t>{30, 20}));
    // A budget smaller than one file keeps only the file just written.
    ASSERT_TRUE(history::record(sample_tree(), "/c", 40, SizeBasis::Apparent, {.budget = 1}, dir.path()));
    EXPECT_EQ(times_of(history::list(std::nullopt, dir.path())), (std::vector<uint64_t>{40}));
}

TEST(History, AWriteKilledHalfwayLeavesTheEarlierFiles) {
    TempDir dir;
    ASSERT_TRUE(history::record(sample_tree(), "/data", 100, SizeBasis::Apparent, {}, dir.path()));
    const auto before = history::list(std::nullopt, dir.path());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The kernel kills the writer (SIGXFSZ) once the file passes 64 bytes, mid-write.
        const rlimit limit{64, 64};
        // Set in the child only, so the parent can still write files of any size.
        setrlimit(RLIMIT_FSIZE, &limit);
        (void)history::record(sample_tree(5 * MiB), "/data", 200, SizeBasis::Apparent, {.per_root = 1}, dir.path());
        // Reached only if the write was not killed, which the signal check below then reports. It
        // skips destructors, so the child's copy of the temporary folder object does not clean up
        // under the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    const auto after = history::list(std::nullopt, dir.path());
    EXPECT_TRUE(after.skipped.empty());
    // With per_root = 1 a finished write would have pushed out scan 100, so its survival shows
    // that old files are not dropped before the new one is complete.
    ASSERT_EQ(times_of(after), (std::vector<uint64_t>{100}));
    EXPECT_EQ(after.records[0].file_bytes, before.records[0].file_bytes);
    EXPECT_TRUE(history::load(after.records[0].file));
}

TEST(History, ADamagedFileIsSkippedWithAMessage) {
    TempDir dir;
    const auto good = history::record(sample_tree(), "/data", 100, SizeBasis::Apparent, {}, dir.path());
    const auto cut = history::record(sample_tree(), "/data", 200, SizeBasis::Apparent, {}, dir.path());
    ASSERT_TRUE(good && cut);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // listing runs.
    std::ofstream(dir / "junk.khist") << "not a history file at all";
    std::filesystem::resize_file(cut.value(), std::filesystem::file_size(cut.value()) - 10);

    // The header of the cut file is whole: it is listed, and loading it says what is wrong.
    const auto listing = history::list("/data", dir.path());
    EXPECT_EQ(times_of(listing), (std::vector<uint64_t>{200, 100}));
    const auto all = history::list(std::nullopt, dir.path());
    // Just the junk file: the cut one still counts as a record here.
    ASSERT_EQ(all.skipped.size(), 1u);
    EXPECT_EQ(all.skipped[0], dir / "junk.khist" + ": not a history file");
    const auto loaded = history::load(cut.value());
    ASSERT_FALSE(loaded);
    // Tests for a prefix, leaving the rest of the message free to change.
    EXPECT_EQ(loaded.error().rfind("damaged: ", 0), 0u) << loaded.error();
    EXPECT_TRUE(history::load(good.value()));

    // A file cut inside its header is skipped by the listing.
    std::filesystem::resize_file(cut.value(), 20);
    EXPECT_EQ(times_of(history::list("/data", dir.path())), (std::vector<uint64_t>{100}));
}

TEST(History, ClearRemovesEveryHistoryFileAndNothingElse) {
    TempDir dir;
    ASSERT_TRUE(history::record(sample_tree(), "/a", 1, SizeBasis::Apparent, {}, dir.path()));
    ASSERT_TRUE(history::record(sample_tree(), "/b", 2, SizeBasis::OnDisk, {}, dir.path()));
    std::ofstream(dir / "keep.txt") << "x";
    const auto removed = history::clear(dir.path());
    ASSERT_TRUE(removed);
    // The count covers both roots and leaves out keep.txt.
    EXPECT_EQ(removed.value(), 2u);
    EXPECT_TRUE(history::list(std::nullopt, dir.path()).records.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
    // A folder that does not exist is a success with nothing removed, not an error.
    EXPECT_EQ(history::clear(dir / "missing").value(), 0u);
}

}  // namespace

// A walk that reaches a limit, or is cancelled, stops cleanly: a smaller tree, consistent,
// with its totals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/scanner/fs.h"
#include "core/utils/pool.h"
#include "support/temp_tree.h"

namespace kestrova::scanner::fs {
namespace {

using models::node::MAX_NAME_LOG_BYTES;
using models::node::MAX_NODES;
using models::node::NO_NODE;
using models::node::NodeArena;
using testing::TempDir;

// 5,000 entries below the root: 40 folders of 4 folders of 30 files each, with names long
// enough that the name log fills too.
void make_tree(const TempDir& t) {
    // Each of the 40 top folders adds 1 + 4 * (1 + 30) = 125 entries, so the tree has 40 * 125 =
    // 5,000 of them, or 5,001 with the root. The counts expected in the test rest on these loop
    // bounds.
    for (int a = 0; a < 40; ++a) {
        const std::string top = "folder-at-the-top-" + std::to_string(a);
        t.mkdir(top);
        for (int b = 0; b < 4; ++b) {
            const std::string mid = top + "/folder-in-the-middle-" + std::to_string(b);
            t.mkdir(mid);
            // The number passed for each file is different, because b * 100 + c stays under 1,000:
            // a = 2, b = 3, c = 7 gives 2,308. Sizes swapped between two files would therefore
            // show up in the size check.
            for (int c = 0; c < 30; ++c) t.file(mid + "/a-file-with-a-rather-long-name-" + std::to_string(c) + ".dat", 1 + a * 1000 + b * 100 + c);
        }
    }
}

// Every folder holds the totals of what it holds, every link leads somewhere, every node is
// reached once from the root, folders are found by path, and files carry their real sizes.
void expect_consistent(const NodeArena& a) {
    ASSERT_FALSE(a.empty());
    std::vector<int> reached(a.size(), 0);
    std::vector<uint32_t> stack{a.root};
    reached[a.root] = 1;
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        const models::node::Node n = a.nodes[id];
        ASSERT_LT(uint32_t{n.name_id}, a.name_ends.size()) << id;
        if (!n.is_dir()) {
            EXPECT_EQ(uint32_t{n.first_child}, NO_NODE);
            struct stat st {};
            ASSERT_EQ(::lstat(a.path_of(id).c_str(), &st), 0) << a.path_of(id);
            EXPECT_EQ(uint64_t{n.size}, static_cast<uint64_t>(st.st_size)) << a.path_of(id);
            continue;
        }
        EXPECT_EQ(a.find(a.path_of(id)), id) << a.path_of(id);
        // dirs starts at 1 because a folder counts itself. A middle folder with its 30 files must
        // come to files = 30 and dirs = 1.
        uint64_t size = 0, files = 0, dirs = 1;
        for (uint32_t c = n.first_child; c != NO_NODE; c = a.nodes[c].next_sibling) {
            // Checked before c is used as an index. A failed ASSERT leaves only this function, so
            // the calling test still goes on to its next case.
            ASSERT_LT(c, a.size());
            ASSERT_EQ(uint32_t{a.nodes[c].parent}, id);
            // The mark also ends the loop when a sibling list runs in a circle, since the second
            // visit to a node fails here.
            ASSERT_EQ(reached[c]++, 0) << "reached twice: " << c;
            size += a.nodes[c].size;
            files += a.nodes[c].is_dir() ? a.nodes[c].files : 1;
            dirs += a.nodes[c].is_dir() ? a.nodes[c].dirs : 0;
            stack.push_back(c);
        }
        EXPECT_EQ(uint64_t{n.size}, size) << a.path_of(id);
        EXPECT_EQ(uint64_t{n.files}, files) << a.path_of(id);
        EXPECT_EQ(uint64_t{n.dirs}, dirs) << a.path_of(id);
    }
    // The walk from the root cannot notice a node that sits in the array but is linked from no
    // folder; this pass does.
    for (uint32_t id = 0; id < a.size(); ++id) EXPECT_EQ(reached[id], 1) << "not reached once: " << id;
    // A node is either a file or a folder that counts itself, so the whole tree gives 4,800 + 201
    // = 5,001.
    EXPECT_EQ(uint64_t{a.nodes[a.root].files} + a.nodes[a.root].dirs, a.size());
}

TEST(Limits, AWalkStopsAtEitherLimitWithAConsistentPartOfTheTree) {
    TempDir t;
    make_tree(t);
    const struct {
        const char* name;
        ScanLimits limits;
        bool truncated;
    } cases[] = {
        {"no limit below the tree's own", {}, false},
        {"1,000 nodes", {1000, MAX_NAME_LOG_BYTES}, true},
        {"a root and nothing else", {1, MAX_NAME_LOG_BYTES}, true},
        // 16 chunks of 4 KiB: far less than 5,000 names of about 40 bytes.
        {"64 KiB of names", {MAX_NODES, 64 * 1024}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const SizeBasis basis : {SizeBasis::Apparent, SizeBasis::OnDisk}) {
            auto r = scan_root_frac(t.path(), {}, {}, basis, c.limits);
            ASSERT_TRUE(r.ok());
            const NodeArena& a = r.value();
            EXPECT_EQ(a.stats.truncated, c.truncated);
            EXPECT_LE(a.size(), c.limits.nodes);
            if (c.truncated) {
                EXPECT_LT(a.size(), 5001u);
            } else {
                EXPECT_EQ(a.size(), 5001u);
            }
            // st_size is the apparent size, so the comparison with lstat would not hold for sizes
            // counted on disk.
            if (basis == SizeBasis::Apparent) expect_consistent(a);
        }
    }
}

// A walk whose tables hold fewer nodes than its limits (as under an address-space limit,
// `ulimit -v`) takes a tree that fits them whole; one that needs more fails for want of memory
// rather than passing for a tree stopped at a limit, and a real limit smaller than the tables
// still stops the walk as one.
TEST(Limits, AWalkThatOutgrowsItsTablesFailsForWantOfMemory) {
    TempDir t;
    make_tree(t);  // 5,001 nodes
    // About 96 bytes of tables a node.
    constexpr uint64_t kNode = 96;
    const std::string no_memory = "I/O error at " + t.path() + ": Cannot allocate memory (os error 12)";
    const struct {
        const char* name;
        ScanLimits limits;
        bool fails;
        bool truncated;
    } cases[] = {
        {"tables for 10,000 nodes", {MAX_NODES, MAX_NAME_LOG_BYTES, 10000 * kNode}, false, false},
        {"tables for 1,000 nodes", {MAX_NODES, MAX_NAME_LOG_BYTES, 1000 * kNode}, true, false},
        {"tables for no nodes", {MAX_NODES, MAX_NAME_LOG_BYTES, 1}, true, false},
        {"1,000 nodes in tables for 10,000", {1000, MAX_NAME_LOG_BYTES, 10000 * kNode}, false, true},
        {"64 KiB of names in tables for 10,000 nodes", {MAX_NODES, 64 * 1024, 10000 * kNode}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const SizeBasis basis : {SizeBasis::Apparent, SizeBasis::OnDisk}) {
            auto r = scan_root_frac(t.path(), {}, {}, basis, c.limits);
            if (c.fails) {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error().text(), no_memory);
                continue;
            }
            ASSERT_TRUE(r.ok()) << r.error().text();
            const NodeArena& a = r.value();
            EXPECT_EQ(a.stats.truncated, c.truncated);
            EXPECT_EQ(a.size() == 5001u, !c.truncated);
            if (basis == SizeBasis::Apparent) expect_consistent(a);
        }
    }
}

// Names fill their table before the records do: long names, more of them than the tables'
// names per node hold (a partly filled chunk per thread and part comes on top).
TEST(Limits, AWalkWhoseNamesOutgrowTheirTableFailsForWantOfMemory) {
    TempDir t;
    const std::string dir = t.mkdir("long");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto files = static_cast<uint64_t>(400 * utils::pool::thread_count());
    for (uint64_t i = 0; i < files; ++i) testing::file_at(fd, std::string(192, 'n') + std::to_string(100000000 + i));
    ::close(fd);
    const ScanLimits tables{MAX_NODES, MAX_NAME_LOG_BYTES, (files + 100) * 96};
    auto r = scan_root_frac(t.path(), {}, {}, SizeBasis::Apparent, tables);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "I/O error at " + t.path() + ": Cannot allocate memory (os error 12)");
    // The same names under a limit of their own that the table holds: a tree stopped there.
    auto limited = scan_root_frac(t.path(), {}, {}, SizeBasis::Apparent,
                                  {MAX_NODES, 256 * 1024, (files + 100) * 96});
    ASSERT_TRUE(limited.ok());
    EXPECT_TRUE(limited.value().stats.truncated);
    expect_consistent(limited.value());
}

// 999 and 1,000 lie on either side of the first comma. The last case needs three commas and also
// ties the text to the value of MAX_NODES.
TEST(Limits, StoppedTextGroupsTheCount) {
    const struct {
        uint64_t nodes;
        const char* text;
    } cases[] = {
        {999, "Stopped at 999 entries: the volume holds more than Kestrova can show"},
        {1000, "Stopped at 1,000 entries: the volume holds more than Kestrova can show"},
        {MAX_NODES, "Stopped at 2,147,483,648 entries: the volume holds more than Kestrova can show"},
    };
    for (const auto& c : cases) EXPECT_EQ(stopped_text(c.nodes), c.text);
}

// Cancelled at its first reported file, a walk ends within about one batch of every thread:
// under Discard it fails as cancelled, under KeepPartial it keeps a consistent part marked
// cancelled; left alone, the flag changes nothing.
TEST(Cancel, StopsTheWalkAndKeepsAConsistentPartOnlyWhenAsked) {
    TempDir t;
    make_tree(t);
    constexpr uint64_t kFiles = 40 * 4 * 30;
    for (const Cancel mode : {Cancel::None, Cancel::Discard, Cancel::KeepPartial}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::atomic<Cancel> cancel{Cancel::None};
        std::atomic<uint64_t> folders{0};
        std::atomic<uint64_t> calls{0};
        auto r = scan_root_frac(
            t.path(),
            [&](std::string_view, uint64_t) {
                if (calls.fetch_add(1) == 0) cancel.store(mode);
            },
            {}, SizeBasis::Apparent, {}, ScanControl{&cancel, &folders});
        if (mode == Cancel::Discard) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, ScanError::Kind::Cancelled);
            EXPECT_EQ(r.error().text(), "Scan cancelled: " + t.path());
        } else {
            ASSERT_TRUE(r.ok());
            const NodeArena& a = r.value();
            EXPECT_FALSE(a.stats.truncated);
            EXPECT_EQ(a.stats.cancelled, mode == Cancel::KeepPartial);
            if (mode == Cancel::None) {
                EXPECT_EQ(a.size(), 5001u);
                EXPECT_EQ(calls.load(), kFiles);
                EXPECT_EQ(folders.load(), 40u * 5) << "every folder below the root, once";
            } else {
                EXPECT_LT(a.size(), 5001u);
                expect_consistent(a);
            }
        }
        // Each thread finishes at most the folder it was listing (30 files here).
        if (mode != Cancel::None) EXPECT_LE(calls.load(), kFiles / 2);
    }
}

// Files are reported as each batch of a listing is read, not once the folder is done, and a
// cancel cuts a folder short between two batches: the counts keep moving through a folder of
// many thousands of files, and Cancel need not wait for its end.
TEST(Cancel, AHugeFolderIsReportedAndCutShortBatchByBatch) {
    TempDir t;
    const std::string dir = t.mkdir("wide");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // About 1.5 MB of directory entries: several 256 KiB batches.
    constexpr uint64_t kCount = 30000;
    for (uint64_t i = 0; i < kCount; ++i) testing::file_at(fd, "a-file-named-" + std::to_string(i), 1);
    ::close(fd);

    std::atomic<Cancel> cancel{Cancel::None};
    std::atomic<uint64_t> calls{0};
    auto r = scan_root_frac(
        t.path(),
        [&](std::string_view, uint64_t) {
            if (calls.fetch_add(1) == 0) cancel.store(Cancel::KeepPartial);
        },
        {}, SizeBasis::Apparent, {}, ScanControl{&cancel, nullptr});
    ASSERT_TRUE(r.ok());
    const NodeArena& a = r.value();
    EXPECT_TRUE(a.stats.cancelled);
    EXPECT_LT(calls.load(), kCount) << "the first file was reported only once the folder was listed";
    const auto wide = a.find(dir);
    ASSERT_TRUE(wide);
    EXPECT_EQ(uint32_t{a.nodes[*wide].first_child}, NO_NODE) << "a folder cut short keeps none of its entries";
    expect_consistent(a);
}

}  // namespace
}  // namespace kestrova::scanner::fs

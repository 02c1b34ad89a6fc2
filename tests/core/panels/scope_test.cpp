#include "core/panels/scope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/i18n/catalog.h"
#include "core/models/reclaim_queue.h"
#include "core/utils/format.h"

namespace kestrova::panels {
namespace {

using models::cleanup::CleanupMatch;
using models::dedup::DuplicateGroup;
using models::dedup::Hash128;

constexpr uint64_t GiB = uint64_t{1} << 30;

CleanupMatch match(std::string path, uint64_t size) {
    return CleanupMatch{"node_modules", std::move(path), "Node modules", "npm", size, 0xCB3837};
}

DuplicateGroup group(uint64_t id, std::vector<std::string> paths, uint64_t size) {
    return DuplicateGroup{Hash128{id, ~id}, std::move(paths), size};
}

std::vector<std::string> paths_of(const std::vector<CleanupMatch>& rows) {
    std::vector<std::string> out;
    for (const CleanupMatch& m : rows) out.push_back(m.path);
    return out;
}

// Texts hold sizes, which follow the interface language: these tests read English.
class PanelScope : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = i18n::current_locale();
        i18n::set_locale("en");
    }
    void TearDown() override { i18n::set_locale(saved_); }

  private:
    std::string saved_;
};

TEST_F(PanelScope, ReclaimableListShowsFiftyRowsButCountsAndSumsEveryMatchInScope) {
    std::vector<CleanupMatch> matches;
    uint64_t expected_total = 0;
    for (int i = 0; i < 120; ++i) {
        const uint64_t size = 1000 * uint64_t(200 - i);
        matches.push_back(match("/w/proj/m" + std::to_string(i) + "/node_modules", size));
        expected_total += size;
        // Interleaved matches outside the view folder count nowhere.
        if (i % 10 == 0) matches.push_back(match("/w/other/m" + std::to_string(i), 7));
    }
    const ReclaimScope scope = scope_reclaimable(matches, std::string("/w/proj"));
    ASSERT_EQ(scope.rows.size(), RECLAIM_ROW_LIMIT);
    EXPECT_EQ(scope.rows.front().path, "/w/proj/m0/node_modules");
    EXPECT_EQ(scope.rows.back().path, "/w/proj/m49/node_modules");  // list order kept
    EXPECT_EQ(scope.count, 120u);
    EXPECT_EQ(scope.total, expected_total);
    EXPECT_EQ(reclaim_summary(scope.count), "120 build caches · regenerable");
    EXPECT_EQ(reclaim_show(scope, /*cleanup_running=*/true), ReclaimShow::List);
}

TEST_F(PanelScope, ReclaimTotalWrapsLikeAPlainSum) {
    const ReclaimScope scope =
        scope_reclaimable({match("/a/x", UINT64_MAX), match("/a/y", 3)}, std::nullopt);
    EXPECT_EQ(scope.total, 2u);
}

TEST_F(PanelScope, ScopeIsAComponentWisePrefixThatIncludesTheFolderItself) {
    const std::vector<CleanupMatch> matches = {
        match("/w/proj", 1),            // the view folder itself
        match("/w/proj/a/target", 2),   // inside
        match("/w/project/target", 4),  // a longer name, not a child
        match("/w/pro", 8),             // above
        match("w/proj/target", 16),     // relative: never inside an absolute folder
    };
    struct Case {
        std::optional<std::string> current;
        std::vector<std::string> listed;
    } cases[] = {
        {"/w/proj", {"/w/proj", "/w/proj/a/target"}},
        {"/w//proj/./", {"/w/proj", "/w/proj/a/target"}},
        {"/w/proj/a/target", {"/w/proj/a/target"}},
        {"/elsewhere", {}},
        {std::nullopt,
         {"/w/proj", "/w/proj/a/target", "/w/project/target", "/w/pro", "w/proj/target"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.value_or("(none)"));
        EXPECT_EQ(paths_of(scope_reclaimable(matches, c.current).rows), c.listed);
    }
}

TEST_F(PanelScope, EmptyScopeHidesThePanelUnlessASearchRuns) {
    const std::vector<CleanupMatch> matches = {match("/w/proj/node_modules", 10)};
    const ReclaimScope none = scope_reclaimable(matches, std::string("/w/docs"));
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(reclaim_show(none, false), ReclaimShow::Hidden);
    EXPECT_EQ(reclaim_show(none, true), ReclaimShow::Finding);
    EXPECT_EQ(reclaim_show(scope_reclaimable(matches, std::nullopt), false), ReclaimShow::List);
}

TEST_F(PanelScope, RowTextsShortenPathsFromTheStart) {
    // The parent folder of the match, not the match itself.
    EXPECT_EQ(match_folder_text(match("/home/ana/code/app/node_modules", 1)), "/home/ana/code/app");
    EXPECT_EQ(match_folder_text(match("/home/ana/code/some-rather-long-project/node_modules", 1)),
              "…/code/some-rather-long-project");  // "…" and the last 30 characters
    EXPECT_EQ(dup_path_text("/srv/photos/2023/holiday/IMG_0042.jpg"),
              "…v/photos/2023/holiday/IMG_0042.jpg");  // "…" and the last 34 characters
    EXPECT_EQ(dup_path_text("/a/b.txt"), "/a/b.txt");
    EXPECT_EQ(dup_path_text("/a/\xff.txt"), "/a/\xEF\xBF\xBD.txt");  // shown replaced
}

TEST_F(PanelScope, GroupRowOfTwoFourGigabyteCopies) {
    const DuplicateGroup g = group(1, {"/d/a.iso", "/d/b.iso"}, 4 * GiB);
    EXPECT_EQ(models::dedup::reclaimable_bytes(g), 4 * GiB);
    EXPECT_EQ(utils::format::format_bytes(models::dedup::reclaimable_bytes(g)), "4.0 GB");
    EXPECT_EQ(copies_line(g), "2 copies × 4.0 GB");
}

TEST_F(PanelScope, GroupKeepsOnlyItsCopiesInsideTheFolderAndQueuesFromThoseOnly) {
    const std::vector<DuplicateGroup> groups = {
        group(7, {"/h/new/c.bin", "/h/keep/c.bin", "/h/new/old/c.bin"}, 300)};
    const auto scoped = scope_duplicates(groups, std::string("/h/new"));
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped[0], group(7, {"/h/new/c.bin", "/h/new/old/c.bin"}, 300));
    EXPECT_EQ(models::dedup::reclaimable_bytes(scoped[0]), 300u);
    EXPECT_EQ(copies_line(scoped[0]), "2 copies × 300 B");

    models::state::ScannerState s(models::settings::AppSettings{}, {}, {}, true);
    EXPECT_EQ(models::reclaim_queue::add_copies(s, scoped[0]), 1u);
    ASSERT_EQ(s.reclaim_queue.size(), 1u);
    EXPECT_EQ(s.reclaim_queue[0].path, "/h/new/old/c.bin");
    EXPECT_EQ(s.reclaim_queue[0].size, 300u);
}

// Deleting the names inside the folder of a file that has names outside it too frees nothing:
// such a file is the copy kept (a second one is left out), and "Queue dupes" takes every name
// of the other copies.
TEST_F(PanelScope, HardLinksAcrossTheFolderMakeTheKeptCopy) {
    DuplicateGroup g = group(
        5, {"/h/new/b", "/h/new/a1", "/h/a2", "/h/new/c1", "/h/new/c2", "/h/new/d1", "/h/d2"}, 100);
    g.copy_of = {0, 1, 1, 2, 2, 3, 3};
    const auto scoped = scope_duplicates({g}, std::string("/h/new"));
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped[0].paths,
              (std::vector<std::string>{"/h/new/a1", "/h/new/b", "/h/new/c1", "/h/new/c2"}));
    EXPECT_EQ(scoped[0].copy_of, (std::vector<uint32_t>{0, 1, 2, 2}));
    EXPECT_EQ(models::dedup::reclaimable_bytes(scoped[0]), 200u);
    EXPECT_EQ(copies_line(scoped[0]), "3 copies × 100 B");
    EXPECT_EQ(dup_line_text(scoped[0], 2), "/h/new/c1");
    EXPECT_EQ(dup_line_text(scoped[0], 3), "= /h/new/c2");  // another name of the copy above

    models::state::ScannerState s(models::settings::AppSettings{}, {}, {}, true);
    EXPECT_EQ(models::reclaim_queue::add_copies(s, scoped[0]), 3u);
    ASSERT_EQ(s.reclaim_queue.size(), 3u);
    EXPECT_EQ(s.reclaim_queue[0].path, "/h/new/b");
    EXPECT_EQ(s.reclaim_queue[2].path, "/h/new/c2");

    // The names of one file are no group: only outside the folder does it have a copy.
    DuplicateGroup links = group(6, {"/h/new/x1", "/h/y", "/h/new/x2"}, 10);
    links.copy_of = {0, 1, 0};
    EXPECT_TRUE(scope_duplicates({links}, std::string("/h/new")).empty());
    EXPECT_EQ(scope_duplicates({links}, std::nullopt).size(), 1u);
}

TEST_F(PanelScope, GroupSplitAcrossSubfoldersGoesWhenEitherIsOpened) {
    const std::vector<DuplicateGroup> groups = {group(1, {"/p/x/f", "/p/y/f"}, 10)};
    struct Case {
        std::optional<std::string> current;
        DupShow shown;
    } cases[] = {
        {std::nullopt, DupShow::Groups},
        {"/p", DupShow::Groups},
        {"/p/x", DupShow::NoDuplicates},
        {"/p/y", DupShow::NoDuplicates},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.value_or("(none)"));
        const auto scoped = scope_duplicates(groups, c.current);
        EXPECT_EQ(dup_show(true, scoped), c.shown);
        // While no finished search is held neither panel shows.
        EXPECT_EQ(dup_show(false, scoped), DupShow::Hidden);
    }
}

TEST_F(PanelScope, AtMostFiftyGroupsInTheirOrder) {
    std::vector<DuplicateGroup> groups;
    for (uint64_t i = 0; i < 80; ++i) {
        // Every third group has a single copy in scope and drops out.
        const std::string base = i % 3 == 0 ? "/out/" : "/in/";
        groups.push_back(group(i, {"/in/g" + std::to_string(i), base + std::to_string(i)}, 80 - i));
    }
    const auto scoped = scope_duplicates(groups, std::string("/in"));
    ASSERT_EQ(scoped.size(), DUP_GROUP_LIMIT);
    EXPECT_EQ(scoped.front().hash.low64, 1u);
    EXPECT_EQ(scoped.back().hash.low64, 74u);  // the 50th of the groups that stay
    for (size_t i = 1; i < scoped.size(); ++i) EXPECT_GT(scoped[i - 1].size, scoped[i].size);
    // Without a view folder every group is listed as it is, up to the limit.
    const auto all = scope_duplicates(groups, std::nullopt);
    ASSERT_EQ(all.size(), DUP_GROUP_LIMIT);
    EXPECT_EQ(all[0], groups[0]);
}

}  // namespace
}  // namespace kestrova::panels

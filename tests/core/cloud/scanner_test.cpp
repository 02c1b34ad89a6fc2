// Cloud listings into size trees.
#include "core/cloud/scanner.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kestrova::cloud::scanner {
namespace {

using models::dedup::DuplicateGroup;
using models::node::NodeArena;
using providers::CloudItem;

// An item without a name gets its id as the name, and its reference is "ref-" plus the id, so
// expected paths and references can be read off the ids. A parent of nullopt makes the item a
// candidate for the root.
CloudItem dir(std::string id, std::optional<std::string> parent, std::string name = "") {
    return CloudItem{.id = id, .name = name.empty() ? id : name, .remote_ref = "ref-" + id,
                     .parent_id = std::move(parent), .is_dir = true};
}
// is_dir is left at its default, which is what makes this a file. Without a hash the item can
// never join a duplicate group.
CloudItem file(std::string id, std::optional<std::string> parent, uint64_t size, std::string name = "",
               std::optional<std::string> hash = std::nullopt) {
    return CloudItem{.id = id, .name = name.empty() ? id : name, .remote_ref = "ref-" + id,
                     .parent_id = std::move(parent), .content_hash = std::move(hash), .size = size};
}

CloudTree build(const std::vector<CloudItem>& items) { return build_arena("ann@example.com", items, nullptr); }

// Path of every node, root first in node order.
std::vector<std::string> paths(const NodeArena& a) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < a.size(); ++i) out.push_back(a.path_of(i));
    return out;
}

// The names of a folder's children, sorted.
std::set<std::string> child_names(const NodeArena& a, uint32_t id) {
    std::set<std::string> out;
    // A set would merge two children of the same name, so a clash left unresolved shows up as a
    // missing entry.
    for (uint32_t c : a.children(id)) out.insert(std::string(a.name_of(c)));
    return out;
}

// The list is shuffled on purpose: f1 comes before its folder. "root" is the last parentless
// folder and becomes the tree's root, which leaves "lost" and its file out, and "orphan" is
// dropped because no item has the id "nowhere". None of the dropped 1000-byte files may show in
// the totals.
TEST(CloudTree, PlacesItemsUnderTheirParentsAtCloudPaths) {
    const auto t = build({
        dir("lost", std::nullopt),  // parentless, but not the last parentless folder
        dir("root", std::nullopt, "Dropbox"),
        file("f1", "docs", 10),  // before its folder
        dir("docs", "root"),
        dir("deep", "docs"),
        file("f2", "deep", 5),
        file("f3", "root", 1),
        file("orphan", "nowhere", 1000),
        file("lost-file", "lost", 1000),
    });
    const NodeArena& a = t.arena;
    EXPECT_EQ(a.root_path, "/cloud/ann@example.com");
    EXPECT_EQ(a.name_of(a.root), "Dropbox");
    std::vector<std::string> got = paths(a);
    // Sorted because only the set of paths is tested here, not the order in which nodes were
    // placed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/cloud/ann@example.com", "/cloud/ann@example.com/docs",
                       "/cloud/ann@example.com/docs/deep", "/cloud/ann@example.com/docs/deep/f2",
                       "/cloud/ann@example.com/docs/f1", "/cloud/ann@example.com/f3"}));
    // Every placed item but the root can be addressed by its path, and folders found.
    EXPECT_EQ(t.refs, (CloudRefs{{"/cloud/ann@example.com/docs", "ref-docs"},
                                 {"/cloud/ann@example.com/docs/deep", "ref-deep"},
                                 {"/cloud/ann@example.com/docs/deep/f2", "ref-f2"},
                                 {"/cloud/ann@example.com/docs/f1", "ref-f1"},
                                 {"/cloud/ann@example.com/f3", "ref-f3"}}));
    const auto deep = a.find("/cloud/ann@example.com/docs/deep");
    ASSERT_TRUE(deep);
    // The root has depth 0, docs 1 and deep 2. The unary plus hands gtest a promoted copy of the
    // value rather than the field itself.
    EXPECT_EQ(+a.nodes[*deep].depth, 2);
    EXPECT_EQ(a.name_of(a.nodes[*deep].parent), "docs");

    // Sizes and counts as a local scan has them: folders total their subtrees.
    const struct {
        const char* path;
        uint64_t size;
        uint32_t files, dirs;
    } totals[] = {{"/cloud/ann@example.com", 16, 3, 3},
                  {"/cloud/ann@example.com/docs", 15, 2, 2},
                  {"/cloud/ann@example.com/docs/deep", 5, 1, 1}};
    // The root holds 10 + 5 + 1 = 16 bytes in three files. A folder counts itself among its dirs:
    // deep, with no subfolder, has 1, docs has 2 and the root 3.
    for (const auto& c : totals) {
        SCOPED_TRACE(c.path);
        const auto id = a.find(c.path);
        ASSERT_TRUE(id);
        EXPECT_EQ(+a.nodes[*id].size, c.size);
        EXPECT_EQ(+a.nodes[*id].files, c.files);
        EXPECT_EQ(+a.nodes[*id].dirs, c.dirs);
        EXPECT_TRUE(a.nodes[*id].is_dir());
    }
}

TEST(CloudTree, FoldersTakeNoSizeOfTheirOwnAndTotalsSaturate) {
    auto big = dir("d", "r");
    big.size = 777;  // a provider's folder size is not counted
    // UINT64_MAX + 2 would wrap round to 1, so an overflowing folder would look nearly empty. The
    // sum has to stop at the largest value instead.
    const auto t = build({dir("r", std::nullopt), big, file("a", "d", UINT64_MAX), file("b", "d", 2)});
    EXPECT_EQ(+t.arena.nodes[t.arena.root].size, UINT64_MAX);
}

TEST(CloudTree, TheRootIsTheLastParentlessFolder) {
    const struct {
        const char* name;
        std::vector<CloudItem> items;
        const char* root_name;
        size_t nodes;
    } cases[] = {
        {"synthetic root appended last", {dir("a", "gdrive_root"), dir("x", std::nullopt), dir("gdrive_root", std::nullopt, "My Drive")}, "My Drive", 2},
        {"synthetic root first", {dir("dbx_root", std::nullopt, "Dropbox"), file("f", "dbx_root", 1)}, "Dropbox", 2},
        // (and the root is not placed a second time under its own descendant)
        {"every item has a parent: the first", {dir("p", "q"), dir("q", "p"), file("f", "p", 1)}, "p", 3},
        {"a parentless file listed later", {dir("R", std::nullopt, "root"), file("f", "R", 1), file("stray", std::nullopt, 1)}, "root", 2},
        {"only parentless files: the last, as a folder", {file("f", std::nullopt, 1), file("g", std::nullopt, 2)}, "g", 1},
        {"only the root", {dir("icloud_root", std::nullopt, "iCloud Drive")}, "iCloud Drive", 1},
    };
    // The node counts show what is left out. In the first case x is parentless but not the last
    // such folder, so only the root and a remain. Where p and q are each other's parent, p becomes
    // the root and q and f follow, three nodes in all. With only parentless files, g becomes a
    // folder and f is dropped, leaving one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = build(c.items);
        ASSERT_EQ(t.arena.size(), c.nodes);
        EXPECT_EQ(t.arena.name_of(t.arena.root), c.root_name);
        EXPECT_TRUE(t.arena.nodes[t.arena.root].is_dir());
        EXPECT_EQ(t.arena.find("/cloud/ann@example.com"), t.arena.root);
    }
}

TEST(CloudTree, NoItemsGiveAnEmptyTree) {
    // With no item to serve as root there is no root node either, so callers must check for an
    // empty tree before they use arena.root.
    const auto t = build({});
    EXPECT_TRUE(t.arena.empty());
    EXPECT_TRUE(t.refs.empty());
    EXPECT_TRUE(t.duplicates.empty());
}

TEST(CloudTree, ClashingNamesAreNumberedBeforeTheExtension) {
    std::vector<CloudItem> items = {dir("r", std::nullopt)};
    const char* names[] = {"a.txt", "a.txt", "a.txt", "x", "x", "README", "README",
                           ".bashrc", ".bashrc", "a.tar.gz", "a.tar.gz"};
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
        const std::string id = "i" + std::to_string(i);
        // The two "x" entries are folders and the rest files, so numbering is tested for both. The
        // ids differ, i0 to i10, which leaves the names as the only thing that clashes.
        items.push_back(std::string(names[i]) == "x" ? dir(id, "r", names[i]) : file(id, "r", 1, names[i]));
    }
    const auto t = build(items);
    // The number goes before the last dot: "a.tar.gz" becomes "a.tar (1).gz". A leading dot does
    // not start an extension, so the second ".bashrc" is numbered at its end, just like "README".
    EXPECT_EQ(child_names(t.arena, t.arena.root),
              (std::set<std::string>{"a.txt", "a (1).txt", "a (2).txt", "x", "x (1)",
                                     "README", "README (1)", ".bashrc", ".bashrc (1)", "a.tar.gz",
                                     "a.tar (1).gz"}));
    EXPECT_EQ(t.refs.size(), std::size(names));  // one path per item, none lost to a clash
    EXPECT_TRUE(t.arena.find("/cloud/ann@example.com/x (1)"));
}

TEST(CloudTree, NamesBecomeSingleComponents) {
    // Names from a provider may hold text that means something else in a path. A slash would split
    // "Q1/Q2" into two levels, and "." or ".." would point at another folder. The slash is
    // replaced by the look-alike U+2215 and the dot names by "Untitled"; the two of those sit in
    // different folders, so neither is numbered.
    const auto t = build({dir("r", std::nullopt), dir("d", "r", "Q1/Q2"), file("e", "d", 1, "."),
                          file("u", "r", 1, "..")});
    EXPECT_EQ(child_names(t.arena, t.arena.root), (std::set<std::string>{"Q1\u2215Q2", "Untitled"}));
    const auto d = t.arena.find("/cloud/ann@example.com/Q1\u2215Q2");
    ASSERT_TRUE(d);
    EXPECT_EQ(child_names(t.arena, *d), (std::set<std::string>{"Untitled"}));
}

// Repeated ids (a folder listed as its own parent, two folders sharing an id) place each id's
// children once instead of going round.
TEST(CloudTree, RepeatedIdsCannotMakeTheWalkLoop) {
    const auto t = build({dir("dbx_root", std::nullopt), dir("dbx_root", "dbx_root"), dir("a", "dbx_root"),
                          dir("b", "a"), dir("a", "b"), file("f", "a", 3)});
    // All six items are placed once, the second "dbx_root" and the second "a" included, and the 3
    // bytes of f are counted a single time.
    EXPECT_EQ(t.arena.size(), 6u);
    EXPECT_EQ(+t.arena.nodes[t.arena.root].size, 3u);
}

// A group's waste is its size times the copies beyond the first: 80 * 2 = 160 for hb, 100 * 1 for
// ha and hc. For hh it would be twice UINT64_MAX, and a wrapped product must not push it off first
// place.
TEST(CloudTree, FilesSharingAContentHashFormGroupsLargestWasteFirst) {
    const auto t = build({
        dir("r", std::nullopt),
        file("a1", "r", 100, "a1", "ha"), file("a2", "r", 100, "a2", "ha"),  // wastes 100
        file("b1", "r", 80, "b1", "hb"), file("b2", "r", 80, "b2", "hb"), file("b3", "r", 80, "b3", "hb"),  // 160
        file("c1", "r", 100, "c1", "hc"), file("c2", "r", 100, "c2", "hc"),  // 100, ties with ha
        file("lone", "r", 500, "lone", "hl"),
        file("plain1", "r", 9), file("plain2", "r", 9),
        [] { auto d = dir("d", "r"); d.content_hash = "ha"; return d; }(),
        file("huge1", "r", UINT64_MAX, "huge1", "hh"), file("huge2", "r", UINT64_MAX, "huge2", "hh"),
        file("huge3", "r", UINT64_MAX, "huge3", "hh"),
    });
    // The groups are hh, hb, ha and hc. "lone" has no partner, the plain files have no hash, and
    // the folder that carries "ha" must not count as a third copy.
    ASSERT_EQ(t.duplicates.size(), 4u);
    auto paths_of = [](const DuplicateGroup& g) { return std::set<std::string>(g.paths.begin(), g.paths.end()); };
    const std::string r = "/cloud/ann@example.com/";
    EXPECT_EQ(paths_of(t.duplicates[0]), (std::set<std::string>{r + "huge1", r + "huge2", r + "huge3"}));
    EXPECT_EQ(paths_of(t.duplicates[1]), (std::set<std::string>{r + "b1", r + "b2", r + "b3"}));
    // The size is that of one copy, not the 160 bytes wasted.
    EXPECT_EQ(t.duplicates[1].size, 80u);
    // Equal waste: the group whose first file was placed first comes first.
    auto first_node = [&](const DuplicateGroup& g) {
        uint32_t best = UINT32_MAX;
        for (uint32_t i = 0; i < t.arena.size(); ++i)
            if (t.arena.path_of(i) == g.paths.front()) best = i;
        return best;
    };
    EXPECT_LT(first_node(t.duplicates[2]), first_node(t.duplicates[3]));
    // Two copies each for ha and hc; a folder let into ha would make the sum five.
    EXPECT_EQ(paths_of(t.duplicates[2]).size() + paths_of(t.duplicates[3]).size(), 4u);
    for (const DuplicateGroup& g : t.duplicates) {
        // The provider's hash text is worked out from the first letter of the file name, so "b1"
        // gives "hb". The group's own hash is the 128-bit XXH3 of that text, not the text itself.
        const std::string hash = g.paths.front().substr(r.size(), 1) == "h" ? "hh" : "h" + g.paths.front().substr(r.size(), 1);
        const XXH128_hash_t want = XXH3_128bits(hash.data(), hash.size());
        EXPECT_EQ(g.hash, (models::dedup::Hash128{want.low64, want.high64})) << hash;
        EXPECT_TRUE(g.copy_of.empty());
    }
}

TEST(CloudTree, ReportsProgressEveryThousandNodesAndAtTheEnd) {
    std::vector<CloudItem> items = {dir("r", std::nullopt)};
    for (int i = 0; i < 2500; ++i) items.push_back(file("f" + std::to_string(i), "r", 1));
    std::vector<uint64_t> seen;
    const auto t = build_arena("x", items, [&](uint64_t n) { seen.push_back(n); });
    // The count includes the root, which gives the first report of 1 and the final 2501 for 2500
    // files. The last report comes although 2501 is no multiple of a thousand.
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 1000, 2000, 2501}));
    EXPECT_EQ(+t.arena.nodes[0].files, 2500u);
}

}  // namespace
}  // namespace kestrova::cloud::scanner

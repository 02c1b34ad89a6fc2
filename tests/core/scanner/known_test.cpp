// The developer-cache table and the search over a size tree.
#include "core/scanner/known.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::scanner::known {
namespace {

using models::node::FLAG_DIR;
using models::node::Node;
using testing::ArenaBuilder;
using testing::TempDir;

// A 64-bit constant, so a product such as 10 * MiB has the same type as the sizes it stands for.
constexpr uint64_t MiB = 1024 * 1024;

// --- The table ---------------------------------------------------------------------------

TEST(KnownTable, HasSixtySevenRowsWithDistinctConditionsAndTheTwentyThreeEcosystems) {
    // The rows are read in table order. The search takes the first row that fits a folder, so
    // their order matters here as much as their content.
    const auto rows = patterns();
    ASSERT_EQ(rows.size(), 67u);
    std::set<std::pair<std::string_view, std::optional<std::string_view>>> conditions;
    // The key is the folder name plus the project file required beside it. The two "target" rows
    // pass because one wants Cargo.toml and the other pom.xml. The path text is left out of the
    // key, so two rows that share a name and differ only in path_contains fail here too.
    for (const Pattern& p : rows) {
        SCOPED_TRACE(p.folder_name);
        EXPECT_TRUE(conditions.insert({p.folder_name, p.beside}).second)
            << "a row that can never match: an earlier one takes its folders";
        // A minimum of at least one byte is what keeps empty folders out of the results: their
        // size of 0 falls below every row's limit.
        EXPECT_GE(p.min_size, 1u);
        // Colours are plain 0xRRGGBB values; a set bit above the low 24 would mean a mistyped
        // constant.
        EXPECT_LE(p.color, 0xFFFFFFu);
        EXPECT_FALSE(p.label.empty());
    }

    struct Eco {
        std::string tag;
        size_t count;
        uint32_t color;
    };
    // The counts add up to 67, the number of rows asserted above, so a new row needs both numbers
    // changed. The colour belongs to the ecosystem and need not be that of each of its rows: iOS
    // is 0x147EFB here, while its "Pods" row has 0xE95620.
    const Eco expected[] = {
        {"JS", 11, 0xD4A017}, {"RS", 3, 0xCE422B},  {"PY", 9, 0x3572A5},  {"JVM", 1, 0x02C4C9},
        {"MVN", 2, 0xDE4F12}, {"SBT", 2, 0xDE4F12}, {"KT", 1, 0x7F52FF},  {"XC", 1, 0x147EFB},
        {"iOS", 4, 0x147EFB}, {"NET", 1, 0x512BD4}, {"GO", 2, 0x00ADD8},  {"RB", 1, 0xCC342D},
        {"FL", 6, 0x02569B},  {"DK", 1, 0x0DB7ED},  {"TF", 1, 0x7B42BC},  {"3D", 7, 0xE87D0D},
        {"UE", 1, 0x0070B5},  {"GD", 2, 0x478CBF},  {"AI", 3, 0xFFD21E},  {"DVR", 2, 0xE11F2B},
        {"ADO", 2, 0x9999FF}, {"STM", 2, 0x1B2838}, {"CC", 2, 0x555566},
    };
    const auto list = list_ecosystems();
    // Stops the test on a length mismatch, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(list.size(), std::size(expected));
    // Compares by position, so the order in which the ecosystems are listed is fixed as well as
    // their contents.
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].tag);
        EXPECT_EQ(list[i].tag, expected[i].tag);
        EXPECT_EQ(list[i].pattern_count, expected[i].count);
        EXPECT_EQ(list[i].color, expected[i].color);
    }
}

TEST(KnownTable, RowsThatCarryConditions) {
    struct Row {
        size_t index;  // zero-based
        Pattern want;
    };
    // Fields left off the end of a row take the defaults of Pattern: no project file needed beside
    // the folder, and offered for cleanup. Only "overlay2" turns the offer off. The larger
    // minimums are whole MiB: 10485760 is 10, 52428800 is 50 and 209715200 is 200.
    const Row rows[] = {
        {0, {"node_modules", "Node.js packages", "JS", std::nullopt, 1, 0xD4A017}},
        {7, {"target", "Rust build artifacts", "RS", std::nullopt, 10485760, 0xCE422B, "Cargo.toml"}},
        {8, {"registry", "Cargo registry cache", "RS", ".cargo", 1, 0xCE422B}},
        {24, {"Pods", "CocoaPods dependencies", "iOS", std::nullopt, 52428800, 0xE95620}},
        {26, {"pkg", "Go module cache", "GO", "/go/", 1, 0x00ADD8}},
        {33, {"build", "Flutter project build output", "FL", std::nullopt, 209715200, 0x02569B,
              "pubspec.yaml"}},
        {34, {"overlay2", "Docker image layers", "DK", "docker", 1, 0x0DB7ED, std::nullopt, false}},
        {46, {"huggingface", "Hugging Face model cache", "AI", ".cache", 1, 0xFFD21E}},
        {51, {"Adobe Premiere Pro Video Previews", "Premiere Pro video previews", "ADO",
              std::nullopt, 1, 0x9999FF}},
        {54, {".cache", "Generic cache dir", "CC", std::nullopt, 52428800, 0x555566}},
        {55, {"target", "Maven build output", "MVN", std::nullopt, 1, 0xDE4F12, "pom.xml"}},
        {56, {".npm", "npm cache", "JS", std::nullopt, 1, 0xD4A017}},
        {60, {"pip", "pip download cache", "PY", "/.cache/pip", 1, 0x3572A5}},
        {63, {"go-build", "Go build cache", "GO", "/.cache/go-build", 1, 0x00ADD8}},
        {66, {"ccache", "ccache compiler cache", "CC", "/.cache/ccache", 1, 0x555566}},
    };
    const auto table = patterns();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.want.folder_name);
        // Rows are looked up by position, so inserting one in the middle of the table shifts the
        // indexes listed after it. The largest index used is 66, which needs a table of at least
        // 67 rows.
        const Pattern& got = table[r.index];
        EXPECT_EQ(got.folder_name, r.want.folder_name);
        EXPECT_EQ(got.label, r.want.label);
        EXPECT_EQ(got.tag, r.want.tag);
        EXPECT_EQ(got.path_contains, r.want.path_contains);
        EXPECT_EQ(got.min_size, r.want.min_size);
        EXPECT_EQ(got.color, r.want.color);
        EXPECT_EQ(got.beside, r.want.beside);
        EXPECT_EQ(got.offered, r.want.offered);
    }
}

TEST(KnownTable, PatternsForAnEcosystemAndItsKind) {
    using Pair = std::pair<std::string_view, std::string_view>;
    // The pairs are folder name and label, in table order. For "MVN" this puts ".m2" before
    // "target", whose row is near the end at index 55.
    EXPECT_EQ(patterns_for_ecosystem("RS"),
              (std::vector<Pair>{{"target", "Rust build artifacts"},
                                 {"registry", "Cargo registry cache"},
                                 {"git", "Cargo git checkouts"}}));
    EXPECT_EQ(patterns_for_ecosystem("MVN"),
              (std::vector<Pair>{{".m2", "Maven local repository"},
                                 {"target", "Maven build output"}}));
    // Only the count and both ends are checked for this longer list; "build" closes it because its
    // row is the last one tagged "FL".
    const auto fl = patterns_for_ecosystem("FL");
    ASSERT_EQ(fl.size(), 6u);
    EXPECT_EQ(fl.front().first, ".pub-cache");
    EXPECT_EQ(fl.back().first, "build");
    EXPECT_TRUE(patterns_for_ecosystem("js").empty()) << "tags are case-sensitive";
    EXPECT_TRUE(patterns_for_ecosystem("").empty());

    // Tags whose caches hold downloaded packages. Those not in this set, "RS" among them, must
    // come out as Compilation.
    const std::set<std::string_view> package = {"JS",  "PY",  "GO",  "RB",  "AI",
                                                "JVM", "MVN", "SBT", "iOS", "NET"};
    for (const EcosystemInfo& e : list_ecosystems()) {
        SCOPED_TRACE(e.tag);
        EXPECT_EQ(ecosystem_kind(e.tag),
                  package.count(e.tag) ? CacheKind::Package : CacheKind::Compilation);
    }
    // An unknown tag is no error but falls back to Compilation. "ios" counts as unknown because
    // tags compare by case, though "iOS" is Package.
    EXPECT_EQ(ecosystem_kind("ios"), CacheKind::Compilation);
    EXPECT_EQ(ecosystem_kind("XYZ"), CacheKind::Compilation);
}

// --- The search over hand-built trees -----------------------------------------------------

// A tree from files given by path below root_path; folders are created on the way, in the
// order they are first named (so later siblings come first in the child list, as in a scan).
class HandTree {
  public:
    explicit HandTree(const std::string& root_path, const std::string& root_name = "root")
        : b_(root_path, root_name) {}

    // "a/b/f" with size; a trailing "/" makes an empty folder.
    HandTree& add(const std::string& rel, uint64_t size = 0) {
        // Walks the path one name at a time, starting at the root. For "a/b/f" it creates or
        // reuses "/a", then "/a/b", and adds "f" as a file when no slash is left.
        uint32_t parent = b_.arena.root;
        std::string prefix;
        size_t start = 0;
        while (true) {
            const size_t slash = rel.find('/', start);
            // On the last name slash is npos, so the length comes out huge and substr cuts it at
            // the end of the string.
            const std::string piece = rel.substr(start, slash - start);
            if (slash == std::string::npos) {
                // After a trailing "/" the last piece is empty. The folder was made in the
                // previous round, so there is nothing more to add.
                if (!piece.empty()) b_.add(parent, piece, size);
                return *this;
            }
            prefix += "/" + piece;
            // Folders are remembered by their full prefix and not by name, so "a/node_modules" and
            // "b/node_modules" stay two folders while two files under "a" share one.
            auto it = dirs_.find(prefix);
            if (it == dirs_.end()) it = dirs_.emplace(prefix, b_.add(parent, piece, 0, true)).first;
            parent = it->second;
            start = slash + 1;
        }
    }
    NodeArena& arena() { return b_.arena; }

  private:
    ArenaBuilder b_;
    std::map<std::string, uint32_t> dirs_;
};

// Keeps the order of the matches, so comparing its result with a list checks the ranking as well
// as the set of paths.
std::vector<std::string> paths_of(const std::vector<CleanupMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.path);
    return out;
}

// Each case lists its expected paths in report order, largest first. A matched folder is reported
// whole and not entered, which is why one case's outer cache can hide the inner ones.
TEST(KnownSearch, WhichFoldersAreReported) {
    struct Case {
        const char* what;
        std::string root;
        std::vector<std::pair<std::string, uint64_t>> files;
        EcosystemSet disabled;
        std::vector<std::string> want;
    };
    // Sizes sit on the limits on purpose. In .cache, 40 MiB + 10 MiB is exactly its minimum of 50
    // MiB, so it is reported whole; one byte less and it is skipped, but still entered. The folder
    // "go\" gives "/h/go\/pkg", which contains "/go/" once the backslash counts as a slash.
    // Disabling a tag drops its rows and lets the search go into those folders, except for
    // Docker's overlay2, which stays closed.
    const Case cases[] = {
        {"only the outer of nested node_modules",
         "/p",
         {{"node_modules/dep/node_modules/x.js", 10}, {"node_modules/dep/index.js", 5}},
         {},
         {"/p/node_modules"}},
        {"target one byte short of 10 MiB",
         "/p",
         {{"crate/Cargo.toml", 1}, {"crate/target/lib.rlib", 10 * MiB - 1}},
         {},
         {}},
        {"target of exactly 10 MiB",
         "/p",
         {{"crate/Cargo.toml", 1}, {"crate/target/lib.rlib", 10 * MiB}},
         {},
         {"/p/crate/target"}},
        {"pkg outside a go folder", "/home/u", {{"web/pkg/index.js", 100}}, {}, {}},
        {"pkg under go", "/home/u", {{"go/pkg/mod/x.go", 100}}, {}, {"/home/u/go/pkg"}},
        {"path text taken from the root path too",
         "/home/u/.cargo",
         {{"registry/cache/x.crate", 7}},
         {},
         {"/home/u/.cargo/registry"}},
        {"registry without .cargo in the path", "/srv", {{"registry/x", 7}}, {}, {}},
        {"backslashes in names count as separators for path texts",
         "/h",
         {{"go\\/pkg/x", 1}},
         {},
         {"/h/go\\/pkg"}},
        {".cache of 50 MiB hides what is inside",
         "/home/u",
         {{".cache/huggingface/model.bin", 40 * MiB}, {".cache/torch/hub.bin", 10 * MiB}},
         {},
         {"/home/u/.cache"}},
        {".cache below 50 MiB lets the inner caches show",
         "/home/u",
         {{".cache/huggingface/model.bin", 40 * MiB}, {".cache/torch/hub.bin", 10 * MiB - 1}},
         {},
         {"/home/u/.cache/huggingface", "/home/u/.cache/torch"}},
        {"huggingface outside .cache", "/home/u", {{"models/huggingface/m.bin", 40 * MiB}}, {}, {}},
        {"disabled JS leaves a target inside node_modules reportable",
         "/p",
         {{"node_modules/native/Cargo.toml", 1},
          {"node_modules/native/target/x.o", 10 * MiB},
          {"node_modules/a.js", 1}},
         {"JS"},
         {"/p/node_modules/native/target"}},
        {"disabled CC lets the inner caches of a big .cache show",
         "/home/u",
         {{".cache/huggingface/model.bin", 60 * MiB}},
         {"CC"},
         {"/home/u/.cache/huggingface"}},
        {"JS disabled, PY still reported",
         "/p",
         {{"node_modules/a.js", 1}, {"__pycache__/m.pyc", 1}},
         {"JS"},
         {"/p/__pycache__"}},
        {"names compare case-sensitively",
         "/p",
         {{"Node_Modules/a.js", 1}, {"NODE_MODULES/b.js", 1}, {"Cargo.toml", 1}, {"Target/x", 20 * MiB}},
         {},
         {}},
        {"a file named like a cache folder", "/p", {{"node_modules", 100}}, {}, {}},
        {"an empty folder holds less than the minimum", "/p", {{"node_modules/", 0}}, {}, {}},
        {"Docker's overlay2 is neither offered nor entered, rootless or not",
         "/home/u",
         {{".local/share/docker/overlay2/l1/diff/app/node_modules/a.js", 10},
          {"srv/docker/overlay2/l2/diff/app/node_modules/a.js", 10}},
         {},
         {}},
        {"also with Docker's tag disabled",
         "/home/u",
         {{".local/share/docker/overlay2/l1/diff/app/node_modules/a.js", 10}},
         {"DK"},
         {}},
        {"an overlay2 outside docker is an ordinary folder",
         "/p",
         {{"overlay2/node_modules/a.js", 10}},
         {},
         {"/p/overlay2/node_modules"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, since folders left from an earlier one would add matches and
        // sizes.
        HandTree t(c.root);
        for (const auto& [rel, size] : c.files) t.add(rel, size);
        EXPECT_EQ(paths_of(scan_known_folders(t.arena(), c.disabled)), c.want);
    }
}

TEST(KnownSearch, CachesOfALinuxHomeAtTheirPlacesOnly) {
    HandTree t("/home/u");
    // Each path has exactly two names below the folder expected to match; the loop further down
    // depends on that.
    const std::pair<const char*, const char*> found[] = {
        {".npm/_cacache/index", "JS"},
        {".cache/yarn/v6/pkg", "JS"},
        {".local/share/pnpm/store/v3/files", "JS"},
        {".cache/node-gyp/18.19.0/include", "JS"},
        {".cache/pip/http/blob", "PY"},
        {".cache/pypoetry/cache/blob", "PY"},
        {".cache/uv/wheels/blob", "PY"},
        {".cache/go-build/0a/obj", "GO"},
        {".cargo/git/checkouts/repo", "RS"},
        {".local/share/Steam/steamapps/shadercache/570/blob", "STM"},
        {".cache/ccache/0/obj", "CC"},
    };
    // Folders of the same names in a user's projects.
    const char* elsewhere[] = {"src/yarn/a",       "src/store/a",    "src/node-gyp/a",
                               "src/pip/a",        "src/pypoetry/a", "tools/uv/a",
                               "src/go-build/a",   "src/git/a",      "games/shadercache/a",
                               "src/ccache/a",     "src/.cache2/pip/a"};
    std::vector<std::pair<std::string, std::string>> want;
    for (const auto& [rel, tag] : found) {
        t.add(rel, 10);
        // The folder two levels below the home folder (or below .local/share/...): its path
        // is the file's without the last two names.
        std::string folder = "/home/u/" + std::string(rel);
        // For ".npm/_cacache/index" the first cut leaves "/home/u/.npm/_cacache" and the second
        // "/home/u/.npm".
        folder.erase(folder.rfind('/'));
        folder.erase(folder.rfind('/'));
        want.emplace_back(folder, tag);
    }
    for (const char* rel : elsewhere) t.add(rel, 10);
    // The row for .cache takes the folder from 50 MiB up and would swallow the pip, uv and other
    // caches expected here. Its seven files of 10 bytes make only 70.
    ASSERT_LT(uint64_t{t.arena().nodes[*t.arena().find("/home/u/.cache")].size}, 50 * MiB)
        << "a large .cache would be reported whole";

    std::vector<std::pair<std::string, std::string>> got;
    for (const CleanupMatch& m : scan_known_folders(t.arena(), {})) got.emplace_back(m.path, m.ecosystem);
    // The matches are all of equal size, so their order depends only on how the tree was linked.
    // Sorting both sides removes that, and using vectors instead of sets still catches a folder
    // reported twice.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(KnownSearch, MatchCarriesTheRowAndTheFolder) {
    HandTree t("/home/u");
    // Exactly the minimum for .cache, so the size check has to be "at least" and not "more than".
    t.add(".cache/big.bin", 50 * MiB);
    const auto matches = scan_known_folders(t.arena(), {});
    ASSERT_EQ(matches.size(), 1u);
    const CleanupMatch& m = matches[0];
    EXPECT_EQ(m.name, ".cache");
    EXPECT_EQ(m.path, "/home/u/.cache");
    EXPECT_EQ(m.label, "Generic cache dir");
    EXPECT_EQ(m.ecosystem, "CC");
    EXPECT_EQ(m.size, 50 * MiB);
    EXPECT_EQ(m.color, 0x555566u);
}

TEST(KnownSearch, TheRootItselfCanMatch) {
    // The root's name is given separately from its path, and it is the name that a row is compared
    // with. As the root matches, the node_modules inside it is not reported.
    HandTree t("/p/node_modules", "node_modules");
    t.add("dep/node_modules/x.js", 3);
    EXPECT_EQ(paths_of(scan_known_folders(t.arena(), {})),
              std::vector<std::string>{"/p/node_modules"});
}

TEST(KnownSearch, LargestFirstAndEqualSizesInDiscoveryOrder) {
    // Two folders of size 5 tie between a larger and a smaller one, so the expected list shows
    // both the sort by size and that it leaves ties as they were found.
    HandTree t("/p");
    t.add("a/node_modules/x", 5);
    t.add("b/node_modules/x", 5);
    t.add("c/__pycache__/x", 9);
    t.add("d/.venv/x", 1);
    // Child lists run from the most recently linked: d, c, b, a.
    const std::vector<std::string> want = {"/p/c/__pycache__", "/p/b/node_modules",
                                           "/p/a/node_modules", "/p/d/.venv"};
    EXPECT_EQ(paths_of(scan_known_folders(t.arena(), {})), want);
    // Searching must leave the arena as it was: a changed child list would show as a different
    // order of the two equal folders.
    EXPECT_EQ(paths_of(scan_known_folders(t.arena(), {})), want) << "a second search";
}

TEST(KnownSearch, VisitCoversOnlyTheSubtreeAskedFor) {
    HandTree t("/p");
    t.add("a/node_modules/x", 1);
    t.add("b/node_modules/x", 1);
    t.add("c/node_modules/x", 1);
    // visit takes a node index, not a path, so the start is looked up first.
    const uint32_t b = *t.arena().find("/p/b");
    // An entry already in the list shows that visit neither clears nor reorders what the caller
    // collected before.
    std::vector<CleanupMatch> out = {CleanupMatch{.name = "kept"}};
    visit(t.arena(), b, {}, out);
    ASSERT_EQ(out.size(), 2u) << "visit appends";
    EXPECT_EQ(out[0].name, "kept");
    EXPECT_EQ(out[1].path, "/p/b/node_modules");

    out.clear();
    // This tree has ten nodes, so 12345 is no valid index. The search must return without touching
    // the list, just as it does for an arena with no nodes at all.
    visit(t.arena(), 12345, {}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(scan_known_folders(NodeArena{}, {}).empty());
}

TEST(KnownSearch, NamesThatAreNotUtf8NeverMatch) {
    HandTree t("/p");
    // The byte 0xff cannot occur in UTF-8. The slash right after it also ends the hex escape,
    // which would otherwise take in any hex digits that followed.
    t.add("node_modules\xff/a.js", 1);
    t.add("\xff/node_modules/a.js", 1);
    // The second folder is found: only the bad name itself is out.
    const auto matches = scan_known_folders(t.arena(), {});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].name, "node_modules");
}

TEST(KnownSearch, ContentsOfAFolderRemovedByALiveChangeAreNotReported) {
    HandTree t("/p");
    t.add("gone/node_modules/a.js", 100);
    t.add("here/node_modules/a.js", 100);
    // The caches below "gone" are not marked one by one. The search has to stop at the removed
    // folder rather than look only at the flags of the matches themselves.
    ASSERT_TRUE(t.arena().mark_removed("/p/gone"));
    EXPECT_EQ(paths_of(scan_known_folders(t.arena(), {})),
              std::vector<std::string>{"/p/here/node_modules"});
}

TEST(KnownSearch, DeepTreesNeedNoDeepRecursion) {
    // A chain of 200000 folders with node_modules at the bottom: a recursive visit would run
    // out of stack.
    constexpr uint32_t DEPTH = 200000;
    NodeArena arena;
    Node root;
    root.name_id = arena.append_name("root");
    root.flags = FLAG_DIR;
    arena.push(root, "/r");
    uint32_t parent = arena.root;
    // Runs DEPTH + 1 times: 200000 folders named "d", then node_modules on the last round.
    for (uint32_t i = 0; i <= DEPTH; ++i) {
        Node n;
        n.name_id = arena.append_name(i == DEPTH ? "node_modules" : "d");
        n.parent = parent;
        n.flags = FLAG_DIR;
        // Sizes are set by hand because the nodes are pushed directly. With 0 the last folder
        // would stay below its row's minimum of 1 and not be found.
        n.size = 1;
        // Index keys only need to be distinct here; the search never looks paths up.
        const uint32_t id = arena.push(n, "/r/" + std::to_string(i));
        arena.link_child(parent, id);
        parent = id;
    }
    const auto matches = scan_known_folders(arena, {});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].name, "node_modules");
    // The path is "/r", then "/d" for each of the DEPTH folders, then "/node_modules" with 13
    // characters: 2 + 400000 + 13 = 400015. A wrong length would mean that names were lost or
    // repeated while building it.
    EXPECT_EQ(matches[0].path.size(), std::string("/r").size() + 2 * DEPTH + 13);
}

// --- The search over a real scan -----------------------------------------------------------

// Files (and, for names ending in "/", folders) below dir, with the folders on their way.
void make_files(const TempDir& dir, const std::vector<std::pair<std::string, uint64_t>>& files) {
    for (const auto& [rel, size] : files) {
        // Cuts at each slash in turn, so outer folders exist before inner ones: "a/b/f" makes "a",
        // then "a/b". mkdir creates one level at a time and would fail in the other order.
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
            const std::string folder = dir / rel.substr(0, slash);
            ::mkdir(folder.c_str(), 0755);  // already there for the second file of a folder
        }
        // A name ending in "/" was fully created by the loop above and gets no file.
        if (!rel.ends_with('/')) dir.file(rel, static_cast<off_t>(size));
    }
}

using Found = std::vector<std::pair<std::string, std::string>>;  // (path below dir, tag)

Found found_in(const TempDir& dir, const NodeArena& arena,
               const std::vector<std::string>& kept_out, const EcosystemSet& disabled = {}) {
    Found out;
    for (const CleanupMatch& m : scan_known_folders(arena, disabled, kept_out)) {
        // The + 1 also drops the slash after the folder's path. Matches must lie below dir: for
        // dir itself the start would be one past the end of the string, and substr would throw.
        out.emplace_back(m.path.substr(dir.path().size() + 1), m.ecosystem);
    }
    // Sorted by path, so tests using this helper say nothing about the order by size.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(KnownSearch, BuildOutputsAreTakenBesideTheirProjectFileOnly) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> files;
        Found want;
    };
    // "Beside" means a regular file in the same parent folder. With both project files present,
    // row 7 (Rust) is met before row 55 (Maven). The 4096-byte app.jar is enough for Maven, whose
    // minimum is one byte, while Rust's target needs 10 MiB.
    const Case cases[] = {
        {"target beside Cargo.toml",
         {{"crate/Cargo.toml", 100}, {"crate/target/lib.rlib", 10 * MiB}},
         {{"crate/target", "RS"}}},
        {"target without a project file",
         {{"site/index.html", 100}, {"site/target/big.bin", 20 * MiB}},
         {}},
        {"target beside pom.xml", {{"app/pom.xml", 100}, {"app/target/app.jar", 4096}}, {{"app/target", "MVN"}}},
        {"beside both, Rust's row comes first",
         {{"mix/Cargo.toml", 1}, {"mix/pom.xml", 1}, {"mix/target/x", 10 * MiB}},
         {{"mix/target", "RS"}}},
        {"a Cargo.toml inside target is not beside it",
         {{"crate/target/Cargo.toml", 1}, {"crate/target/x", 20 * MiB}},
         {}},
        {"a folder named Cargo.toml is no project file",
         {{"crate/Cargo.toml/", 0}, {"crate/target/x", 20 * MiB}},
         {}},
        {"build beside pubspec.yaml",
         {{"app/pubspec.yaml", 100}, {"app/build/out.bin", 200 * MiB}},
         {{"app/build", "FL"}}},
        {"build beside pubspec.yaml, one byte short of 200 MiB",
         {{"app/pubspec.yaml", 100}, {"app/build/out.bin", 200 * MiB - 1}},
         {}},
        {"build without pubspec.yaml, under a path that names it",
         {{"pubspec-tools/build/out.bin", 200 * MiB}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one case's Cargo.toml or pom.xml from deciding the
        // next.
        TempDir dir;
        make_files(dir, c.files);
        auto scan = fs::scan_root_frac(dir.path(), {});
        ASSERT_TRUE(scan.ok());
        EXPECT_EQ(found_in(dir, scan.value(), {}), c.want);
    }
}

TEST(KnownSearch, InstalledSoftwareIsNeverSearched) {
    TempDir dir;
    make_files(dir, {
                        {"usr/lib/node_modules/npm/node_modules/a.js", 10},
                        {"usr/local/lib/python3/__pycache__/a.pyc", 10},
                        {"opt/app/resources/node_modules/a.js", 10},
                        {"lib64/x/__pycache__/a.pyc", 10},
                        {"lib/x/__pycache__/a.pyc", 10},
                        {"var/lib/docker/overlay2/l/diff/node_modules/a.js", 10},
                        {"var/lib/app/node_modules/a.js", 10},
                        {"var/opt/app/node_modules/a.js", 10},
                        {"snap/code/1/node_modules/a.js", 10},
                        {"etc/node_modules/a.js", 10},
                        {"bin/node_modules/a.js", 10},
                        {"sbin/node_modules/a.js", 10},
                        {"boot/node_modules/a.js", 10},
                        {"home/u/.local/share/flatpak/app/x/node_modules/a.js", 10},
                        // Beside those places, or sharing only the start of their names.
                        {"home/u/proj/node_modules/a.js", 10},
                        {"home/u/.local/share/other/node_modules/a.js", 10},
                        {"usr2/node_modules/a.js", 10},
                        {"var/cache/x/node_modules/a.js", 10},
                        {"li/node_modules/a.js", 10},
                    });
    auto scan = fs::scan_root_frac(dir.path(), {});
    ASSERT_TRUE(scan.ok());
    // The places are built below the temporary folder, so the test sees a small file system of its
    // own with dir as its "/".
    const auto places = installed_software_places(dir.path(), dir / "home/u");
    EXPECT_EQ(found_in(dir, scan.value(), places),
              (Found{{"home/u/.local/share/other/node_modules", "JS"},
                     {"home/u/proj/node_modules", "JS"},
                     {"li/node_modules", "JS"},
                     {"usr2/node_modules", "JS"},
                     {"var/cache/x/node_modules", "JS"}}));
    // Without the places, all but Docker's are there.
    EXPECT_EQ(found_in(dir, scan.value(), {}).size(), 18u);

    // A search that starts inside one of them finds nothing; visit checks its own start.
    auto usr = fs::scan_root_frac(dir / "usr/lib", {});
    ASSERT_TRUE(usr.ok());
    // The scan's root is already below "usr", so the search never passes that folder on its way
    // down. The start's own path has to be compared with the places.
    EXPECT_TRUE(scan_known_folders(usr.value(), {}, places).empty());
    std::vector<CleanupMatch> out;
    visit(scan.value(), *scan.value().find(dir / "opt/app"), {}, out, places);
    EXPECT_TRUE(out.empty());
}

TEST(KnownSearch, ThePlacesOfInstalledSoftware) {
    // The "*" in "/lib*" covers names that begin with "lib", such as "lib64", but not "li". The
    // other places stand for whole names, so "/usr" does not cover "usr2".
    const std::vector<std::string> system = {"/usr",  "/opt",  "/lib*", "/bin",     "/sbin",
                                             "/etc",  "/boot", "/snap", "/var/lib", "/var/opt"};
    std::vector<std::string> with_home = system;
    with_home.push_back("/home/u/.local/share/flatpak");
    // The home folder's place comes last, and a trailing slash on the home path makes no
    // difference. An empty or relative home adds nothing, as no absolute path can be built from
    // it.
    EXPECT_EQ(installed_software_places("", "/home/u"), with_home);
    EXPECT_EQ(installed_software_places("", "/home/u/"), with_home);
    EXPECT_EQ(installed_software_places("", ""), system) << "no home folder";
    EXPECT_EQ(installed_software_places("", "home/u"), system) << "a relative home";
    EXPECT_EQ(installed_software_places("/t", "").front(), "/t/usr");
}

TEST(KnownSearch, OverAScannedFolder) {
    TempDir dir;
    dir.mkdir("web");
    dir.mkdir("web/node_modules");
    dir.mkdir("web/node_modules/left-pad");
    dir.mkdir("web/node_modules/left-pad/node_modules");
    dir.file("web/node_modules/left-pad/node_modules/index.js", 4096);
    dir.mkdir("short");
    dir.file("short/Cargo.toml", 1);
    dir.mkdir("short/target");
    // One byte short of the limit also shows that only file lengths count: adding the folder's own
    // size, or rounding up to disk blocks, would lift this target over 10 MiB.
    dir.file("short/target/lib.rlib", 10 * MiB - 1);
    dir.mkdir("exact");
    dir.file("exact/Cargo.toml", 1);
    dir.mkdir("exact/target");
    dir.file("exact/target/lib.rlib", 10 * MiB);
    dir.mkdir("web/pkg");
    dir.file("web/pkg/x", 1);

    auto scan = fs::scan_root_frac(dir.path(), {});
    ASSERT_TRUE(scan.ok());
    const auto matches = scan_known_folders(scan.value(), {});
    // The larger target comes first. "web/pkg" is missing because its path has no "/go/", and the
    // inner node_modules because the outer one was taken whole.
    EXPECT_EQ(paths_of(matches),
              (std::vector<std::string>{dir / "exact/target", dir / "web/node_modules"}));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].size, 10 * MiB);
    EXPECT_EQ(matches[1].size, 4096u);
}

TEST(KnownSearch, AFolderUnderANameThatIsNotUtf8IsReportedByItsRealPath) {
    TempDir dir;
    dir.mkdir("proj\xff");
    dir.mkdir("proj\xff/node_modules");
    dir.file("proj\xff/node_modules/index.js", 4096);

    auto scan = fs::scan_root_frac(dir.path(), {});
    ASSERT_TRUE(scan.ok());
    const auto matches = scan_known_folders(scan.value(), {});
    // The path must keep the raw 0xff byte. With a replacement character in its place it would
    // name a folder that does not exist on disk.
    EXPECT_EQ(paths_of(matches), std::vector<std::string>{dir / "proj\xff/node_modules"});
}

}  // namespace
}  // namespace kestrova::scanner::known

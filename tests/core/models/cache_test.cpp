/*
 * Checks a cache that holds one scanned tree per path, together with its scan time, size basis and
 * cleanup matches. The tests store tiny trees under one spelling of a path, look them up under
 * another and compare arena pointers to see which tree came back. Paths match component by
 * component, and a lookup also has to name the basis the tree was measured with. Order matters: a
 * cleanup list can be attached only after its tree was inserted, and inserting again for an equal
 * path drops it.
 */
#include "core/models/cache.h"

#include <gtest/gtest.h>

#include "core/utils/paths.h"

namespace kestrova::models::cache {
namespace {

using std::chrono::system_clock;

// Builds an arena with a single folder node, the root. Every call makes a new arena, so two trees
// for the same path can still be told apart by address.
std::shared_ptr<const node::NodeArena> tree(std::string_view root_path) {
    auto a = std::make_shared<node::NodeArena>();
    node::Node n;
    // The node stores only the id of its name, so the name goes into the arena before the node is
    // pushed.
    n.name_id = a->append_name(root_path);
    n.flags = node::FLAG_DIR;
    a->push(n, root_path);
    return a;
}

// Only the path varies, so it is what tells one match from another in the checks.
cleanup::CleanupMatch match(std::string path) {
    return {"node_modules", std::move(path), "Node.js packages", "JS", 42, 0xD4A017};
}

TEST(ScanCache, InsertForEqualPathReplacesAndDropsCleanupList) {
    ScanCache cache;
    auto first = tree("/home/ana");
    // Watches the first tree without owning it. After the move below, the cache holds the only
    // owning pointer, so expiry proves that the cache let go.
    std::weak_ptr<const node::NodeArena> first_weak = first;
    const auto t1 = system_clock::time_point(std::chrono::seconds(1000));
    const auto t2 = system_clock::time_point(std::chrono::seconds(2000));

    cache.insert("/home/ana", std::move(first), t1);
    cache.set_cleanup("/home/ana", {match("/home/ana/p/node_modules")});
    ASSERT_NE(cache.lookup("/home/ana"), nullptr);
    ASSERT_EQ(cache.lookup("/home/ana")->cleanup_matches.size(), 1u);
    EXPECT_EQ(cache.lookup("/home/ana")->cleanup_matches[0].path, "/home/ana/p/node_modules");

    auto second = tree("/home/ana");
    const node::NodeArena* second_raw = second.get();
    // Doubled and trailing slashes do not make a new path: this equals "/home/ana" and must
    // replace that entry, not add a second one.
    cache.insert("/home//ana/", std::move(second), t2);

    const CachedScan* got = cache.lookup("/home/ana");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->arena.get(), second_raw);
    EXPECT_EQ(got->scanned_at, t2);
    // The old list described the replaced tree, so it must not survive next to the new one.
    EXPECT_TRUE(got->cleanup_matches.empty());
    EXPECT_TRUE(first_weak.expired()) << "the replaced tree must be released";
    EXPECT_EQ(cache.size(), 1u);
}

TEST(ScanCache, ATreeIsFoundOnlyUnderItsOwnSizeBasis) {
    using size_basis::SizeBasis;
    ScanCache cache;
    cache.insert("/a", tree("/a"), system_clock::time_point{});  // apparent unless told
    cache.insert("/b", tree("/b"), system_clock::time_point{}, SizeBasis::OnDisk);
    const struct {
        const char* path;
        SizeBasis basis;
        bool found;
    } cases[] = {
        {"/a", SizeBasis::Apparent, true},
        {"/a", SizeBasis::OnDisk, false},
        {"/b/", SizeBasis::OnDisk, true},
        {"/b", SizeBasis::Apparent, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::string(size_basis::label(c.basis)));
        const CachedScan* got = cache.lookup(c.path, c.basis);
        EXPECT_EQ(got != nullptr, c.found);
        // Half of the rows expect no entry, so the pointer is read only when there is one.
        if (got) {
            EXPECT_EQ(got->basis, c.basis);
        }
    }
    // A scan under the other basis replaces the entry: one tree per path.
    cache.insert("/a", tree("/a"), system_clock::time_point{}, SizeBasis::OnDisk);
    // "/a" now answers only to OnDisk, and the size stays 2 because "/b" was left alone.
    EXPECT_EQ(cache.lookup("/a", SizeBasis::Apparent), nullptr);
    EXPECT_NE(cache.lookup("/a", SizeBasis::OnDisk), nullptr);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(ScanCache, SetCleanupForUncachedPathChangesNothing) {
    ScanCache cache;
    cache.insert("/a", tree("/a"), system_clock::time_point{});
    cache.set_cleanup("/b", {match("/b/x")});
    // "/a/b" lies inside the cached "/a", but a list is attached only on an equal path, not to an
    // enclosing one.
    cache.set_cleanup("/a/b", {match("/a/b/x")});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.lookup("/b"), nullptr);
    ASSERT_NE(cache.lookup("/a"), nullptr);
    EXPECT_TRUE(cache.lookup("/a")->cleanup_matches.empty());
}

TEST(ScanCache, LookupIsComponentWise) {
    // Repeated slashes, a trailing slash and "." components are ignored. A shared text prefix is
    // not enough ("/Volumes/Data2"), ".." is not resolved, a relative path never equals an
    // absolute one, and the empty path is not the root.
    const struct {
        const char* stored;
        const char* query;
        bool found;
    } cases[] = {
        {"/Volumes/Data", "/Volumes/Data/", true},
        {"/Volumes/Data", "/Volumes//Data", true},
        {"/Volumes/Data", "/Volumes/./Data/.", true},
        {"/Volumes/Data/", "/Volumes/Data", true},
        {"/", "//", true},
        {"/", "/.", true},
        {"rel/dir", "rel//dir/", true},
        {"/Volumes/Data", "/Volumes/Data2", false},
        {"/Volumes/Data", "/Volumes", false},
        {"/Volumes/Data", "Volumes/Data", false},
        {"/Volumes/Data", "/Volumes/Data/..", false},
        {"/a/b", "/a b", false},
        {"/", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " vs " + c.query);
        // The table itself must agree with the path equality the rest of the code uses.
        ASSERT_EQ(utils::paths_equal(c.stored, c.query), c.found);
        // A new cache for each row, so an entry from an earlier row cannot answer the query.
        ScanCache cache;
        auto t = tree(c.stored);
        const node::NodeArena* raw = t.get();
        cache.insert(c.stored, std::move(t), system_clock::time_point{});
        const CachedScan* got = cache.lookup(c.query);
        EXPECT_EQ(got != nullptr, c.found);
        if (got != nullptr) {
            EXPECT_EQ(got->arena.get(), raw);
        }
    }
}

TEST(ScanCache, DistinctPathsKeepTheirOwnEntries) {
    ScanCache cache;
    auto a = tree("/a");
    auto b = tree("/a/b");
    const auto* ra = a.get();
    const auto* rb = b.get();
    cache.insert("/a", std::move(a), system_clock::time_point{});
    cache.insert("/a/b", std::move(b), system_clock::time_point{});
    // The trailing slash still leads to "/a/b", and the list must not spill over to the parent
    // "/a".
    cache.set_cleanup("/a/b/", {match("/a/b/x")});
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.lookup("/a")->arena.get(), ra);
    EXPECT_EQ(cache.lookup("/a/b")->arena.get(), rb);
    EXPECT_TRUE(cache.lookup("/a")->cleanup_matches.empty());
    EXPECT_EQ(cache.lookup("/a/b")->cleanup_matches.size(), 1u);
}

}  // namespace
}  // namespace kestrova::models::cache

/*
 * Checks how a scanned tree becomes a saved-scan file and comes back: its key, its exact bytes,
 * reading from a string or a stream, and saving to disk. Small trees are built by hand through add
 * or add_disk, serialized, then read back and compared, or damaged at known offsets to see them
 * refused. Expected bytes come from the Bytes writer, so an error shared by writer and reader
 * still shows. PipeBuf stands in for a pipe and measures how much a reader took and how far the
 * address space grew. SaveTest redirects the environment variables that decide the support folder,
 * so its tests write under a temporary folder and put the variables back afterwards.
 */
#include "core/models/scan_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "core/utils/utf8.h"

namespace kestrova::models::scan_store {
namespace {

namespace fs = std::filesystem;
using node::FLAG_ADDED;
using node::FLAG_DIR;
using node::FLAG_REMOVED;
using node::NO_NODE;
using node::Node;
using node::NodeArena;

// Little-endian writer for expected bytes, independent of the code under test.
struct Bytes {
    std::string s;
    // Appends the low width bytes of v, lowest first: u(0x0102, 2) appends 02 then 01. width must
    // stay at 8 or below, since a shift by 64 bits or more is undefined. Returning *this lets a
    // whole record be written as one chain.
    Bytes& u(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Bytes& u8(uint64_t v) { return u(v, 1); }
    Bytes& u16(uint64_t v) { return u(v, 2); }
    Bytes& u32(uint64_t v) { return u(v, 4); }
    Bytes& u64(uint64_t v) { return u(v, 8); }
    // Adds no length, so callers write the u64 length themselves first. A string literal passed
    // here ends at its first NUL; to append a NUL byte, pass a std::string with an explicit
    // length.
    Bytes& raw(std::string_view b) {
        s.append(b);
        return *this;
    }
};

// The order matters: the name is stored first because the node refers to it by id, push then
// assigns the node id, and only then can the parent link to it. With NO_NODE as parent the name is
// the whole path and the depth is 0. A folder starts with dirs at 1, counting itself, but totals
// of ancestors are not updated, so tests set them by hand.
uint32_t add(NodeArena& a, uint32_t parent, std::string_view name, uint64_t size, uint8_t flags) {
    Node n;
    n.size = size;
    n.name_id = a.append_name(name);
    n.parent = parent;
    n.depth = parent == NO_NODE ? 0 : static_cast<uint16_t>(a.nodes[parent].depth + 1);
    n.flags = flags;
    if (flags & FLAG_DIR) n.dirs = 1;
    const std::string path =
        parent == NO_NODE ? std::string(name) : a.path_of(parent) + "/" + std::string(name);
    const uint32_t id = a.push(n, path);
    if (parent != NO_NODE) a.link_child(parent, id);
    return id;
}

// A tree with nested folders, repeated and non-ASCII names, a removed and an added entry.
NodeArena sample_tree() {
    NodeArena a = NodeArena::with_capacity(16);
    const uint32_t root = add(a, NO_NODE, "/srv/data", 0, FLAG_DIR);
    const uint32_t docs = add(a, root, "docs", 0, FLAG_DIR);
    add(a, docs, "readme.txt", 1200, 0);
    const uint32_t ueber = add(a, docs, "Über", 0, FLAG_DIR);
    add(a, ueber, "readme.txt", 77, FLAG_ADDED);
    const uint32_t src = add(a, root, "src", 0, FLAG_DIR);
    const uint32_t main_c = add(a, src, "main.c", 5000000000ull, 0);
    add(a, src, "old.c", 0, FLAG_REMOVED);
    a.nodes[main_c].mtime = 1690000000;
    a.nodes[src].mtime = 1690000000;
    a.nodes[root].mtime = 1690000000;
    a.nodes[docs].mtime = 0xFFFFFFFFu;  // saturated
    // The totals agree with the entries: 5000000000 + 1200 + 77 = 5000001277. The three files are
    // the two readme.txt and main.c, with the removed old.c left out, and the four folders include
    // the root itself.
    a.nodes[root].size = 5000001277ull;
    a.nodes[root].files = 3;
    a.nodes[root].dirs = 4;
    a.stats = {4, 9, 1};
    // Runs last, once each name is in. The two readme.txt nodes then share one name entry, leaving
    // fewer names than nodes, a condition the round-trip test asserts.
    a.deduplicate_names();
    return a;
}

// The size follows from the layout. The first 20 bytes are version (4), root length (8) and scan
// time (8). A node record is 39: size 8, six u32 fields 24, depth 2, flags 1, time 4. An index
// entry is 12, a u64 key and a u32 id. The last 28 are the u32 root and three u64 counters; each
// other 8 is a length or count. It fits trees whose names are valid UTF-8, since it counts the
// text in names.
size_t expected_size(const NodeArena& a, std::string_view root) {
    return 20 + root.size() + 8 + 39 * a.nodes.size() + 8 + a.names.size() + 8 +
           4 * a.name_ends.size() + 8 + a.root_path.size() + 8 + 12 * a.dir_index.size() + 28;
}

void expect_same_tree(const NodeArena& got, const NodeArena& want) {
    // The counts must match before the loop indexes both trees. A failing ASSERT here leaves only
    // this helper, so the calling test carries on with its own checks.
    ASSERT_EQ(got.nodes.size(), want.nodes.size());
    for (size_t i = 0; i < want.nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.nodes[i], want.nodes[i]);
        // Names are compared by text as well as through the node's name_id, which shows whether
        // both the id and the table it points into survived.
        EXPECT_EQ(got.name_of(static_cast<uint32_t>(i)), want.name_of(static_cast<uint32_t>(i)));
    }
    EXPECT_TRUE(got.names == want.names);
    EXPECT_TRUE(got.name_ends == want.name_ends);
    EXPECT_EQ(got.root_path, want.root_path);
    EXPECT_TRUE(got.dir_index == want.dir_index);
    EXPECT_EQ(got.root, want.root);
    EXPECT_EQ(got.stats, want.stats);
}

std::string read_file(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, so comparing the result with real
    // contents fails rather than throws.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A key is the path with other characters turned to "_", then "-" and 16 hex digits of the hash.
// The mapping loses information: "/" and the empty path both give "_", and "/Volumes/Data-1" gives
// "_Volumes_Data_1". The hash of the path is what keeps such keys apart.
TEST(KeyFor, MapsCharactersAndAppendsXxh3) {
    // Digits computed separately with XXH3_64bits from libxxhash.
    const struct {
        // One path below is written as two literals because a \x escape takes in every hex digit
        // that follows, and the "b" and "e" of "ber" would be read as part of it.
        const char* path;
        const char* key;
    } cases[] = {
        {"/", "_-474292953285562e"},
        {"", "_-2d06800538d394c2"},
        {"/Users/x y", "_Users_x_y-b5f631d5ae698713"},
        {"/Volumes/Data-1", "_Volumes_Data_1-b6c2cf181ba22a86"},
        {"/home/ana/\xc3\x9c"
         "ber",
         "_home_ana__ber-fd4d7d54e435b4df"},
        {"/\xc3\xa9", "__-ac09b0749e5b5a4b"},          // two-byte letter: one "_"
        {"/\xc3\xbc", "__-d8e4e97ab1ad70b0"},          // same mapping, other hash
        {"/\xf0\x9f\x98\x80", "__-6f6ab3b1a792c39a"},  // four-byte character: one "_"
        {"/a\xef\xbf\xbd", "_a_-218ca25e31d9b05d"},
        {"/a\xff", "_a_-218ca25e31d9b05d"},  // invalid byte reads as U+FFFD before hashing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(key_for(c.path), c.key);
    }
}

TEST(Serialize, ExactBytesOfASmallTree) {
    NodeArena a;
    const uint32_t root = add(a, NO_NODE, "/r", 5, FLAG_DIR);
    add(a, root, "f", 5, 0);
    a.nodes[root].files = 1;
    // Times whose four bytes all differ make a wrong byte order visible, as do the three different
    // counters for a wrong field order.
    a.nodes[root].mtime = 0xA1B2C3D4u;
    a.nodes[1].mtime = 0x11223344u;
    a.stats = {1, 2, 3};

    Bytes want;
    want.u32(3).u64(2).raw("/r").u64(0x0102030405060708ull);
    want.u64(2);
    // The record holds size, name id, parent, first child and next sibling, then the two counts,
    // depth, flags and time. The root has node 1 as first child and no parent or sibling; the file
    // below has parent 0 and no links onward.
    want.u64(5).u32(0).u32(NO_NODE).u32(1).u32(NO_NODE).u32(1).u32(1).u16(0).u8(FLAG_DIR).u32(0xA1B2C3D4u);
    want.u64(5).u32(1).u32(0).u32(NO_NODE).u32(NO_NODE).u32(0).u32(0).u16(1).u8(0).u32(0x11223344u);
    // Names are stored back to back with no separators. The ends 2 and 3 on the next line cut
    // "/rf" into "/r", bytes 0 to 2, and "f", bytes 2 to 3.
    want.u64(3).raw("/rf");
    want.u64(2).u32(2).u32(3);
    want.u64(2).raw("/r");
    want.u64(1).u64(node::path_key("/r")).u32(0);
    want.u32(0).u64(1).u64(2).u64(3);

    const auto got = serialize(a, "/r", 0x0102030405060708ull);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want.s);
}

TEST(Serialize, RoundTripsAndMatchesTheSizeFormula) {
    const NodeArena a = sample_tree();
    ASSERT_LT(a.name_ends.size(), a.nodes.size()) << "the sample must share a name";
    const auto bytes = serialize(a, "/srv/data/", 1700000000);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), expected_size(a, "/srv/data/"));

    const auto back = deserialize(*bytes);
    ASSERT_TRUE(back);
    // The path handed to serialize is kept as given, trailing slash included, separately from the
    // arena's own root_path.
    EXPECT_EQ(back->root, "/srv/data/");
    EXPECT_EQ(back->scanned_at, 1700000000u);
    expect_same_tree(back->arena, a);
    // Looks up a nested folder with a non-ASCII name in both trees, so the index read from the
    // file must lead to the same node id.
    EXPECT_EQ(back->arena.find("/srv/data/docs/Über"), a.find("/srv/data/docs/Über"));
}

TEST(Serialize, EmptyIndexIsAZeroCount) {
    struct Case {
        const char* what;
        NodeArena arena;
    };
    Case cases[2] = {{"no nodes", NodeArena()}, {"one file, no folders", NodeArena()}};
    // A lone file gives a tree that has a node but no index entry, because only folders are
    // indexed. The other case has neither.
    add(cases[1].arena, NO_NODE, "lone.bin", 9, 0);
    cases[1].arena.root_path = "/lone.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the premise: with an entry in the index, the zero count looked for below would
        // not be there.
        ASSERT_TRUE(c.arena.dir_index.empty());
        const auto bytes = serialize(c.arena, "/x", 7);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), expected_size(c.arena, "/x"));
        // The index count sits just before the u32 root and the three u64 counters.
        EXPECT_EQ(bytes->substr(bytes->size() - 28 - 8, 8), std::string(8, '\0'));
        const auto back = deserialize(*bytes);
        ASSERT_TRUE(back);
        expect_same_tree(back->arena, c.arena);
    }
}

TEST(Serialize, NonUtf8PathFails) {
    const NodeArena a = sample_tree();
    // Two paths go into the file, the one passed in and the arena's root_path, and either one
    // being invalid must make serialize fail. Here it is the argument; below it is root_path,
    // ending in a lead byte with no continuation byte.
    EXPECT_FALSE(serialize(a, "/srv/\xff", 1));
    NodeArena b = a.clone();
    b.root_path = "/srv/\xc3";
    EXPECT_FALSE(serialize(b, "/srv/data", 1));
}

// A tree as the walk makes it: a name that is not UTF-8 is held as its lossy text, its bytes
// in raw_names.
uint32_t add_disk(NodeArena& a, uint32_t parent, std::string_view raw, uint64_t size, uint8_t flags) {
    Node n;
    n.size = size;
    // The raw name is recorded under the id its node is about to get, which is the node count
    // before push. Pushing another node between this line and push would attach the bytes to the
    // wrong node.
    n.name_id = a.append_disk_name(static_cast<uint32_t>(a.nodes.size()), raw);
    n.parent = parent;
    n.depth = static_cast<uint16_t>(a.nodes[parent].depth + 1);
    n.flags = flags;
    if (flags & FLAG_DIR) n.dirs = 1;
    // The path is built from the raw bytes, not the lossy text, because the test later finds the
    // folder by "/srv/caf\xe9".
    const uint32_t id = a.push(n, a.path_of(parent) + "/" + std::string(raw));
    a.link_child(parent, id);
    return id;
}

TEST(Serialize, KeepsTheBytesOfNamesThatAreNotUtf8) {
    NodeArena a;
    const uint32_t root = add(a, NO_NODE, "/srv", 0, FLAG_DIR);
    const uint32_t cafe = add_disk(a, root, "caf\xe9", 0, FLAG_DIR);
    const std::vector<std::string> files{
        "menu\xff", "menu\xfe",     // the same lossy text, "menu" and U+FFFD
        "menu\xef\xbf\xbd",         // that text itself, a valid name
        "a\xc3", "\xa9" "b",        // back to back they read as UTF-8 ("a", U+00E9, "b")
        "plain",
    };
    // Nodes are added in list order, so files[i] becomes node cafe + 1 + i. The checks below rely
    // on this: cafe + 3 is the valid name and cafe + 4 is "a\xc3".
    for (const std::string& f : files) add_disk(a, cafe, f, 1, 0);
    a.deduplicate_names();
    // Five names are not UTF-8: the folder, the two "menu" names ending in ff and fe, "a\xc3" and
    // "\xa9b". The name that really contains U+FFFD is valid and needs no raw copy.
    ASSERT_EQ(a.raw_names.size(), 5u);

    const auto bytes = serialize(a, "/srv", 9);
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find("menu\xff"), std::string::npos) << "the bytes themselves are written";
    const auto back = deserialize(*bytes);
    ASSERT_TRUE(back);
    const NodeArena& got = back->arena;
    ASSERT_EQ(got.nodes.size(), a.nodes.size());
    for (uint32_t id = 0; id < a.nodes.size(); ++id) {
        SCOPED_TRACE(id);
        // The two names ending in ff and fe have the same display text, so only the disk name
        // tells whether each node got its own bytes back.
        EXPECT_EQ(got.disk_name_of(id), a.disk_name_of(id));
        EXPECT_EQ(got.name_of(id), a.name_of(id));
        EXPECT_TRUE(utils::is_valid_utf8(got.name_of(id)));
    }
    EXPECT_EQ(got.name_of(cafe + 1), got.name_of(cafe + 2));
    EXPECT_EQ(uint32_t{got.nodes[cafe + 1].name_id}, uint32_t{got.nodes[cafe + 3].name_id})
        << "equal texts share one entry, as in the tree that was saved";
    EXPECT_EQ(got.find("/srv/caf\xe9"), std::optional<uint32_t>(cafe));
    EXPECT_EQ(got.locate("/srv/caf\xe9/a\xc3"), std::optional<uint32_t>(cafe + 4));
    // Saved again, the tree read back gives the same bytes: nothing grows from save to save.
    EXPECT_EQ(serialize(got, "/srv", 9), bytes);
}

// The names of a version 1 file are taken as written; those of versions 2 and 3 are bytes on
// disk. Versions 1 and 2 have no times: their trees load with every time unknown.
TEST(Deserialize, ReadsTheNamesAndTimesOfEveryVersion) {
    // Builds the same two-node tree for each version. Only version 3 ends a record with a u32
    // time, making it 39 bytes instead of 35.
    const auto file = [](uint32_t version) {
        Bytes b;
        b.u32(version).u64(2).raw("/r").u64(0);
        b.u64(2);
        b.u64(4).u32(0).u32(NO_NODE).u32(1).u32(NO_NODE).u32(1).u32(1).u16(0).u8(FLAG_DIR);
        if (version >= 3) b.u32(1700000000);
        b.u64(4).u32(1).u32(0).u32(NO_NODE).u32(NO_NODE).u32(0).u32(0).u16(1).u8(0);
        if (version >= 3) b.u32(1600000000);
        b.u64(3).raw("rf\xff");
        // The ends 1 and 3 split the three name bytes into "r" and "f\xff", so node 1 has the
        // invalid name.
        b.u64(2).u32(1).u32(3);
        b.u64(2).raw("/r");
        b.u64(1).u64(node::path_key("/r")).u32(0);
        b.u32(0).u64(1).u64(2).u64(3);
        return b.s;
    };
    // Version 1 leaves the byte ff in names, and name_of then gives an empty text. From version 2
    // on, ff becomes the three bytes of U+FFFD, so names grows from 3 bytes to 5 and the original
    // is kept in raw_names. disk_name_of must give "f\xff" either way.
    const struct {
        uint32_t version;
        std::string names, name_of;
        size_t raw_names;
        uint32_t root_time, file_time;
    } cases[] = {
        {1, "rf\xff", "", 0, 0, 0},
        {2, "rf\xef\xbf\xbd", "f\xef\xbf\xbd", 1, 0, 0},
        {3, "rf\xef\xbf\xbd", "f\xef\xbf\xbd", 1, 1700000000, 1600000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto got = deserialize(file(c.version));
        ASSERT_TRUE(got);
        const NodeArena& a = got->arena;
        EXPECT_EQ(std::string(a.names.data(), a.names.size()), c.names);
        EXPECT_EQ(a.name_of(1), c.name_of);
        EXPECT_EQ(a.disk_name_of(1), "f\xff");
        EXPECT_EQ(a.raw_names.size(), c.raw_names);
        EXPECT_EQ(a.stats, (node::ScanStats{1, 2, 3}));
        // EXPECT_EQ takes its arguments by reference; the unary plus hands it a temporary value
        // instead of binding to the node's field.
        EXPECT_EQ(+a.nodes[0].mtime, c.root_time);
        EXPECT_EQ(+a.nodes[1].mtime, c.file_time);
        EXPECT_EQ(+a.nodes[1].size, 4u);  // the record after a timeless one starts where it should
    }
}

// A timeless file of more records than one piece of reading holds loads whole, from a file or a
// pipe, each record where it was written.
TEST(Deserialize, ReadsTimelessRecordsAcrossPieces) {
    NodeArena a;
    const uint32_t root = add(a, NO_NODE, "/r", 0, FLAG_DIR);
    // With the root this makes 70000 nodes, or 2,450,000 bytes of 35-byte records. Each size
    // equals the node's id, so a record that is shifted, lost or repeated shows up.
    for (uint32_t i = 1; i < 70000; ++i) {
        Node n;
        n.size = i;
        n.name_id = a.append_name("f" + std::to_string(i));
        n.parent = root;
        n.depth = 1;
        n.mtime = 1600000000 + i;
        // The files are pushed with an empty path, as only folders need one for the index.
        a.link_child(root, a.push(n, {}));
    }
    const auto v3 = serialize(a, "/r", 0);
    ASSERT_TRUE(v3);
    // The same file in version 2: every record without its last four bytes.
    const size_t nodes_at = 4 + 8 + 2 + 8 + 8;
    // nodes_at is 30: version 4, root length 8, "/r" 2, scan time 8, node count 8. The bytes from
    // 4 to 30 are the same in both versions, so only the version number is replaced.
    std::string v2 = Bytes().u32(2).s + v3->substr(4, nodes_at - 4);
    for (size_t i = 0; i < a.nodes.size(); ++i) v2.append(v3->substr(nodes_at + 39 * i, 35));
    // From the names on, the two versions have the same layout, so the rest is copied unchanged.
    v2.append(v3->substr(nodes_at + 39 * a.nodes.size()));
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized);
        std::istringstream in(v2);
        const auto got = read(in, sized ? std::optional<uint64_t>(v2.size()) : std::nullopt);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got.value().arena.nodes.size(), a.nodes.size());
        for (uint32_t i = 0; i < a.nodes.size(); ++i) {
            Node want = a.nodes[i];
            // The source tree has a time on every file, but a version 2 file cannot carry it, so
            // the expected node has NO_TIME and is otherwise equal.
            want.mtime = node::NO_TIME;
            // ASSERT stops at the first wrong record; a shift in the data could otherwise report
            // tens of thousands of failures.
            ASSERT_EQ(got.value().arena.nodes[i], want) << i;
        }
    }
}

TEST(Deserialize, RejectsEveryTruncationAndTrailingData) {
    const auto bytes = serialize(sample_tree(), "/srv/data", 5);
    ASSERT_TRUE(bytes);
    // Starts at the empty input and stops one byte short of the whole file. Every cut must fail,
    // including those that fall exactly between two sections.
    for (size_t n = 0; n < bytes->size(); ++n) {
        ASSERT_FALSE(deserialize(std::string_view(*bytes).substr(0, n))) << "prefix of " << n;
    }
    // One extra byte is enough to refuse the file, even a zero.
    EXPECT_FALSE(deserialize(*bytes + '\0'));
}

TEST(Deserialize, RejectsOutOfRangeContent) {
    // A tree of two nodes so that every field sits at a known offset.
    NodeArena a;
    const uint32_t root = add(a, NO_NODE, "/r", 5, FLAG_DIR);
    add(a, root, "f", 5, 0);
    a.append_name("g");  // a third name so that offsets can fall without breaking the last
    const auto good = serialize(a, "/r", 0);
    ASSERT_TRUE(good);
    // The undamaged file must load; otherwise the rejections below would say nothing about the
    // field that was changed.
    ASSERT_TRUE(deserialize(*good));

    // The offsets come to nodes_at 30, names_at 108, ends_at 128, index_at 158 and root_at 170,
    // and the file is 198 bytes long. ends_at skips the names' length, the four bytes "/rfg" and
    // the end count; index_at skips three ends, the root path with its length, and the entry
    // count.
    const size_t nodes_at = 4 + 8 + 2 + 8 + 8;         // first node record
    const size_t names_at = nodes_at + 2 * 39;         // names length
    const size_t ends_at = names_at + 8 + 4 + 8;       // first name end
    const size_t index_at = ends_at + 12 + 8 + 2 + 8;  // first index entry's key
    const size_t root_at = index_at + 12;
    // The offsets above land where the fields are.
    ASSERT_EQ(good->size(), root_at + 4 + 24);
    ASSERT_EQ(good->substr(nodes_at + 39 + 12, 4), Bytes().u32(root).s);
    ASSERT_EQ(good->substr(ends_at, 12), Bytes().u32(2).u32(3).u32(4).s);
    ASSERT_EQ(good->substr(index_at, 12), Bytes().u64(node::path_key("/r")).u32(root).s);
    // The good name ends are 2, 3, 4, and each damaged set breaks one rule. 2, 5, 4 reaches past
    // the four name bytes, 4, 3, 4 falls, and 2, 3, 3 neither falls nor overruns but leaves the
    // last byte in no name.
    const struct {
        const char* what;
        size_t offset;
        Bytes value;
    } cases[] = {
        {"version 0", 0, Bytes().u32(0)},
        {"version 4", 0, Bytes().u32(4)},
        {"root path not UTF-8", 4 + 8, Bytes().raw("\xff")},
        {"root path with a NUL byte", 4 + 8 + 1, Bytes().raw(std::string(1, '\0'))},
        {"node count past the data", 4 + 8 + 2 + 8, Bytes().u64(3)},
        {"huge node count", 4 + 8 + 2 + 8, Bytes().u64(~0ull / 2)},
        {"parent out of range", nodes_at + 39 + 12, Bytes().u32(2)},
        {"first child out of range", nodes_at + 16, Bytes().u32(7)},
        {"sibling out of range", nodes_at + 39 + 20, Bytes().u32(2)},
        {"node its own parent", nodes_at + 39 + 12, Bytes().u32(1)},
        {"node its own first child", nodes_at + 16, Bytes().u32(0)},
        {"name end past the names", ends_at + 4, Bytes().u32(5)},
        {"name ends falling", ends_at, Bytes().u32(4)},
        {"last name end short of the names", ends_at + 8, Bytes().u32(3)},
        {"index id out of range", index_at + 8, Bytes().u32(2)},
        {"index id none", index_at + 8, Bytes().u32(NO_NODE)},
        {"root out of range", root_at, Bytes().u32(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = *good;
        ASSERT_LE(c.offset + c.value.s.size(), bad.size());
        // The replacement has the length of what it overwrites, so every other field stays at its
        // offset.
        bad.replace(c.offset, c.value.s.size(), c.value.s);
        EXPECT_FALSE(deserialize(bad));
    }
}

TEST(Deserialize, RejectsARepeatedIndexKey) {
    const NodeArena a = sample_tree();
    const size_t entries = a.dir_index.size();
    // Two entries are needed, since the second key is about to be overwritten with the first.
    ASSERT_GE(entries, 2u);
    auto bytes = serialize(a, "/srv/data", 5);
    ASSERT_TRUE(bytes);
    // The index is the last section before the 28 closing bytes, so it is found from the end: with
    // four entries it starts 28 + 48 = 76 bytes before it. Only the 8 key bytes of the second
    // entry change, and its node id stays valid, leaving the repeated key as the sole fault.
    const size_t first = bytes->size() - 28 - 12 * entries;
    bytes->replace(first + 12, 8, bytes->substr(first, 8));
    EXPECT_FALSE(deserialize(*bytes));
}

// A stream as a pipe gives it: the bytes in small pieces, then end of input or, if endless,
// zeros without end. It counts what the reader took and watches the process's address space
// each time the reader asks for more, so that a table reserved from a count shows before its
// bytes are there.
class PipeBuf : public std::streambuf {
  public:
    PipeBuf(std::string bytes, bool endless) : bytes_(std::move(bytes)), endless_(endless) {
        // Measured after the bytes have been moved in, so the test's own data does not count as
        // growth.
        start_ = address_space();
    }
    // What was handed out minus what still lies unread in the current piece. Bytes the stream has
    // buffered but the reader has not consumed are therefore not counted.
    uint64_t taken() const { return handed_ - static_cast<uint64_t>(egptr() - gptr()); }
    // The most the address space grew beyond where it was when the stream was made.
    uint64_t growth() const { return peak_ > start_ ? peak_ - start_ : 0; }

  protected:
    // Called when the current piece is used up. Real bytes come at most 7 at a time, so 4- and
    // 8-byte fields are split across pieces and a reader that expects a whole field from one piece
    // fails. An endless stream never reports the end, so a reader that waits for it would hang.
    int_type underflow() override {
        // Sampled before more bytes are given: a table the reader has just reserved is already in
        // the address space, though nothing has been read into it.
        peak_ = std::max(peak_, address_space());
        size_t k = 0;
        if (pos_ < bytes_.size()) {
            k = std::min<size_t>(7, bytes_.size() - pos_);
            std::memcpy(piece_, bytes_.data() + pos_, k);
            pos_ += k;
        } else if (endless_) {
            k = sizeof piece_;
            std::memset(piece_, 0, k);
        } else {
            return traits_type::eof();
        }
        handed_ += k;
        setg(piece_, piece_, piece_ + k);
        // to_int_type keeps a byte of ff distinct from end of input, which a plain conversion of a
        // signed char would confuse with it.
        return traits_type::to_int_type(piece_[0]);
    }

  private:
    static uint64_t address_space() {
        // The first number in statm is the total program size in pages. If it cannot be read,
        // pages stays 0 and growth() reports 0.
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        statm >> pages;
        return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    std::string bytes_;
    bool endless_;
    size_t pos_ = 0;
    uint64_t handed_ = 0, start_ = 0, peak_ = 0;
    char piece_[4096];
};

TEST(ReadSavedScan, ReadsAStreamAsItArrives) {
    const NodeArena a = sample_tree();
    const auto bytes = serialize(a, "/srv/data", 1700000000);
    ASSERT_TRUE(bytes);
    for (const bool sized : {false, true}) {
        SCOPED_TRACE(sized ? "size known" : "size unknown");
        PipeBuf buf(*bytes, false);
        std::istream in(&buf);
        const auto back = read(in, sized ? std::optional<uint64_t>(bytes->size()) : std::nullopt);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back.value().root, "/srv/data");
        EXPECT_EQ(back.value().scanned_at, 1700000000u);
        expect_same_tree(back.value().arena, a);
        // The reader must consume the whole file and nothing beyond it, whether or not it was told
        // the size.
        EXPECT_EQ(buf.taken(), bytes->size());
    }
    // Without a size every cut is found where the input ends, and the end is awaited for.
    for (size_t n = 4; n < bytes->size(); ++n) {
        // Cuts start at 4 because input too short to hold a version is answered with a different
        // text, which the next test covers.
        PipeBuf buf(bytes->substr(0, n), false);
        std::istream in(&buf);
        const auto cut = read(in, std::nullopt);
        ASSERT_FALSE(cut) << "prefix of " << n;
        // The error names the byte where the input ran out, not the start of the field being read.
        EXPECT_EQ(cut.error(), "not a valid saved scan: unexpected end of input at byte " + std::to_string(n));
    }
    PipeBuf buf(*bytes + "x", false);
    std::istream in(&buf);
    const auto trailing = read(in, std::nullopt);
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error(),
              "not a valid saved scan: data after the end of the saved scan at byte " + std::to_string(bytes->size()));
}

TEST(ReadSavedScan, TellsOtherInputFromItsFirstFourBytes) {
    const struct {
        const char* what;
        std::string bytes;
        bool endless;
    } cases[] = {
        {"empty", "", false},
        {"shorter than a version", "\x01", false},
        {"zeros without end", "", true},
        {"text", std::string(100, 'x'), true},
        {"version 0", Bytes().u32(0).u64(0).s, true},
        {"version 4", Bytes().u32(4).u64(0).s, true},
        {"an export", R"([1,2,{},[{"name":"/r"}]])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeBuf buf(c.bytes, c.endless);
        std::istream in(&buf);
        const auto got = read(in, std::nullopt);
        ASSERT_FALSE(got);
        // Each case fails on the version alone: an unknown number, too few bytes, or text read as
        // a number, such as the "[1,2" that opens the export.
        EXPECT_EQ(got.error(), NOT_SAVED_SCAN_TEXT);
        // The pieces are up to 4096 bytes, yet at most the four version bytes may be taken. For
        // the endless cases this also shows that the reader does not look for the end first.
        EXPECT_LE(buf.taken(), 4u);
    }
}

// Counts are checked before anything is allocated for them, against the format's limits and a
// known size; without a size a table grows only with the bytes that arrive, whatever it claims.
TEST(ReadSavedScan, RefusesWhatACountClaimsBeforeAllocatingIt) {
    const auto head = [] { return Bytes().u32(1).u64(2).raw("/r").u64(0); };  // 22 bytes
    const auto to_nodes = [&](uint64_t nodes) { return head().u64(nodes); };
    // A tree with no nodes up to its name ends, then what follows them.
    const auto empty_to_index = [&](uint64_t entries) {
        // After the 30 bytes up to the node count come the names' length at 30, the end count at
        // 38, the root path's length at 46, "/r" at 54 and the index count at 56. A refusal
        // therefore names byte 56 with 64 bytes taken.
        return to_nodes(0).u64(0).u64(0).u64(2).raw("/r").u64(entries);
    };
    const struct {
        const char* what;
        std::string bytes;
        bool sized, endless;
        std::string error;
        // A count refused outright costs only its own 8 bytes: the node count at 22 ends at 30.
        // Cases that fail inside endless data get 1 MiB more, for a piece read ahead. Zeros
        // straight after the version make a complete empty scan: 4 + 7 × 8 + 28 = 88 bytes, so the
        // extra data must be noticed without taking byte 89.
        uint64_t most_taken;
    } cases[] = {
        {"more nodes than 32-bit ids reach", to_nodes(uint64_t{1} << 40).s, false, true,
         "the node count 1099511627776 is more than a tree can hold at byte 22", 30},
        {"most nodes, file of known size", to_nodes(0xFFFFFFFFu).s, true, false,
         "the node count 4294967295 is more than the rest of the file holds at byte 22", 30},
        {"most nodes, stream that ends", to_nodes(0xFFFFFFFFu).u64(7).s, false, false,
         "unexpected end of input at byte 38", 38},
        {"most nodes, zeros without end", to_nodes(0xFFFFFFFFu).s, false, true,
         "a node link out of range or to the node itself at byte 30", 30 + (1 << 20)},
        {"a path longer than the file", Bytes().u32(1).u64(~0ull).s, true, false,
         "a path's length 18446744073709551615 is more than the rest of the file holds at byte 4", 12},
        {"a path longer than the stream", Bytes().u32(1).u64(~0ull).raw("/abc").s, false, false,
         "unexpected end of input at byte 16", 16},
        {"a path as long as can be, then zeros", Bytes().u32(1).u64(~0ull).raw("/abc").s, false, true,
         "a path containing a NUL byte at byte 16", 16 + (1 << 20)},
        {"names past 32-bit offsets", to_nodes(0).u64(uint64_t{1} << 32).s, false, true,
         "the names' length 4294967296 is more than 32-bit offsets reach at byte 30", 38},
        {"more name ends than 32-bit ids reach", to_nodes(0).u64(0).u64((uint64_t{1} << 32) + 1).s, false, true,
         "the name end count 4294967297 is more than 32-bit ids reach at byte 38", 46},
        {"more index entries than nodes", empty_to_index(1).s, false, true,
         "the index entry count 1 is more than the node count at byte 56", 64},
        {"zeros without end after the version", Bytes().u32(1).s, false, true,
         "data after the end of the saved scan at byte 88", 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeBuf buf(c.bytes, c.endless);
        std::istream in(&buf);
        const auto got = read(in, c.sized ? std::optional<uint64_t>(c.bytes.size()) : std::nullopt);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "not a valid saved scan: " + c.error);
        EXPECT_LE(buf.taken(), c.most_taken);
        // The limit of 64 MiB is far below what the claims would need: 4294967295 records of 35
        // bytes come to about 150 GB.
        EXPECT_LT(buf.growth(), uint64_t{64} << 20) << "address space taken for what had not arrived";
    }
}

// Points the application-support folder at a private temporary folder for one test.
class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kestrova-scan-store-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so tmpl holds the real
        // path only after the call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // The earlier values are kept before being replaced, with nullopt for a variable that was
        // not set, so that TearDown can tell unset from empty.
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // With an error code remove_all does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Spells out the expected location by hand, so that cache_dir() can be checked against it.
    fs::path cache_folder() const { return dir_ / "config" / "Kestrova" / "scan-cache"; }
    // Every name in a folder, sorted: shows what a save left behind.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        // Directory iteration has no defined order, so the names are sorted to allow comparison
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SaveTest, WritesTheKeyedFileUnderTheSupportFolder) {
    const NodeArena a = sample_tree();
    EXPECT_EQ(cache_dir(), cache_folder().string());
    ASSERT_TRUE(save(a, "/", 1700000000));

    // The name is written out rather than taken from key_for, which ties the file on disk to the
    // key listed for "/" above.
    const fs::path file = cache_folder() / "_-474292953285562e.bin";
    EXPECT_EQ(read_file(file), *serialize(a, "/", 1700000000));
    EXPECT_EQ(names_in(cache_folder()), std::vector<std::string>{file.filename()});

    // A second save of the same path replaces the file.
    NodeArena b = sample_tree();
    b.stats.dirs_scanned = 99;
    ASSERT_TRUE(save(b, "/", 1700000001));
    EXPECT_EQ(deserialize(read_file(file))->arena.stats.dirs_scanned, 99u);

    // A tree of sizes on disk goes beside it in the same format, its name telling its basis;
    // neither overwrites the other.
    NodeArena d = sample_tree();
    d.stats.dirs_scanned = 7;
    ASSERT_TRUE(save(d, "/", 1700000002, size_basis::SizeBasis::OnDisk));
    const fs::path on_disk = cache_folder() / "_-474292953285562e.on-disk.bin";
    // The expected bytes come from the same serialize call, which is not told the basis. The file
    // name is thus the only thing that tells the two kinds apart.
    EXPECT_EQ(read_file(on_disk), *serialize(d, "/", 1700000002));
    EXPECT_EQ(deserialize(read_file(file))->arena.stats.dirs_scanned, 99u);
    EXPECT_EQ(names_in(cache_folder()), (std::vector<std::string>{file.filename(), on_disk.filename()}));
}

// Earlier versions wrote through "<file>.tmp" and followed whatever was there: a link planted
// by another user who can write to the folder redirected a save run as root.
TEST_F(SaveTest, EntriesAtTheOldTemporaryNameAreLeftAlone) {
    const struct {
        const char* what;
        bool link;
    } cases[] = {{"link to another file", true}, {"folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case saved and planted, so each case starts with an empty cache
        // folder.
        fs::remove_all(dir_ / "config");
        fs::create_directories(cache_folder());
        const fs::path file = cache_folder() / (key_for("/") + ".bin");
        const fs::path victim = dir_ / "victim";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the save runs.
        std::ofstream(victim) << "not to be overwritten";
        const fs::path planted = file.string() + ".tmp";
        if (c.link) {
            fs::create_symlink(victim, planted);
        } else {
            fs::create_directory(planted);
        }

        const NodeArena a = sample_tree();
        const SaveResult saved = save(a, "/", 7);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(read_file(file), *serialize(a, "/", 7));
        EXPECT_EQ(read_file(victim), "not to be overwritten");
        // symlink_status looks at the entry itself instead of following it, so this shows that the
        // link is still a link and the folder still a folder.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(planted)), c.link);
        // Exactly two names may remain: the saved file and the planted entry. Any temporary file
        // left by the save would appear as a third.
        EXPECT_EQ(names_in(cache_folder()),
                  (std::vector<std::string>{file.filename(), planted.filename()}));
    }
}

TEST_F(SaveTest, FailedSaveSaysWhyAndKeepsTheEarlierFile) {
    const NodeArena a = sample_tree();
    ASSERT_TRUE(save(a, "/", 1));
    const fs::path file = cache_folder() / (key_for("/") + ".bin");
    const std::string earlier = read_file(file);

    // A path that is not UTF-8 fails before anything is written.
    const SaveResult not_utf8 = save(a, "/\xff", 2);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), NOT_UTF8_TEXT);
    EXPECT_EQ(names_in(cache_folder()), std::vector<std::string>{file.filename()});

    // The final name is a folder that is not empty, so the rename over it fails.
    const fs::path target = dir_ / "out.bin";
    fs::create_directories(target / "inside");
    const SaveResult blocked = save_to_file(a, "/", 1, target.string());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
    // dir_ holds only what the test made, so no temporary file is left beside the target after the
    // failed rename.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"config", "out.bin"}));
    EXPECT_EQ(names_in(target), std::vector<std::string>{"inside"});
    EXPECT_EQ(read_file(file), earlier);
}

TEST_F(SaveTest, SupportFolderThatCannotBeCreatedSaysWhy) {
    // A regular file stands where the configuration folder should be, so no folder can be created
    // beneath it. TearDown still restores the variable, because the original value was saved in
    // SetUp.
    std::ofstream(dir_ / "blocker") << "x";
    ::setenv("XDG_CONFIG_HOME", (dir_ / "blocker").c_str(), 1);
    const SaveResult saved = save(sample_tree(), "/", 1);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST_F(SaveTest, SaveToFileWritesTheSameBytesAnywhere) {
    const NodeArena a = sample_tree();
    const fs::path target = dir_ / "nested" / "scan.kestrova";
    fs::create_directories(target.parent_path());
    // The target already exists with other contents, so the save must replace it completely.
    std::ofstream(target) << "old contents";
    ASSERT_TRUE(save_to_file(a, "/srv/data", 3, target.string()));
    EXPECT_EQ(read_file(target), *serialize(a, "/srv/data", 3));
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"scan.kestrova"});
    EXPECT_FALSE(save_to_file(a, "/srv/\xff", 3, target.string()));
    // The refused save must leave the target as the earlier successful one wrote it.
    EXPECT_EQ(read_file(target), *serialize(a, "/srv/data", 3));
}

TEST_F(SaveTest, SaveAsyncWritesInTheBackground) {
    auto a = std::make_shared<NodeArena>(sample_tree());
    // The expected bytes are computed first, because the tree is moved into save_async below and
    // can no longer be used here.
    const std::string want = *serialize(*a, "/", 42);
    const fs::path file = cache_folder() / (key_for("/") + ".bin");
    save_async(std::move(a), "/", 42);
    // The file appears by rename, complete; wait for it without timing anything.
    for (int i = 0; i < 6000 && !fs::exists(file); ++i) {
        // At most 6000 waits of 10 ms, about a minute. If the file never appears, the loop ends
        // and the assertion after it fails instead of the test hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(read_file(file), want);
}

}  // namespace
}  // namespace kestrova::models::scan_store

/*
 * Checks that a tree survives being written as an ncdu export and read back, and that importing
 * exports and saved scans gives the right totals or one clear error. Some tests scan real folders
 * made by make_tree into a NodeArena; others build the arena by hand or start from JSON text.
 * read_string takes text in memory, while import_file takes a path and decides from its first
 * bytes which format it holds. FifoFeeder supplies such a path from a second thread, to measure
 * how much is read before that decision. Scan, writer and reader must be given the same size basis
 * for their totals to agree.
 */
#include "core/models/ncdu_format.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/models/scan_store.h"
#include "core/scanner/fs.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace kestrova::models::ncdu_format {
namespace {

using kestrova::testing::canonical_tree;
using kestrova::testing::same_entries;
using kestrova::testing::TempDir;
using node::FLAG_LINKED;
using node::NodeArena;
using size_basis::SizeBasis;

const std::string kFixtures = std::string(KESTROVA_FIXTURES_DIR) + "/ncdu/";
// The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this name cannot be decoded and has to
// travel as raw bytes through scan, export and import.
const std::string kBadName = std::string("bad\xff\xfe") + "name";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// A tree with the awkward names and entries: nesting, non-UTF-8 bytes, characters JSON must
// escape, an empty folder, a hard link and an empty file.
void make_tree(const TempDir& t) {
    t.mkdir("a");
    t.mkdir("a/b");
    t.mkdir("a/b/c");
    t.mkdir("empty");
    t.mkdir(kBadName);
    write_file(t / "a/one", 5000);
    write_file(t / "a/b/c/two", 70000);
    write_file(t / (kBadName + "/" + kBadName), 3);
    write_file(t / "quote\"back\\slash\nline\ttab", 12);
    write_file(t / "zero", 0);
    write_file(t / "gone", 999);
    // Gives the inode of a/one a second name, whose blocks must be counted once in a scan by size
    // on disk.
    ASSERT_EQ(::link((t / "a/one").c_str(), (t / "a/b/link").c_str()), 0);
}

TEST(NcduFormat, ExportThenImportGivesTheScannedTreeUnderBothBases) {
    TempDir t;
    make_tree(t);
    for (const SizeBasis basis : {SizeBasis::Apparent, SizeBasis::OnDisk}) {
        SCOPED_TRACE(std::string(size_basis::label(basis)));
        // Each basis needs its own scan: a node holds one size, and marking "gone" below changes
        // the arena. The file itself stays on disk, so the second pass finds it again.
        auto scanned = scanner::fs::scan_root_frac(t.path(), {}, {}, basis);
        ASSERT_TRUE(scanned);
        NodeArena& tree = scanned.value();
        // Removed entries are not written.
        ASSERT_TRUE(tree.mark_removed(t / "gone"));
        const std::string text = write_string(tree, basis, {"kestrova", "1", 42});
        EXPECT_NE(text.find(kBadName), std::string::npos) << "raw bytes are written as they are";
        EXPECT_EQ(text.find("gone"), std::string::npos);

        const auto back = read_string(text, basis);
        ASSERT_TRUE(back) << back.error();
        const NodeArena& got = back.value().arena;
        EXPECT_EQ(back.value().timestamp, 42u);
        EXPECT_EQ(got.root_path, tree.root_path);
        EXPECT_TRUE(same_entries(canonical_tree(tree), canonical_tree(got)));
        ASSERT_TRUE(got.find(t / kBadName));
        EXPECT_TRUE(got.locate(t / (kBadName + "/" + kBadName)));
        // An export holds the sizes of one basis; read under the other it has none.
        const SizeBasis other = basis == SizeBasis::OnDisk ? SizeBasis::Apparent : SizeBasis::OnDisk;
        // Asking for the other basis is no error: the import succeeds and the root's total is 0. A
        // caller has to know which basis an export was written under.
        const auto without = read_string(text, other);
        ASSERT_TRUE(without);
        // The braces copy the size out, since node fields are packed and gtest's macros bind
        // references.
        EXPECT_EQ(uint64_t{without.value().arena.nodes[0].size}, 0u);
    }
}

TEST(NcduFormat, WriterStreamsInPiecesAndStopsWhenTheSinkDoes) {
    NodeArena deep;
    node::Node n;
    n.flags = node::FLAG_DIR;
    n.name_id = deep.append_name("r");
    deep.push(n, "/r");
    // A chain of 20000 folders; the writer needs no folder index, so none is built.
    for (uint32_t i = 1; i <= 20000; ++i) {
        node::Node d;
        d.parent = i - 1;
        d.depth = static_cast<uint16_t>(i);
        d.name_id = deep.append_name("d");
        deep.push(d, {});
        // Set after push, so that push sees a plain entry and has no folder to index under the
        // empty path.
        deep.nodes[i].flags = node::FLAG_DIR;
        deep.link_child(i - 1, i);
    }
    std::string whole;
    size_t pieces = 0;
    EXPECT_TRUE(write(deep, SizeBasis::Apparent, {}, [&](std::string_view p) {
        EXPECT_LE(p.size(), 2 * 65536u);
        whole.append(p);
        ++pieces;
        return true;
    }));
    // A level takes at least 15 bytes, with ,[{"name":"d"} to open it and ] to close it, so 20000
    // levels come to 300000 bytes or more. With pieces of at most 131072 bytes that cannot fit in
    // one.
    EXPECT_GT(pieces, 1u);
    const auto back = read_string(whole, SizeBasis::Apparent);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(uint32_t{back.value().arena.nodes[0].dirs}, 20001u);
    EXPECT_FALSE(write(deep, SizeBasis::Apparent, {}, [](std::string_view) { return false; }));
}

// Files that ncdu 1.18 and gdu 5.22 wrote for one small tree (tests/fixtures/ncdu): four
// folders, "a/b/big" of 10000 bytes, "a/f1" of 5 bytes hard-linked as "c/hard", two 1-byte
// files in "c", one of them named with the byte 0xff. The totals are those a scan gives: apparent
// sizes of the files alone (not the folders' own 4096 bytes ncdu writes), every block on disk,
// folders' included, a hard-linked inode's blocks once (gdu marks only one name).
TEST(NcduFormat, ImportsFilesOfNcduAndGduWithTheirTotals) {
    struct Case {
        const char* file;
        SizeBasis basis;
        // On disk the ncdu file gives 4 folders x 4096 + 12288 for big + 4096 for the linked inode
        // + 2 x 4096 for the small files = 40960. The gdu file loses the 16384 of the folders but
        // counts the linked inode under both names, since it marks one of them alone: 40960 -
        // 16384 + 4096 = 28672.
        uint64_t size, a_size;
        const char* progname;
    } cases[] = {
        {"small-ncdu.json", SizeBasis::Apparent, 10012, 10005, "ncdu"},
        {"small-ncdu.json", SizeBasis::OnDisk, 40960, 20480, "ncdu"},
        // gdu writes no sizes for folders, so they have none on disk either.
        {"small-gdu.json", SizeBasis::Apparent, 10012, 10005, "gdu"},
        {"small-gdu.json", SizeBasis::OnDisk, 28672, 16384, "gdu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::string(size_basis::label(c.basis)));
        const auto got = import_file(kFixtures + c.file, c.basis);
        ASSERT_TRUE(got) << got.error();
        const NodeArena& a = got.value().arena;
        EXPECT_EQ(got.value().progname, c.progname);
        EXPECT_EQ(a.root_path, "/tmp/nx");
        EXPECT_EQ(uint64_t{a.nodes[a.root].size}, c.size);
        EXPECT_EQ(uint32_t{a.nodes[a.root].files}, 5u);
        EXPECT_EQ(uint32_t{a.nodes[a.root].dirs}, 4u);
        const auto folder_a = a.find("/tmp/nx/a");
        ASSERT_TRUE(folder_a);
        EXPECT_EQ(uint64_t{a.nodes[*folder_a].size}, c.a_size);
    }
    const auto ncdu = import_file(kFixtures + "small-ncdu.json", SizeBasis::OnDisk);
    ASSERT_TRUE(ncdu);
    const NodeArena& a = ncdu.value().arena;
    const auto hard = a.locate("/tmp/nx/c/hard"), f1 = a.locate("/tmp/nx/a/f1");
    ASSERT_TRUE(hard && f1);
    // The blocks went to c/hard, so the total of a above leaves them out: 4096 for a, 4096 for a/b
    // and 12288 for big make 20480.
    EXPECT_EQ(uint64_t{a.nodes[*hard].size}, 4096u);
    EXPECT_EQ(uint64_t{a.nodes[*f1].size}, 0u) << "the inode's second name counts no blocks";
    EXPECT_TRUE(a.nodes[*f1].flags & FLAG_LINKED);
    EXPECT_TRUE(a.locate("/tmp/nx/c/bad\xffname")) << "raw bytes stay the on-disk name";
}

TEST(NcduFormat, ImportFileOpensSavedScansAndRejectsOtherFiles) {
    TempDir t;
    make_tree(t);
    auto scanned = scanner::fs::scan_root_frac(t.path(), {}, {}, SizeBasis::Apparent);
    ASSERT_TRUE(scanned);
    ASSERT_TRUE(scan_store::save_to_file(scanned.value(), t.path(), 7, t / "saved.bin"));
    const auto saved = import_file(t / "saved.bin", SizeBasis::Apparent);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value().timestamp, 7u);
    EXPECT_EQ(uint64_t{saved.value().arena.nodes[0].size}, uint64_t{scanned.value().nodes[0].size});

    write_file(t / "junk", 100);
    const auto junk = import_file(t / "junk", SizeBasis::Apparent);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error(), "not a saved scan or ncdu export");
    // Offsets count from the start of the file, leading white space included.
    std::ofstream(t / "cut.json") << "  \n[1,2,";
    const auto cut = import_file(t / "cut.json", SizeBasis::Apparent);
    ASSERT_FALSE(cut);
    // Two spaces and a newline take bytes 0 to 2 and the five characters [1,2, take bytes 3 to 7,
    // so the input ends at byte 8.
    EXPECT_EQ(cut.error(), "not a valid ncdu export: unexpected end of input at byte 8");
    const auto missing = import_file(t / "missing", SizeBasis::Apparent);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

// Feeds a FIFO from its own thread, as another program would: head, then up to `zeros` zero
// bytes, until the reader closes its end. written() tells how much the reader let in.
class FifoFeeder {
  public:
    // The thread starts here and its open blocks until a reader opens the same path. A feeder must
    // therefore be made before import_file is called, and the path must be opened for reading, or
    // finish waits without end. path and head are moved into the thread's own copy, which outlives
    // the arguments.
    FifoFeeder(std::string path, std::string head, uint64_t zeros)
        : thread_([this, path = std::move(path), head = std::move(head), zeros] {
              const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd < 0) return;
              // The lambda is not mutable, so the captured head is const; the loop needs a copy it
              // can shorten.
              std::string piece = head;
              uint64_t left = zeros;
              for (;;) {
                  if (piece.empty()) {
                      if (left == 0) break;
                      piece.assign(std::min<uint64_t>(left, 65536), '\0');
                      left -= piece.size();
                  }
                  // write may take a part of the piece. What it took is erased from the front
                  // below and the rest goes out in the next pass, so no byte is skipped or sent
                  // twice.
                  const ssize_t n = ::write(fd, piece.data(), piece.size());
                  if (n <= 0) break;  // the reader closed its end (EPIPE)
                  written_ += static_cast<uint64_t>(n);
                  piece.erase(0, static_cast<size_t>(n));
              }
              ::close(fd);
          }) {}
    // A std::thread destroyed while joinable ends the program, and a failed ASSERT leaves a test
    // before it calls finish itself.
    ~FifoFeeder() { finish(); }
    // Waits for the writing to end: what the reader took before it closed its end.
    uint64_t finish() {
        // The check lets finish run twice, once from the test and once from the destructor. join
        // also makes the thread's last write to written_ visible here, so the count needs no
        // atomic.
        if (thread_.joinable()) thread_.join();
        return written_;
    }

  private:
    // Declared before thread_ because members are initialised in this order: the thread adds to
    // written_ as soon as it runs.
    uint64_t written_ = 0;
    std::thread thread_;
};

TEST(NcduFormat, ImportFileDecidesFromTheFirstBytesThenStreams) {
    ::signal(SIGPIPE, SIG_IGN);  // the feeders see the reader leave as EPIPE
    TempDir t;
    make_tree(t);
    auto scanned = scanner::fs::scan_root_frac(t.path(), {}, {}, SizeBasis::Apparent);
    ASSERT_TRUE(scanned);
    const auto saved = scan_store::serialize(scanned.value(), t.path(), 7);
    ASSERT_TRUE(saved);
    const std::string fifo = t.fifo("feed");
    constexpr uint64_t kPlenty = uint64_t{64} << 20;
    const std::string neither = "not a saved scan or ncdu export";
    const struct {
        const char* what;
        // The bytes sent first. The case with a version gives the length 4 explicitly, since a
        // string built from a bare literal would stop at its first NUL. The zeros that follow
        // parse as a saved scan ending at byte 88, so the next zero is the error.
        std::string head;
        uint64_t zeros;
        std::string error;  // empty: imports
        // The most the feeder may get rid of; ~0ull sets no limit. The 1 MiB given to the cases
        // with zeros leaves room for what the reader and the pipe buffer, yet is far below the 64
        // MiB on offer.
        uint64_t most_written;
        size_t nodes = 0;
    } cases[] = {
        {"a saved scan", *saved, 0, "", saved->size(), scanned.value().nodes.size()},
        {"an export after white space", std::string(100000, ' ') + read_file(kFixtures + "small-gdu.json"), 0, "",
         ~0ull, 9},
        {"zeros", "", kPlenty, neither, 1 << 20},
        {"text", std::string(1000, 'x'), kPlenty, neither, 1 << 20},
        {"a saved scan after white space", "\n" + *saved, 0, neither, ~0ull},
        {"a version, then zeros", std::string("\x01\0\0\0", 4), kPlenty,
         "not a valid saved scan: data after the end of the saved scan at byte 88", 1 << 20},
        {"a saved scan cut short", saved->substr(0, 100), 0, "not a valid saved scan: unexpected end of input at byte 100", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FifoFeeder feeder(fifo, c.head, c.zeros);
        const auto got = import_file(fifo, SizeBasis::Apparent);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got.value().arena.nodes.size(), c.nodes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
        // finish is called after import_file has returned and closed its end. Earlier, the feeder
        // could still be blocked on a full pipe and the join would not return.
        EXPECT_LE(feeder.finish(), c.most_written) << "read past what decided";
    }
    // A regular file's size bounds what its counts may claim: a cut one is refused at the count.
    std::ofstream(t / "cut.bin", std::ios::binary) << saved->substr(0, 100);
    const auto cut = import_file(t / "cut.bin", SizeBasis::Apparent);
    ASSERT_FALSE(cut);
    // The same 100 bytes were read to their end through the FIFO, which has no size to check
    // against. Here the count is refused where it stands, and its offset grows with the root path
    // stored before it.
    EXPECT_EQ(cut.error(), "not a valid saved scan: the node count " + std::to_string(scanned.value().nodes.size()) +
                               " is more than the rest of the file holds at byte " + std::to_string(20 + t.path().size()));
}

TEST(NcduFormat, EntriesOfNoteAreReadAsDocumented) {
    // Excluded and non-regular entries go, folders bring no apparent size of their own, read
    // errors count, unknown fields of any shape are skipped, escapes decode.
    const std::string text =
        R"([1,0,{"progname":"x","extra":{"deep":[1,[2,{"k":null}]]}},)"
        R"([{"name":"/r","asize":10,"unknown":[[{"x":[]}]]},)"
        R"({"name":"link","asize":7,"notreg":true},)"
        R"({"name":"pat","asize":1000,"excluded":"pattern"},)"
        R"([{"name":"other","asize":50,"excluded":"otherfs"},{"name":"inside","asize":9}],)"
        R"([{"name":"locked","asize":3,"read_error":true}],)"
        R"({"name":"\u00e9\ud83d\ude00\n","asize":1,"mtime":1.5e9},)"
        R"({"name":"raw\udcff","asize":0}],"later"])";
    const auto got = read_string(text, SizeBasis::Apparent);
    ASSERT_TRUE(got) << got.error();
    const NodeArena& a = got.value().arena;
    // What remains is the 1 byte of the file with the escaped name. The 10 and 3 belong to
    // folders, and 7, 1000, 50 and 9 to entries left out.
    EXPECT_EQ(uint64_t{a.nodes[a.root].size}, 1u);
    EXPECT_EQ(uint32_t{a.nodes[a.root].files}, 2u);
    EXPECT_EQ(uint32_t{a.nodes[a.root].dirs}, 2u);
    EXPECT_TRUE(a.locate("/r/raw\xff"));
    EXPECT_EQ(a.stats.unreadable_dirs, 1u);
    EXPECT_TRUE(a.locate("/r/\xc3\xa9\xf0\x9f\x98\x80\n"));
    EXPECT_FALSE(a.locate("/r/pat"));
    EXPECT_FALSE(a.locate("/r/link"));
    EXPECT_FALSE(a.find("/r/other"));
}

// Times are written as "mtime" where known and read back; a folder read holds the newest of
// its own and its entries'; any number saturates, anything else is unknown.
TEST(NcduFormat, TimesGoOutAndComeBackSaturating) {
    testing::ArenaBuilder b("/r", "r");
    const uint32_t docs = b.add(0, "docs", 0, true, 0);
    b.add(docs, "old", 3, false, 1000000000);
    b.add(docs, "unknown", 4, false, 0);
    b.add(0, "late", 5, false, 0xFFFFFFFFu);
    const std::string text = write_string(b.arena, SizeBasis::Apparent);
    // The closing brace in the searched text matters: it proves that the entry ends after these
    // fields, so an unknown time leaves no "mtime" behind.
    EXPECT_NE(text.find(R"({"name":"old","asize":3,"mtime":1000000000})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"name":"unknown","asize":4})"), std::string::npos) << text;
    const auto back = read_string(text, SizeBasis::Apparent);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(testing::canonical_times(back.value().arena), testing::canonical_times(b.arena));

    const std::string read =
        R"([1,2,{},[{"name":"/s","mtime":1200000000},)"
        R"([{"name":"d","mtime":1100000000},{"name":"f","mtime":1300000000}],)"
        R"({"name":"neg","mtime":-5},{"name":"frac","mtime":1.5e9},{"name":"huge","mtime":99999999999999999999},)"
        R"({"name":"text","mtime":"yesterday"},{"name":"obj","mtime":{"s":[1]}},{"name":"none"}]])";
    const auto got = read_string(read, SizeBasis::Apparent);
    ASSERT_TRUE(got) << got.error();
    // d rises from its own 1100000000 to the 1300000000 of f, and the root from 1200000000 to the
    // value huge is cut down to. A time that cannot be used becomes 0 and does not stop the
    // import, unlike a bad size.
    EXPECT_EQ(testing::canonical_times(got.value().arena), (std::map<std::string, uint32_t>{
                                                              {"/s", 0xFFFFFFFFu},
                                                              {"/s/d", 1300000000},
                                                              {"/s/d/f", 1300000000},
                                                              {"/s/neg", 0},
                                                              {"/s/frac", 1500000000},
                                                              {"/s/huge", 0xFFFFFFFFu},
                                                              {"/s/text", 0},
                                                              {"/s/obj", 0},
                                                              {"/s/none", 0},
                                                          }));
}

// ncdu and gdu leave a size out when it is 0: a sparse file has no "dsize", an empty file
// neither size. A missing size is 0, never the other field.
TEST(NcduFormat, MissingSizesAreZeroUnderBothBases) {
    const std::string text =
        R"([1,2,{},[{"name":"/r"},)"
        R"({"name":"sparse","asize":1073741824},)"
        R"({"name":"empty"},)"
        R"({"name":"blocks only","dsize":4096}]])";
    const struct {
        const char* entry;
        SizeBasis basis;
        uint64_t size;
    } cases[] = {
        {"sparse", SizeBasis::Apparent, 1073741824}, {"sparse", SizeBasis::OnDisk, 0},
        {"empty", SizeBasis::Apparent, 0},           {"empty", SizeBasis::OnDisk, 0},
        {"blocks only", SizeBasis::Apparent, 0},     {"blocks only", SizeBasis::OnDisk, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::string(size_basis::label(c.basis)));
        const auto got = read_string(text, c.basis);
        ASSERT_TRUE(got) << got.error();
        const NodeArena& a = got.value().arena;
        const auto id = a.locate(std::string("/r/") + c.entry);
        ASSERT_TRUE(id);
        EXPECT_EQ(uint64_t{a.nodes[*id].size}, c.size);
        EXPECT_EQ(uint32_t{a.nodes[a.root].files}, 3u);
    }
}

// Links, FIFOs, sockets and devices are no entries of a scanned tree: under sizes on disk
// their blocks are their folder's own (an inode's once), under apparent sizes nothing.
TEST(NcduFormat, NotRegularEntriesCountOnlyTheirBlocksInTheirFolder) {
    const std::string text =
        R"([1,2,{},[{"name":"/r","asize":4096,"dsize":4096},)"
        R"([{"name":"d","asize":4096,"dsize":8192},)"
        R"({"name":"file","asize":10,"dsize":4096},)"
        R"({"name":"long link","asize":80,"dsize":4096,"notreg":true},)"
        R"({"name":"fifo","notreg":true},)"
        R"({"name":"dev1","asize":0,"dsize":512,"ino":7,"hlnkc":true,"notreg":true},)"
        R"({"name":"dev2","asize":0,"dsize":512,"ino":7,"hlnkc":true,"notreg":true}],)"
        R"({"name":"top link","asize":5,"dsize":4096,"notreg":true}]])";
    const struct {
        SizeBasis basis;
        // On disk, d has its own 8192, 4096 of file, 4096 of long link and 512 once for inode 7,
        // together 16896. The root adds its own 4096 and 4096 of top link and comes to 25088. The
        // fifo has no "dsize" and adds nothing.
        uint64_t d, root;
    } cases[] = {
        {SizeBasis::Apparent, 10, 10},
        {SizeBasis::OnDisk, 8192 + 4096 + 4096 + 512, 4096 + 4096 + (8192 + 4096 + 4096 + 512)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(size_basis::label(c.basis)));
        const auto got = read_string(text, c.basis);
        ASSERT_TRUE(got) << got.error();
        const NodeArena& a = got.value().arena;
        const auto d = a.find("/r/d");
        ASSERT_TRUE(d);
        EXPECT_EQ(uint64_t{a.nodes[*d].size}, c.d);
        EXPECT_EQ(uint32_t{a.nodes[*d].files}, 1u);
        EXPECT_EQ(uint64_t{a.nodes[a.root].size}, c.root);
        EXPECT_EQ(uint32_t{a.nodes[a.root].files}, 1u);
        EXPECT_EQ(uint32_t{a.nodes[a.root].dirs}, 2u);
        EXPECT_EQ(a.nodes.size(), 3u) << "the root, d and its file";
    }
}

// ncdu 1.18 refuses the whole file at a control character or DEL written raw in a string.
TEST(NcduFormat, WriterEscapesEveryByteNcduRefusesRaw) {
    std::string name;
    for (int c = 1; c < 0x20; ++c) name.push_back(static_cast<char>(c));
    name += "\x7f\x80\xff";
    NodeArena a;
    node::Node root;
    root.flags = node::FLAG_DIR;
    root.name_id = a.append_name("r");
    a.push(root, "/r");
    node::Node f;
    f.parent = 0;
    f.depth = 1;
    f.size = 3;
    // These bytes are not valid UTF-8, hence append_disk_name and not append_name. The file
    // becomes node 1, the id that link_child uses below.
    f.name_id = a.append_disk_name(1, name);
    a.push(f, {});
    a.link_child(0, 1);
    a.nodes[0].size = 3;
    a.nodes[0].files = 1;
    a.nodes[0].dirs = 1;

    const std::string text = write_string(a, SizeBasis::Apparent);
    for (const char ch : text) {
        // Where char is signed, 0x80 and 0xff are negative and would count as below 0x20; the cast
        // prevents that.
        const auto c = static_cast<unsigned char>(ch);
        // A newline is allowed as it may stand between entries. One left raw inside the name would
        // fail the import below, which refuses control characters in strings.
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "raw byte " << int{c};
    }
    EXPECT_NE(text.find("\\u007f\x80\xff"), std::string::npos) << "DEL escaped, bytes from 0x80 raw";
    const auto back = read_string(text, SizeBasis::Apparent);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back.value().arena.locate("/r/" + name)) << "the bytes come back as they were";
}

// Builds an export whose root holds a chain of that many folders. levels + 1 brackets close the
// chain and the root, and the last one closes the outer array; nested(0) is a root without
// entries.
std::string nested(size_t levels) {
    std::string s = R"([1,2,{},[{"name":"/r"})";
    for (size_t i = 0; i < levels; ++i) s += R"(,[{"name":"d"})";
    s.append(levels + 1, ']');
    return s + "]";
}

TEST(NcduFormat, HostileInputGivesOneClearError) {
    const std::string head = R"([1,2,{},[{"name":"/r"},)";
    // error is a part of the expected message, looked up inside it. Two kinds of case test a
    // limit: 18446744073709551616 is 2^64, one more than 64 bits hold, and 100000 levels pass the
    // 65535 allowed for folders and for skipped fields alike.
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "unexpected end of input at byte 0"},
        {"not json", "hello", "expected a value, found 'h' at byte 0"},
        {"not an array", "{}", "does not start with '['"},
        {"bad major version", R"([2,0,{},[{"name":"/r"}]])", "unsupported major version 2 (only 1 is read) at byte 1"},
        {"version as text", R"(["1",0,{},[{"name":"/r"}]])", "the major version must be a number, not a string"},
        {"root is a file", R"([1,2,{},{"name":"/r"}])", "the root entry must be a folder"},
        {"folder without info", R"([1,2,{},[[{"name":"/r"}]]])", "a folder must start with its info object"},
        {"entry is a number", head + "5]]", "expected an entry (an object or an array), found a number"},
        {"size 2^64", head + R"({"name":"f","asize":18446744073709551616}]])", "\"asize\" 18446744073709551616 does not fit in 64 bits"},
        {"negative size", head + R"({"name":"f","dsize":-1}]])", "\"dsize\" must be a whole number of at least 0, not -1"},
        {"fraction size", head + R"({"name":"f","asize":1.5}]])", "must be a whole number"},
        {"size as text", head + R"({"name":"f","asize":"12"}]])", "\"asize\" must be a number, not a string"},
        {"name as number", head + R"({"name":5}]])", "\"name\" must be a string, not a number"},
        {"flag as number", head + R"({"name":"f","hlnkc":1}]])", "\"hlnkc\" must be a boolean, not a number"},
        {"no name", head + R"({"asize":1}]])", "an entry without a \"name\""},
        {"name with slash", head + R"({"name":"a/b"}]])", "the name \"a/b\" is not a single path component"},
        {"name dot dot", head + R"([{"name":".."}]]])", "the name \"..\" is not a single path component"},
        {"name dot", head + R"({"name":"."}]])", "not a single path component"},
        {"empty name", head + R"({"name":""}]])", "an entry with an empty name"},
        {"name with NUL", head + R"({"name":"a\u0000b"}]])", "a name containing a NUL character"},
        {"missing comma", head + R"({"name":"f"} {"name":"g"}]])", "expected ',' or ']', found '{'"},
        {"trailing data", nested(0) + "x", "data after the end of the export"},
        {"control character", head + "{\"name\":\"a\tb\"}]]", "control character inside a string"},
        {"bad escape", head + R"({"name":"a\qb"}]])", "malformed escape in a string"},
        {"lone surrogate", head + R"({"name":"\udc00"}]])", "unpaired surrogate"},
        {"bad literal", head + R"({"name":"f","hlnkc":tru}]])", "expected 'true', found '}'"},
        {"too deep", nested(100000), "folders nested deeper than 65535 levels"},
        {"deep unknown field", head + R"({"name":"f","x":)" + std::string(100000, '['), "nested deeper than 65535 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = read_string(c.text, SizeBasis::Apparent);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().rfind("not a valid ncdu export: ", 0), 0u) << got.error();
        EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
        EXPECT_NE(got.error().find(" at byte "), std::string::npos) << got.error();
    }
}

TEST(NcduFormat, EveryTruncationOfAValidFileIsAnError) {
    std::ifstream in(kFixtures + "small-ncdu.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Without this check a fixture that cannot be read would let the loop below pass without
    // testing a single prefix.
    ASSERT_TRUE(read_string(text, SizeBasis::OnDisk));
    // Stops at the last bracket: a cut after it would take away just trailing white space and
    // leave a valid export. With n below end, that bracket is missing from each prefix.
    const size_t end = text.find_last_of(']') + 1;
    for (size_t n = 0; n < end; ++n) {
        const auto got = read_string(text.substr(0, n), SizeBasis::OnDisk);
        ASSERT_FALSE(got) << "prefix of " << n << " bytes was accepted";
        // Most cuts end the input; a cut inside a number or literal leaves it malformed.
        EXPECT_NE(got.error().find(" at byte "), std::string::npos) << got.error();
    }
}

}  // namespace
}  // namespace kestrova::models::ncdu_format

// The exchange with ncdu and gdu, checked from their own output: their exports of a real tree
// open as a Kestrova scan of it, they read Kestrova's export back to the same tree, and a saved
// scan comes back with every name. The peers' tests are skipped where they are not installed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/models/ncdu_format.h"
#include "core/scanner/fs.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace {

using kestrova::models::node::NodeArena;
using kestrova::models::size_basis::SizeBasis;
using kestrova::testing::canonical_tree;
using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::same_entries;
using kestrova::testing::TempDir;
using nlohmann::json;
namespace ncdu = kestrova::models::ncdu_format;

constexpr const char* kNcdu = "/usr/bin/ncdu";
constexpr const char* kGdu = "/usr/bin/gdu";
// gdu gives every folder it reads from an export this size, whatever the file says.
constexpr uint64_t kGduFolderSize = 4096;

bool installed(const char* tool) { return ::access(tool, X_OK) == 0; }

// About 2,000 entries: folders of files of assorted sizes, a name that is not UTF-8 and an
// empty folder.
void make_tree(const TempDir& t) {
    for (int d = 0; d < 20; ++d) {
        const std::string dir = "d" + std::to_string(d);
        t.mkdir(dir);
        for (int f = 0; f < 100; ++f) t.file(dir + "/f" + std::to_string(f), (d * 100 + f) * 37 + 1);
    }
    t.file(std::string("d3/caf\xe9"), 12345);
    t.mkdir("empty");
}

// What every round trip must carry: nested folders, names holding DEL and bytes that are not
// UTF-8, a hard link, a sparse file (1 GiB that takes no blocks), empty files and a folder.
void make_awkward_tree(const TempDir& t) {
    t.mkdir("a");
    t.mkdir("a/b");
    t.mkdir("a/b/c");
    t.mkdir("empty");
    t.mkdir("del\x7f");
    t.mkdir(std::string("caf\xe9"));
    t.data_file("a/one", 5000);
    t.data_file("a/b/c/two", 70000);
    ASSERT_EQ(::link((t / "a/one").c_str(), (t / "a/b/hard").c_str()), 0);
    t.file("sparse", off_t{1} << 30);
    t.file("a/zero");
    t.file("del\x7f/\x7f");
    t.data_file(std::string("caf\xe9/menu\xff\xfe"), 3);
    t.data_file(std::string("caf\xe9/\xc3"), 1);
}

// Entries a scan does not count: links (one long enough to take a block), a FIFO, a socket.
void add_special_entries(const TempDir& t) {
    t.symlink("a/one", "link");
    t.symlink(std::string(200, 'x'), "a/long link");
    t.fifo("a/b/fifo");
    t.socket("sock");
}

ProgramResult cli(std::vector<std::string> args, SizeBasis basis) {
    args.insert(args.begin(), KESTROVA_CLI_PATH);
    if (basis == SizeBasis::OnDisk) args.push_back("--disk-usage");
    return run_program(args);
}

// The totals kestrova-cli prints for a scan or an import.
struct Totals {
    uint64_t size = 0, files = 0, dirs = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
};
std::ostream& operator<<(std::ostream& o, const Totals& t) {
    return o << "size " << t.size << " files " << t.files << " dirs " << t.dirs;
}
Totals totals(const ProgramResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return {};
    const json j = json::parse(r.out);
    return {j["size"], j["files"], j["dirs"]};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry of an export by its path on disk, with its totals.
auto parsed_export(const std::string& text, SizeBasis basis) {
    const auto r = ncdu::read_string(text, basis);
    if (!r) ADD_FAILURE() << r.error();
    return r ? canonical_tree(r.value().arena) : decltype(canonical_tree(NodeArena{})){};
}

// ncdu -o of t, imported, prints the totals of kestrova-cli scan of t.
void expect_ncdu_export_imports_as_the_scan(const TempDir& t, SizeBasis basis) {
    const TempDir out;
    const ProgramResult n = run_program({kNcdu, "-o", out / "ncdu.json", t.path()});
    ASSERT_EQ(n.status, 0) << n.err;
    const Totals scanned = totals(cli({"scan", t.path(), "--json", "--top", "0"}, basis));
    EXPECT_EQ(totals(cli({"scan", "--import", out / "ncdu.json", "--json", "--top", "0"}, basis)), scanned);
    EXPECT_GT(scanned.files, 0u);
}

const kestrova::models::node::Node& root_of(const NodeArena& a) { return a.nodes[a.root]; }

NodeArena imported(const std::string& file) {
    auto r = ncdu::import_file(file, SizeBasis::Apparent);
    if (!r.ok()) ADD_FAILURE() << file << ": " << r.error();
    return r.ok() ? std::move(r).value().arena : NodeArena{};
}

// The first number of a line of gdu's non-interactive output ("    14299 t").
uint64_t leading_number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

TEST(Interop, NcduAndGduExportsOpenWithTheScansTotals) {
    if (!installed(kNcdu) || !installed(kGdu)) GTEST_SKIP() << "ncdu or gdu is not installed";
    TempDir t;
    const TempDir out;
    make_tree(t);
    auto scanned = kestrova::scanner::fs::scan_root_frac(t.path(), {}, {}, SizeBasis::Apparent);
    ASSERT_TRUE(scanned.ok());
    const auto& scan = root_of(scanned.value());

    const ProgramResult n = run_program({kNcdu, "-o", out / "ncdu.json", "-x", t.path()});
    ASSERT_EQ(n.status, 0) << n.err;
    const ProgramResult g = run_program({kGdu, "-n", "-p", "-o", out / "gdu.json", t.path()});
    ASSERT_EQ(g.status, 0) << g.err;

    struct Case {
        const char* name;
        std::string file;
    };
    // ncdu writes each folder's own apparent size, which the import leaves out as the scan does.
    const Case cases[] = {{"ncdu", out / "ncdu.json"}, {"gdu", out / "gdu.json"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeArena tree = imported(c.file);
        ASSERT_FALSE(tree.empty());
        EXPECT_EQ(tree.root_path, t.path());
        EXPECT_EQ(root_of(tree).size, scan.size);
        EXPECT_EQ(root_of(tree).files, scan.files);
        EXPECT_EQ(root_of(tree).dirs, scan.dirs);
    }
}

TEST(Interop, NcduAndGduReadKestrovasExportToTheSameTotal) {
    if (!installed(kNcdu) || !installed(kGdu)) GTEST_SKIP() << "ncdu or gdu is not installed";
    TempDir t;
    const TempDir out;
    make_tree(t);
    const ProgramResult k =
        run_program({KESTROVA_CLI_PATH, "scan", t.path(), "--export-ncdu", out / "k.json"});
    ASSERT_EQ(k.status, 0) << k.err;
    const NodeArena ours = imported(out / "k.json");
    ASSERT_FALSE(ours.empty());

    // ncdu reads it and writes it out again: the total of what it wrote.
    const ProgramResult n = run_program({kNcdu, "-f", out / "k.json", "-o", out / "again.json"});
    ASSERT_EQ(n.status, 0) << n.err;
    const NodeArena theirs = imported(out / "again.json");
    EXPECT_EQ(root_of(theirs).size, root_of(ours).size);
    EXPECT_EQ(root_of(theirs).files, root_of(ours).files);
    EXPECT_EQ(root_of(theirs).dirs, root_of(ours).dirs);

    // gdu reads it and prints the total of its apparent sizes, counting each folder itself.
    const ProgramResult g =
        run_program({kGdu, "-f", out / "k.json", "-n", "-p", "-a", "-s", "--no-prefix"});
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(leading_number(g.out), root_of(ours).size + kGduFolderSize * root_of(ours).dirs)
        << g.out;
}

// Links, FIFOs and sockets count nothing under apparent sizes, in the export as in the scan.
TEST(Interop, NcduExportImportsAsTheScanUnderApparentSize) {
    if (!installed(kNcdu)) GTEST_SKIP() << "ncdu is not installed";
    TempDir t;
    make_awkward_tree(t);
    add_special_entries(t);
    expect_ncdu_export_imports_as_the_scan(t, SizeBasis::Apparent);
}

TEST(Interop, NcduExportImportsAsTheScanUnderSizeOnDisk) {
    if (!installed(kNcdu)) GTEST_SKIP() << "ncdu is not installed";
    TempDir t;
    make_awkward_tree(t);
    // Links (one with a target long enough to take a block), a FIFO and a socket: their
    // blocks count in their folder's own size on both sides.
    add_special_entries(t);
    expect_ncdu_export_imports_as_the_scan(t, SizeBasis::OnDisk);
}

// ncdu reads Kestrova's export whole (it refuses a file at a raw control byte or DEL, yet
// exits with 0) and writes the same tree out again.
TEST(Interop, NcduReExportsKestrovasExportUnchanged) {
    if (!installed(kNcdu)) GTEST_SKIP() << "ncdu is not installed";
    TempDir t;
    const TempDir out;
    make_awkward_tree(t);
    add_special_entries(t);
    for (const SizeBasis basis : {SizeBasis::Apparent, SizeBasis::OnDisk}) {
        SCOPED_TRACE(std::string(kestrova::models::size_basis::label(basis)));
        const ProgramResult k = cli({"scan", t.path(), "--export-ncdu", out / "k.json"}, basis);
        ASSERT_EQ(k.status, 0) << k.err;
        const ProgramResult n = run_program({kNcdu, "-f", out / "k.json", "-o", out / "again.json"});
        ASSERT_EQ(n.status, 0) << n.err;
        EXPECT_EQ(n.err.find_first_not_of("\r\n"), std::string::npos) << n.err;
        const auto ours = parsed_export(read_file(out / "k.json"), basis);
        EXPECT_TRUE(ours.contains(t / "del\x7f/\x7f"));
        EXPECT_TRUE(ours.contains(t / std::string("caf\xe9/menu\xff\xfe")));
        EXPECT_TRUE(same_entries(ours, parsed_export(read_file(out / "again.json"), basis)));
    }
}

void set_mtime(const std::string& path, int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Times travel both ways in ncdu's extended format: ncdu -e -o's export imports with the times
// of a scan (its folders carry their own time, ours the newest below), and ncdu -e reads ours
// and writes them out again.
TEST(Interop, TimesTravelBothWaysWithNcdusExtendedFormat) {
    if (!installed(kNcdu)) GTEST_SKIP() << "ncdu is not installed";
    TempDir t;
    const TempDir out;
    make_awkward_tree(t);
    add_special_entries(t);
    set_mtime(t / "a/b/c/two", 1600000000);
    set_mtime(t / "a/one", 1300000000);
    set_mtime(t / "a/zero", 1100000000);
    set_mtime(t / "link", 1900000000);  // no entry: no folder takes its time
    for (const char* folder : {"a/b/c", "a/b", "a", "empty"}) set_mtime(t / folder, 1000000000);
    set_mtime(t.path(), 1000000000);
    const auto scanned = kestrova::scanner::fs::scan_root_frac(t.path(), {});
    ASSERT_TRUE(scanned.ok());
    const auto times = kestrova::testing::canonical_times(scanned.value());
    ASSERT_EQ(times.at(t / "a"), 1600000000u);

    const ProgramResult n = run_program({kNcdu, "-e", "-o", out / "ncdu.json", t.path()});
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(kestrova::testing::canonical_times(imported(out / "ncdu.json")), times);

    const ProgramResult k =
        run_program({KESTROVA_CLI_PATH, "scan", t.path(), "--export-ncdu", out / "k.json"});
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_EQ(kestrova::testing::canonical_times(imported(out / "k.json")), times);
    const ProgramResult again = run_program({kNcdu, "-e", "-f", out / "k.json", "-o", out / "again.json"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string text = read_file(out / "again.json");
    EXPECT_NE(text.find(R"("mtime":1600000000)"), std::string::npos) << text;
    EXPECT_EQ(kestrova::testing::canonical_times(imported(out / "again.json")), times);
}

// A saved scan, imported and exported again, names every entry with its bytes on disk.
TEST(Interop, SavedScanImportsWithEveryNameByte) {
    TempDir t;
    const TempDir out;
    make_awkward_tree(t);
    for (const SizeBasis basis : {SizeBasis::Apparent, SizeBasis::OnDisk}) {
        SCOPED_TRACE(std::string(kestrova::models::size_basis::label(basis)));
        const ProgramResult scanned = cli({"scan", t.path(), "--save", out / "s.bin", "--export-ncdu", "-"}, basis);
        ASSERT_EQ(scanned.status, 0) << scanned.err;
        const ProgramResult imported = cli({"scan", "--import", out / "s.bin", "--export-ncdu", "-"}, basis);
        ASSERT_EQ(imported.status, 0) << imported.err;
        const auto want = parsed_export(scanned.out, basis);
        EXPECT_TRUE(want.contains(t / std::string("caf\xe9/\xc3")));
        EXPECT_TRUE(same_entries(want, parsed_export(imported.out, basis)));
    }
}

}  // namespace

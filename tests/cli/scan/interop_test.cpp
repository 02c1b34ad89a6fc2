// The exchange with ncdu and gdu, checked from their own output: their exports of a real tree
// open with the totals of a Kestrova scan of it, and they read Kestrova's export back to the
// same total. Skipped where the tools are not installed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/models/ncdu_format.h"
#include "core/scanner/fs.h"
#include "support/temp_tree.h"

namespace {

using kestrova::models::node::NodeArena;
using kestrova::models::size_basis::SizeBasis;
using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;
namespace ncdu = kestrova::models::ncdu_format;

constexpr const char* kNcdu = "/usr/bin/ncdu";
constexpr const char* kGdu = "/usr/bin/gdu";
// gdu gives every folder it reads from an export this size, whatever the file says.
constexpr uint64_t kGduFolderSize = 4096;

bool installed(const char* tool) { return ::access(tool, X_OK) == 0; }

// About 2,000 entries: folders of files of assorted sizes, a name that is not UTF-8 and an
// empty folder. Returns the sum of the folders' own apparent sizes (what ncdu adds for them).
uint64_t make_tree(const TempDir& t) {
    std::vector<std::string> folders{t.path()};
    for (int d = 0; d < 20; ++d) {
        const std::string dir = "d" + std::to_string(d);
        folders.push_back(t.mkdir(dir));
        for (int f = 0; f < 100; ++f) t.file(dir + "/f" + std::to_string(f), (d * 100 + f) * 37 + 1);
    }
    t.file(std::string("d3/caf\xe9"), 12345);
    folders.push_back(t.mkdir("empty"));
    uint64_t own = 0;
    for (const std::string& f : folders) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0) own += static_cast<uint64_t>(st.st_size);
    }
    return own;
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
    const uint64_t folder_sizes = make_tree(t);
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
        uint64_t extra;  // folder sizes the tool counts and a scan does not
    };
    // ncdu writes each folder's own apparent size; gdu writes none.
    const Case cases[] = {{"ncdu", out / "ncdu.json", folder_sizes}, {"gdu", out / "gdu.json", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeArena tree = imported(c.file);
        ASSERT_FALSE(tree.empty());
        EXPECT_EQ(tree.root_path, t.path());
        EXPECT_EQ(root_of(tree).size, scan.size + c.extra);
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

}  // namespace

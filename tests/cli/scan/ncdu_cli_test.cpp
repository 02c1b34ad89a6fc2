// kestrova-cli scan --export-ncdu and scan --import, run as a user runs them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/models/ncdu_format.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace {

using kestrova::models::size_basis::SizeBasis;
using kestrova::testing::canonical_tree;
using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::same_entries;
using kestrova::testing::TempDir;
using nlohmann::json;
namespace ncdu = kestrova::models::ncdu_format;

// Drives scan --export-ncdu and scan --import in child processes and checks that a tree survives
// the way out and back. make_tree() supplies the files, and the exports go to a second temporary
// folder, since one written inside the scanned tree would be counted by the next scan. Results are
// compared either as printed text with the run-dependent parts cut out, or as trees read by
// ncdu::read_string and put into canonical form. The last tests cover a chain too deep to name by
// path and the messages of failing runs.
ProgramResult cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTROVA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// Binary mode and stream buffer iterators keep the bytes as they are, whitespace included. A file
// that cannot be opened gives an empty string.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// By apparent size photos comes first with 300000 + 120000 = 420000 bytes, ahead of 4000 and 512.
// The names with bytes 0xe9 and 0xff are not valid UTF-8 and have to come through an export
// intact.
void make_tree(const TempDir& t) {
    t.mkdir("photos");
    t.mkdir(std::string("caf\xe9"));
    t.file("photos/a.jpg", 300000);
    t.file("photos/b.jpg", 120000);
    t.file(std::string("caf\xe9/menu\xff"), 4000);
    t.file("notes.txt", 512);
}

// A scan's output lines, without the one that changes from run to run.
std::string without_elapsed(const std::string& out) {
    std::string kept;
    size_t i = 0;
    while (i < out.size()) {
        const size_t end = out.find('\n', i);
        // The + 1 keeps the newline with its line; a last line without one is taken to the end. Of
        // the three lines a, elapsed 5 and b, the first and last are kept with their own endings.
        const std::string line = out.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
        if (line.find("elapsed") == std::string::npos) kept += line;
        i = end == std::string::npos ? out.size() : end + 1;
    }
    return kept;
}

TEST(NcduCli, ImportPrintsWhatTheScanPrinted) {
    TempDir t;
    const TempDir out;
    make_tree(t);
    for (const std::string basis : {"", "--disk-usage"}) {
        SCOPED_TRACE(basis);
        // The flag becomes part of the name, giving export.json and export--disk-usage.json, so
        // the two rounds do not share a file.
        const std::string file = out / ("export" + basis + ".json");
        std::vector<std::string> scan{"scan", t.path(), "--top", "2", "--export-ncdu", file};
        std::vector<std::string> import{"scan", "--import", file, "--top", "2"};
        if (!basis.empty()) {
            // Both commands need the same flag, because their sizes can only match when measured
            // on the same basis.
            scan.push_back(basis);
            import.push_back(basis);
        }
        const ProgramResult scanned = cli(scan);
        ASSERT_EQ(scanned.status, 0) << scanned.err;
        const ProgramResult imported = cli(import);
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(without_elapsed(imported.out), without_elapsed(scanned.out));

        scan.push_back("--json");
        import.push_back("--json");
        // Compared as text: names that are not UTF-8 come out as escapes that a JSON parser
        // refuses. Only the walk's own counters differ: an import reads no folders.
        const std::regex own_counters(R"re("(bulk_reads|elapsed_ms)":[0-9]+,)re");
        // This scan still carries its export option and writes the file anew, so it must run
        // before the import below reads it. The pattern takes in the comma after the number, so a
        // counter that came last in its object would not be removed.
        const std::string a = std::regex_replace(cli(scan).out, own_counters, "");
        const std::string b = std::regex_replace(cli(import).out, own_counters, "");
        EXPECT_EQ(a, b);
        // Two empty outputs would also be equal, so this makes sure there was a real listing with
        // photos at its head.
        EXPECT_NE(b.find(R"("top":[{"name":"photos")"), std::string::npos) << b;
    }
}

TEST(NcduCli, ExportToStandardOutputMatchesTheFile) {
    TempDir t;
    const TempDir out;
    make_tree(t);
    const ProgramResult to_file = cli({"scan", t.path(), "--export-ncdu", out / "x.json"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    const ProgramResult to_stdout = cli({"scan", t.path(), "--export-ncdu", "-"});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    // Searching backwards from position 0 can match at the very start and nowhere else, so any
    // text before the export fails the check.
    EXPECT_EQ(to_stdout.out.rfind("[1,2,{\"progname\":\"kestrova\"", 0), 0u) << "nothing else on standard output";
    // The exports come from two separate runs, so they are compared as trees and not byte by byte.
    const auto a = ncdu::read_string(read(out / "x.json"), SizeBasis::Apparent);
    const auto b = ncdu::read_string(to_stdout.out, SizeBasis::Apparent);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(same_entries(canonical_tree(a.value().arena), canonical_tree(b.value().arena)));
    // Two trees with the same damaged name would still be equal; looking the entry up by its raw
    // bytes rules that out.
    EXPECT_TRUE(a.value().arena.locate(t / std::string("caf\xe9/menu\xff")));
}

// ncdu itself reads the export and writes back the same tree (scripts/setup installs it).
TEST(NcduCli, NcduReadsTheExport) {
    if (::access("/usr/bin/ncdu", X_OK) != 0) GTEST_SKIP() << "ncdu is not installed";
    TempDir t;
    const TempDir out;
    make_tree(t);
    for (const std::string basis : {"", "--disk-usage"}) {
        SCOPED_TRACE(basis);
        std::vector<std::string> args{"scan", t.path(), "--export-ncdu", out / "k.json"};
        if (!basis.empty()) args.push_back(basis);
        ASSERT_EQ(cli(args).status, 0);
        // Given an input file and - as the output, ncdu writes its export to standard output
        // instead of opening its screen.
        const ProgramResult again = run_program({"/usr/bin/ncdu", "-f", out / "k.json", "-o", "-"});
        ASSERT_EQ(again.status, 0) << again.err;
        // The reader must pick the size that the flag selected, or the comparison would be about
        // the other one.
        const SizeBasis b = basis.empty() ? SizeBasis::Apparent : SizeBasis::OnDisk;
        const auto ours = ncdu::read_string(read(out / "k.json"), b);
        const auto theirs = ncdu::read_string(again.out, b);
        ASSERT_TRUE(ours && theirs) << again.out;
        EXPECT_TRUE(same_entries(canonical_tree(ours.value().arena), canonical_tree(theirs.value().arena)));
    }
}

TEST(NcduCli, DeepTreeGoesOutAndComesBack) {
    TempDir t;
    const TempDir out;
    // Each level adds the two characters /d, so 3000 levels make 6000, beyond the 4096 bytes of
    // PATH_MAX on Linux.
    constexpr int kLevels = 3000;
    // Deeper than PATH_MAX allows to name: built one folder at a time from descriptors.
    int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kLevels; ++i) {
        if (::mkdirat(fd, "d", 0755) != 0) throw std::runtime_error("mkdirat");
        // The child is opened through its parent before the parent is closed, so the loop holds at
        // most two descriptors however deep it goes.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(fd);
    const ProgramResult exported = cli({"scan", t.path(), "--export-ncdu", out / "deep.json"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const ProgramResult imported = cli({"scan", "--import", out / "deep.json", "--json"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const json j = json::parse(imported.out);
    // The scanned folder itself is counted along with the 3000 below it.
    EXPECT_EQ(j["dirs"], kLevels + 1);
    EXPECT_EQ(j["files"], 1);
    // Taken down bottom-up here: rm -rf takes seconds on a chain this deep.
    fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Walks down again one name at a time, as no descriptor from the building loop was kept.
    for (int i = 0; i < kLevels; ++i) {
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::unlinkat(fd, "f", 0);
    for (int i = 0; i < kLevels; ++i) {
        // The parent is reached from the child, so it must be opened before the child is closed.
        // The folder d can then be removed from it: it is empty by now, having lost the file or
        // the folder it held one step earlier.
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    ::close(fd);
}

TEST(NcduCli, FailuresSayWhy) {
    TempDir t;
    // Counted from 0, the brace that opens the entry named a/b is byte 23, the position expected
    // in the message below; editing this text moves it.
    std::ofstream(t / "bad.json") << "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a/b\"}]]";
    std::ofstream(t / "other.json") << "[3,0,{},[{\"name\":\"/r\"}]]";
    // Status 1 means the work itself failed and 2 that the options do not fit together. The case
    // with both an import file and a path names the malformed file yet expects 2, so the options
    // must be judged before the file is read.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"scan", "--import", t / "bad.json"}, 1, "could not import " + t / "bad.json" + ": not a valid ncdu export: the name \"a/b\" is not a single path component at byte 23"},
        {{"scan", "--import", t / "other.json"}, 1, "unsupported major version 3"},
        {{"scan", "--import", t / "missing.json"}, 1, "No such file or directory"},
        {{"scan", "--import", t.path()}, 1, "Is a directory"},
        {{"scan", "--import", t / "bad.json", t.path()}, 2, "--import reads a file instead of scanning PATH"},
        {{"scan", t.path(), "--export-ncdu", t / "no/such/folder.json"}, 1, "could not write the export to"},
        {{"scan", t.path(), "--export-ncdu", "-", "--json"}, 2, "both use standard output"},
        {{"scan", t.path(), "--export-ncdu"}, 2, "--export-ncdu needs a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProgramResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace

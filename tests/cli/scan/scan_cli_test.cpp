// kestrova-cli as a user runs it: a separate process, real folders, its JSON and exit codes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <random>
#include <string>

#include "core/models/scan_store.h"
#include "core/scanner/fs.h"
#include "support/terminal_output.h"
#include "support/tree_compare.h"
#include "support/temp_tree.h"

namespace {

using kestrova::testing::FORGED_LINE_NAME;
using kestrova::testing::FORGED_LINE_SHOWN;
using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;
using kestrova::testing::terminal_safe;
using kestrova::testing::TITLE_NAME;
using kestrova::testing::TITLE_SHOWN;
using nlohmann::json;

// Runs the command-line binary as a child process over temporary folder trees and checks its exit
// status, standard output and standard error. Most tests build a tree with TempDir, call cli() or
// scan_json(), then compare the printed totals with a figure reached another way: a
// std::filesystem walk, du, or the scanner library called in process. The tests share no state, so
// their order does not matter. The statuses expected are 0 for success, 1 for a scan or save that
// failed, 2 for a usage error and 3 for a scan stopped at its entry limit. The Unprivileged
// fixture switches to another user when the suite runs as root.
constexpr int kNobody = 65534;

// Puts the binary in front of args to form argv. Passing -1 as as_uid asks for no change of user;
// the fixture below passes its own user and its own copy of the binary.
ProgramResult cli(const std::vector<std::string>& args, int as_uid = -1, const std::string& binary = KESTROVA_CLI_PATH) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, as_uid);
}

// EXPECT does not return, so the parse still runs after a bad status; output that is not JSON then
// throws, which also fails the calling test.
json scan_json(const std::string& path) {
    const ProgramResult r = cli({"scan", path, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

// Totals the way a careful independent walk sees them: regular files' apparent sizes,
// symbolic links not followed, bundles (".app" ...) as one file each where the file system
// has them.
struct Totals {
    // size is in bytes; files includes each bundle once, and dirs includes the root.
    uint64_t size = 0, files = 0, dirs = 0;
};
Totals independent_walk(const std::filesystem::path& root) {
    namespace stdfs = std::filesystem;
    Totals t;
    t.dirs = 1;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        if (stdfs::is_directory(status)) {
            // Packages are leaves only on the other desktop system's file systems.
            if (kestrova::scanner::fs::bundles_below(root.string()) &&
                kestrova::scanner::fs::is_bundle_path(it->path().string())) {
                ++t.files;
                for (const auto& e : stdfs::recursive_directory_iterator(it->path())) {
                    if (stdfs::is_regular_file(e.symlink_status())) t.size += e.file_size();
                }
                it.disable_recursion_pending();
            } else {
                ++t.dirs;
            }
        } else if (stdfs::is_regular_file(status)) {
            ++t.files;
            t.size += it->file_size();
        }
    }
    return t;
}

TEST(ScanCli, JsonTotalsMatchAnIndependentWalk) {
    TempDir t;
    // The seed is fixed and the standard defines this generator's output, so each run builds the
    // same tree.
    std::mt19937 rng(11);
    // The empty string stands for the root of the tree; each new folder joins the list and can
    // become a parent later, which gives varying depths.
    std::vector<std::string> dirs{""};
    for (int i = 0; i < 120; ++i) {
        const std::string parent = dirs[rng() % dirs.size()];
        // An empty parent must not leave a leading slash: the first folder is "d0", and one placed
        // inside it is "d0/d1".
        const std::string dir = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(i);
        t.mkdir(dir);
        dirs.push_back(dir);
        // Gives 0 to 11 files, so folders without files can occur too.
        const int files = static_cast<int>(rng() % 12);
        for (int f = 0; f < files; ++f) t.file(dir + "/f" + std::to_string(f), static_cast<off_t>(rng() % 1'000'000));
        // Twelve links and eight FIFOs end up in the tree. The independent walk counts none of
        // them, so the exact comparisons below also require the tool to leave them out.
        if (i % 10 == 0) t.symlink("/usr", dir + "/link");
        if (i % 15 == 0) t.fifo(dir + "/fifo");
    }
    t.mkdir("Tool.app");
    t.file("Tool.app/binary", 12345);
    t.file("big.iso", off_t{5} << 30);  // sparse: 5 GiB apparent, no blocks

    const json j = scan_json(t.path());
    const Totals expect = independent_walk(t.path());
    EXPECT_EQ(j["root"], t.path());
    EXPECT_EQ(j["size"].get<uint64_t>(), expect.size);
    EXPECT_EQ(j["files"].get<uint64_t>(), expect.files);
    EXPECT_EQ(j["dirs"].get<uint64_t>(), expect.dirs);
    // Holds because every folder here can be read. An unreadable folder is a node that appears in
    // neither count, as the permission test shows.
    EXPECT_EQ(j["nodes"].get<uint64_t>(), expect.files + expect.dirs);
    EXPECT_EQ(j["dirs_scanned"].get<uint64_t>(), expect.dirs);
    EXPECT_EQ(j["unreadable_dirs"].get<uint64_t>(), 0u);
    // A lower bound: each folder takes at least one read, and the exact number is left open.
    EXPECT_GE(j["bulk_reads"].get<uint64_t>(), expect.dirs);
    EXPECT_GT(j["name_bytes"].get<uint64_t>(), 0u);
    // The time differs from run to run, so just its type is checked.
    EXPECT_TRUE(j["elapsed_ms"].is_number_unsigned());
    // Entries below the chart's threshold are folded into "Other", which comes last.
    const json& top = j["top"];
    // Fatal, because the checks below index into the list and take its last element.
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(top.back()["name"], "Other");
    uint64_t listed = 0;
    for (size_t i = 0; i < top.size(); ++i) {
        listed += top[i]["size"].get<uint64_t>();
        // Leaves the last entry out of the order check: "Other" is a sum and may exceed the entry
        // before it. With three entries, i = 1 is compared and i = 2 is not.
        if (i > 0 && i + 1 < top.size()) {
            EXPECT_GE(top[i - 1]["size"], top[i]["size"]);
        }
    }
    // Folding must lose no bytes: the listed entries and "Other" together make up the whole scan.
    EXPECT_EQ(listed, expect.size) << top.dump();
    // The random files number at most 120 * 11 = 1320, each under 1,000,000 bytes, so together
    // they stay below 1.32 GB and cannot outrank this 5 GiB file.
    EXPECT_EQ(j["top"][0]["name"], "big.iso");
    // The shift is done in 64 bits because 5 << 30 is 5368709120, too large for a 32-bit int.
    EXPECT_EQ(j["top"][0]["size"].get<uint64_t>(), uint64_t{5} << 30);
    EXPECT_EQ(j["top"][0]["is_dir"], false);
    EXPECT_EQ(json::parse(cli({"scan", t.path(), "--top", "3", "--json"}).out)["top"].size(), 3u);
}

TEST(ScanCli, HumanOutputNamesTheTotalsAndLargestEntries) {
    TempDir t;
    t.mkdir("photos");
    t.file("photos/a.jpg", 3 * 1024 * 1024);
    t.file("notes.txt", 512);
    const ProgramResult r = cli({"scan", t.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(t.path()), std::string::npos);
    // 3 * 1024 * 1024 + 512 = 3146240. The rounded figure divides by 1024 * 1024, which gives
    // 3.0005 and prints as 3.0.
    EXPECT_NE(r.out.find("3146240 bytes (3.0 MB)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("photos/"), std::string::npos);
    EXPECT_LT(r.out.find("photos/"), r.out.find("notes.txt")) << "largest first";
}

// du's total for path with the given options, in bytes.
uint64_t du_total(const std::vector<std::string>& options, const std::string& path) {
    // -s prints a single total for path instead of a line per folder.
    std::vector<std::string> argv{"du", "-s"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    const ProgramResult r = run_program(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    // du prints the number, a tab and the path; strtoull stops at the tab.
    return std::strtoull(r.out.c_str(), nullptr, 10);
}

// Real system trees, full of links with long targets: the total is du's. A tree that changes
// between the two runs is measured again.
TEST(ScanCli, DiskUsageEqualsDuOnSystemTrees) {
    // Root reads every folder there, as du must for a total to compare with.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const char* tree : {"/usr", "/etc"}) {
        SCOPED_TRACE(tree);
        bool same = false;
        uint64_t ours = 0, theirs = 0;
        for (int attempt = 0; attempt < 3 && !same; ++attempt) {
            const ProgramResult j = cli({"scan", tree, "--disk-usage", "--json"});
            ASSERT_EQ(j.status, 0) << j.err;
            ours = json::parse(j.out)["size"].get<uint64_t>();
            theirs = du_total({"-x", "-B1"}, tree);
            same = ours == theirs;
        }
        EXPECT_EQ(ours, theirs);
    }
}

TEST(ScanCli, DiskUsageCountsAllocatedBlocksAndEachHardLinkedFileOnce) {
    TempDir t;
    t.mkdir("a");
    t.mkdir("b");
    t.file("a/sparse.img", 100 << 20);
    {
        std::ofstream data(t / "a/data", std::ios::binary);
        data << std::string(300000, 'x');
    }
    ASSERT_EQ(::link((t / "a/data").c_str(), (t / "b/data-link").c_str()), 0);
    ASSERT_EQ(::link((t / "a/data").c_str(), (t / "a/data-link").c_str()), 0);
    // A link whose target is too long to live in its inode holds a block of its own, which du
    // counts; so does a FIFO's or socket's, where a file system gives them one.
    const std::string target(300, 'x');
    t.symlink(target, "a/long-link");
    t.symlink("a", "short-link");
    ASSERT_EQ(::mkfifo((t / "b/fifo").c_str(), 0644), 0);
    t.socket("b/sock");
    uint64_t folders_own = target.size() + 1;  // du -b counts folders' own lengths and links'
                                               // targets, the apparent tree does not
    for (const std::string d : {"", "/a", "/b"}) {
        struct stat st {};
        ASSERT_EQ(::stat((t.path() + d).c_str(), &st), 0);
        folders_own += static_cast<uint64_t>(st.st_size);
    }
    const struct {
        std::vector<std::string> flags;
        uint64_t size;
        std::string basis;
    } cases[] = {
        {{}, du_total({"-b", "-l"}, t.path()) - folders_own, "Apparent size"},
        {{"--disk-usage"}, du_total({"-B1"}, t.path()), "Size on disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.basis);
        std::vector<std::string> args{"scan", t.path(), "--json"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const ProgramResult j = cli(args);
        ASSERT_EQ(j.status, 0) << j.err;
        const json parsed = json::parse(j.out);
        EXPECT_EQ(parsed["size"].get<uint64_t>(), c.size);
        EXPECT_EQ(parsed["basis"], c.basis);
        EXPECT_EQ(parsed["files"], 4);  // every name is still listed
        args.erase(args.begin() + 2);
        const ProgramResult text = cli(args);
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find("  size        " + std::to_string(c.size) + " bytes"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("\n  basis       " + c.basis + "\n"), std::string::npos) << text.out;
    }
    EXPECT_GT(du_total({"-b", "-l"}, t.path()), uint64_t{100} << 20);
    EXPECT_LT(du_total({"-B1"}, t.path()), uint64_t{1} << 20);
}

TEST(ScanCli, ErrorsAndUsage) {
    TempDir t;
    const std::string file = t.file("f", 1);
    // Status 1 goes with a well-formed command whose path cannot be scanned, status 2 with
    // arguments the tool does not accept. err is a piece of the expected message, not the whole of
    // it.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"scan", t / "missing"}, 1, "I/O error at " + (t / "missing") + ": No such file or directory (os error 2)\n"},
        {{"scan", file}, 1, "Not a directory: " + file + "\n"},
        {{}, 2, "usage:"},
        {{"scan"}, 2, "usage:"},
        {{"frobnicate", "/"}, 2, "usage:"},
        {{"scan", t.path(), "--top"}, 2, "usage:"},
        {{"scan", t.path(), "--top", "-1"}, 2, "usage:"},
        {{"scan", t.path(), "--top", "x"}, 2, "usage:"},
        {{"scan", t.path(), "--max-entries"}, 2, "usage:"},
        {{"scan", t.path(), "--max-entries", "0"}, 2, "usage:"},
        {{"scan", t.path(), "--max-entries", "x"}, 2, "usage:"},
        {{"scan", t.path(), "--bogus"}, 2, "usage:"},
        {{"scan", t.path(), t.path()}, 2, "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // A failed command leaves standard output empty, so a program reading the JSON gets
        // nothing to misread.
        EXPECT_TRUE(r.out.empty());
    }
    // A name that looks like an option is still a path after "--", and never reaches a shell.
    const std::string odd = t.mkdir("-odd;$(true)");
    const ProgramResult r = cli({"scan", "--json", "--", odd});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A folder with more entries than the tree may hold: what was taken is printed with its own
// totals, the notice goes to standard error, and the exit status says the scan stopped.
// A relative path is what the kernel makes of it in the working folder: "L/.." is the parent
// of L's target, never the working folder that collapsing ".." as text would give.
TEST(ScanCli, RelativePathsMeanWhatTheKernelMeans) {
    TempDir dir;
    dir.mkdir("here");
    dir.file("here/mine", 10);
    dir.mkdir("far");
    dir.mkdir("far/inner");
    dir.file("far/inner/theirs", 1000);
    dir.file("far/beside", 200);
    dir.symlink(dir / "far/inner", "here/L");
    const struct {
        const char* arg;
        std::string root;
        uint64_t size;
    } cases[] = {
        {"L/..", dir / "here/L/..", 1200},
        {"L", dir / "here/L", 1000},
        {".", dir / "here", 10},
        {"./", dir / "here", 10},
        {"..", dir / "here/..", 1210},
    };
    for (const auto& c : cases) {
        const ProgramResult r = run_program({"env", "-C", dir / "here", KESTROVA_CLI_PATH, "scan", c.arg, "--json"});
        ASSERT_EQ(r.status, 0) << c.arg << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["root"], c.root) << c.arg;
        EXPECT_EQ(j["size"], c.size) << c.arg;
    }
}

// A folder with more entries than the tree may hold: what was taken is printed with its own
// totals, the notice goes to standard error, and the exit status says the scan stopped.
TEST(ScanCli, AScanStoppedAtALimitPrintsThePartScannedAndExitsWith3) {
    TempDir t;
    for (int d = 0; d < 50; ++d) {  // 5,000 entries
        t.mkdir("d" + std::to_string(d));
        for (int f = 0; f < 99; ++f) t.file("d" + std::to_string(d) + "/f" + std::to_string(f), 10);
    }
    ProgramResult r = cli({"scan", t.path(), "--json", "--max-entries", "1000"});
    EXPECT_EQ(r.status, 3) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["truncated"], true);
    // The point where the scan stops is not fixed, so the checks below relate the partial totals
    // to each other instead of expecting exact figures.
    const uint64_t nodes = j["nodes"];
    EXPECT_LE(nodes, 1000u);
    EXPECT_GT(nodes, 1u);
    EXPECT_EQ(j["files"].get<uint64_t>() + j["dirs"].get<uint64_t>(), nodes);
    // Each file is 10 bytes, so the size must belong to exactly the files that were counted, not
    // to ones met after the limit.
    EXPECT_EQ(j["size"].get<uint64_t>(), 10 * j["files"].get<uint64_t>());
    // The expected notice comes from the library's own function, given the node count in the JSON,
    // so the two outputs must agree on how much was taken.
    EXPECT_EQ(r.err, kestrova::scanner::fs::stopped_text(nodes) + "\n");

    r = cli({"scan", t.path(), "--max-entries", "1000"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("  files       "), std::string::npos) << r.out;
    // Searching backwards from position 0 can match at the very start alone, so this is a "begins
    // with" check.
    EXPECT_EQ(r.err.rfind("Stopped at ", 0), 0u) << r.err;

    // Room for every entry: the whole folder, as without the option.
    r = cli({"scan", t.path(), "--json", "--max-entries", "100000"});
    EXPECT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out);
    EXPECT_EQ(j["truncated"], false);
    // 50 folders, 50 * 99 = 4950 files and the root.
    EXPECT_EQ(j["nodes"], 5001);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(ScanCli, NamesAreEscapedInTextAndExactInJson) {
    TempDir t;
    const std::string root = t.mkdir("root\xff");  // printed as given, not from the tree
    // The four files are 4, 3, 2 and 1 MiB. Distinct sizes fix the largest-first order that the
    // comparison of names further down relies on.
    t.file("root\xff/" + FORGED_LINE_NAME, 4 << 20);
    t.file("root\xff/" + TITLE_NAME, 3 << 20);
    t.file("root\xff/back\\slash", 2 << 20);
    t.file("root\xff/bad\xfe", 1 << 20);

    const ProgramResult text = cli({"scan", root});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(terminal_safe(text.out)) << text.out;
    // The root path must open the output, with the byte 0xff written as the four characters \xff.
    EXPECT_EQ(text.out.find(t.path() + "/root\\xff\n"), 0u) << text.out;
    EXPECT_NE(text.out.find("  " + FORGED_LINE_SHOWN + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  " + TITLE_SHOWN + "\n"), std::string::npos) << text.out;
    // A backslash is doubled so that a name containing the characters \xff cannot be confused with
    // an escaped byte.
    EXPECT_NE(text.out.find("  back\\\\slash\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  bad\\xfe\n"), std::string::npos) << "the name on disk, escaped";
    // If a line break in a name came through raw, the rest of the name could start a line that
    // reads like the tool's own size line.
    EXPECT_EQ(text.out.find("\n  size    999999"), std::string::npos) << "a forged line";

    const ProgramResult j = cli({"scan", root, "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_TRUE(terminal_safe(j.out)) << j.out;
    // json::parse rejects strings that are not valid UTF-8, and two of these names hold such
    // bytes. The result must give back the bytes on disk, as the comparisons with root and the
    // names require.
    const json parsed = kestrova::testing::parse_json_bytes(j.out);
    EXPECT_EQ(parsed["root"], root);
    std::vector<std::string> names;
    for (const json& e : parsed["top"]) names.push_back(e["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{FORGED_LINE_NAME, TITLE_NAME, "back\\slash", "bad\xfe"}));

    // Error texts embed paths too, and usage errors the arguments.
    const ProgramResult missing = cli({"scan", t / TITLE_NAME});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "I/O error at " + t.path() + "/" + TITLE_SHOWN +
                               ": No such file or directory (os error 2)\n");
    // Sent raw, this sequence clears a terminal's screen; the error must show it as plain
    // characters.
    const ProgramResult usage = cli({"scan", root, "--top", "\x1b[2J"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--top needs a number, not \\x1b[2J\n"), std::string::npos)
        << usage.err;
    EXPECT_TRUE(terminal_safe(usage.err)) << usage.err;
}

TEST(ScanCli, TopListFoldsSmallEntriesIntoOtherAsTheChartDoes) {
    TempDir t;
    // Thirty equal files make each one a thirtieth of the total. Numbering from 100 keeps the
    // names the same length.
    for (int i = 0; i < 30; ++i) t.file("f" + std::to_string(100 + i), 1 << 20);
    const json j = scan_json(t.path());
    // Without --top the list stops at 10 entries.
    ASSERT_EQ(j["top"].size(), 10u);
    const ProgramResult all = cli({"scan", t.path(), "--json", "--top", "100"});
    const json top = json::parse(all.out)["top"];
    // The limit of 100 exceeds the number of files, so the folding alone shortens the list: 24
    // files are shown and the other 6, of 1 MiB each, become "Other" at 6291456 bytes.
    ASSERT_EQ(top.size(), 25u) << "24 shown entries and Other";
    EXPECT_EQ(top[24]["name"], "Other");
    EXPECT_EQ(top[24]["size"], 6 << 20);
    const ProgramResult human = cli({"scan", t.path(), "--top", "100"});
    EXPECT_NE(human.out.find("6.0 MB  Other"), std::string::npos) << human.out;
}

TEST(ScanCli, SaveWritesTheSavedScanFormat) {
    TempDir t;
    t.mkdir("a");
    t.file("a/x", 123);
    t.file("a/y", 4567);
    t.mkdir("b");
    const std::string out = t / "scan.bin";
    // The scanned folder is "a", while the saved file goes beside it. Writing it therefore does
    // not change the tree that is scanned again below for comparison.
    const ProgramResult r = cli({"scan", t / "a", "--save", out, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto saved = kestrova::models::scan_store::deserialize(bytes);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->root, t / "a");
    // Scans the unchanged folder again in this process, to have a tree to hold the one read back
    // from the file against.
    auto expected = kestrova::scanner::fs::scan_root_frac(t / "a", {});
    ASSERT_TRUE(expected.ok());
    EXPECT_TRUE(kestrova::testing::same_tree(saved->arena, expected.value()));
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));

    // The scan itself can succeed here; the target's parent folder does not exist, so the save is
    // what fails and sets status 1.
    const ProgramResult bad = cli({"scan", t / "a", "--save", t / "missing/scan.bin"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "kestrova-cli: could not write the scan to " + t / "missing/scan.bin" +
                           ": No such file or directory (os error 2)\n");
}

// Another user who can write to the folder plants a link where earlier versions put their
// temporary file; a save run as root must not write through it.
TEST(ScanCli, SaveDoesNotFollowALinkPlantedBesideTheFile) {
    TempDir t;
    t.mkdir("a");
    t.file("a/x", 123);
    t.mkdir("shared");
    const std::string victim = t.file("victim");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the tool starts.
    std::ofstream(victim) << "root-owned";
    // The link's name is the output name plus ".tmp". Opening that name for writing and following
    // the link would replace the victim's text.
    t.symlink(victim, "shared/scan.bin.tmp");
    const std::string out = t / "shared/scan.bin";

    const ProgramResult r = cli({"scan", t / "a", "--save", out, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "root-owned");
    // symlink_status describes the link itself. The planted entry must still be a link, neither
    // replaced by a file nor removed.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(out + ".tmp")));
    std::ifstream saved(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(kestrova::models::scan_store::deserialize(bytes).has_value());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t / "shared")) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before comparing. Exactly two names
    // also means that the save left no temporary file of its own behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"scan.bin", "scan.bin.tmp"}));
}

// Runs kestrova-cli so that it dies in the middle of writing any file past limit bytes: the
// kernel ends it with SIGXFSZ, which like kill -9 leaves it no handler and no unwinding.
// Returns the signal that ended it, or 0 when it was not ended by one.
int cli_killed_writing_past(const std::vector<std::string>& args, rlim_t limit) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const rlimit size{limit, limit}, no_core{0, 0};
        const int null = open("/dev/null", O_WRONLY);
        sigset_t none;
        sigemptyset(&none);
        if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0 ||
            null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            signal(SIGXFSZ, SIG_DFL) == SIG_ERR || sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
            _exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(KESTROVA_CLI_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(ScanCli, SaveKilledMidWriteLeavesNothingOnceRunAgain) {
    TempDir t;
    t.mkdir("a");
    t.file("a/x", 123);
    t.mkdir("out");
    const std::string out = t / "out/scan.bin";
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(t / "out")) {
            found.push_back(e.path().filename());
        }
        std::sort(found.begin(), found.end());
        return found;
    };

    ASSERT_EQ(cli_killed_writing_past({"scan", t / "a", "--save", out}, 16), SIGXFSZ);
    const std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left[0].starts_with(".scan.bin.tmp-")) << left[0];
    // Its time set back to an earlier run's: this test runs the next one at once.
    const timespec earlier[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "out/" + left[0]).c_str(), earlier, 0), 0);

    const ProgramResult r = cli({"scan", t / "a", "--save", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{"scan.bin"});
}

TEST(ScanCli, VolumesListsTheMountedVolumes) {
    const ProgramResult r = cli({"volumes", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    int roots = 0;
    for (const json& v : list) {
        for (const char* key : {"name", "mount_point", "fs_type", "kind", "total_bytes", "used_bytes",
                                "free_bytes", "available_bytes"}) {
            EXPECT_TRUE(v.contains(key)) << key;
        }
        // As df counts them: used is total less every free block, reserved ones included.
        const uint64_t total = v["total_bytes"], used = v["used_bytes"], free = v["free_bytes"],
                       available = v["available_bytes"];
        EXPECT_LE(available, free);
        EXPECT_EQ(used + free, total);
        roots += v["mount_point"] == "/";
    }
    EXPECT_EQ(roots, 1) << r.out;
    EXPECT_EQ(cli({"volumes", "--bogus"}).status, 2);
}

// CI runs as root, which reads everything: the permission tests run the command-line tool as
// an unprivileged user instead.
class Unprivileged : public ::testing::Test {
protected:
    // Root ignores permission bits, so a locked folder would be readable. When running as root the
    // tool is copied and run under another uid; otherwise the built binary runs as the current
    // user.
    void SetUp() override {
        if (geteuid() == 0) {
            // The build tree may not be reachable by another user: run a copy.
            binary_ = tools_ / "kestrova-cli";
            // A fatal failure in SetUp keeps the test body from running, so a failed copy is not
            // mistaken for a scan error.
            ASSERT_EQ(run_program({"cp", KESTROVA_CLI_PATH, binary_}).status, 0);
            uid_ = kNobody;
        } else {
            binary_ = KESTROVA_CLI_PATH;
        }
    }
    json scan_as_user(const std::string& path) {
        const ProgramResult r = cli({"scan", path, "--json"}, uid_, binary_);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    }
    // A member rather than a local of SetUp, so the copied binary still exists while the test body
    // runs.
    TempDir tools_;
    std::string binary_;
    int uid_ = -1;
};

TEST_F(Unprivileged, AFolderWithoutPermissionIsAnEmptyCountedFolder) {
    TempDir t;
    t.mkdir("open");
    t.file("open/x", 100);
    t.mkdir("locked", 0755);
    t.file("locked/secret", 5000);
    // Done after the file is created, because an ordinary user could no longer add a file to the
    // folder afterwards.
    chmod((t / "locked").c_str(), 0);
    const json j = scan_as_user(t.path());
    // Being unable to read a folder is reported in this count, not as a failure: scan_as_user
    // still expects status 0.
    EXPECT_EQ(j["unreadable_dirs"], 1);
    EXPECT_EQ(j["size"], 100);
    EXPECT_EQ(j["files"], 1);
    EXPECT_EQ(j["dirs"], 2) << "root and open; the locked folder counts 0";
    // One file, two readable folders and one unreadable folder. The 5000 bytes inside the locked
    // one appear in no total.
    EXPECT_EQ(j["nodes"], 4) << "root, open, open/x and the locked folder itself";

    // The same folder as the root: a tree of the root alone.
    const json root = scan_as_user(t / "locked");
    EXPECT_EQ(root["nodes"], 1);
    EXPECT_EQ(root["size"], 0);
    EXPECT_EQ(root["unreadable_dirs"], 1);
}

TEST(ScanCli, DoesNotCrossMountPoints) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir t;
    t.mkdir("mnt");
    t.file("outside", 10);
    // A private mount namespace keeps the tmpfs away from the rest of the machine.
    const ProgramResult r = run_program(
        {"unshare", "-m", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs none \"$1\" && truncate -s 1M \"$1/inside\" && exec \"$2\" scan \"$3\" --json",
         "sh", t / "mnt", KESTROVA_CLI_PATH, t.path()});
    // Creating the namespace can be refused even to root, for instance in a container. unshare
    // then names itself in its message and the test is skipped; other failures reach the assertion
    // below.
    if (r.status != 0 && r.err.find("unshare") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    // Entering the tmpfs would add the 1 MiB file and give 10 + 1048576 = 1048586.
    EXPECT_EQ(j["size"], 10);
    EXPECT_EQ(j["nodes"], 2) << "the mount point does not appear at all";
    EXPECT_EQ(j["dirs"], 1);
}

}  // namespace

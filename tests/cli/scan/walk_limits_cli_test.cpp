// kestrova-cli where a walk meets its limits: folders nested far deeper than any native stack
// would hold recursion for, and a process with hardly any descriptors to open folders with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;

constexpr int kLevels = 20000;

// The sanitizers' runtime opens files of its own in the program (its reports read
// /proc/self/maps): with hardly any descriptors to spare it fails before the walk does.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFewestDescriptors = 8;
#else
constexpr int kFewestDescriptors = 4;
#endif
constexpr off_t kBottomFile = 1234;

ProgramResult cli(const std::vector<std::string>& args, int max_fds = 0) {
    std::vector<std::string> argv{KESTROVA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, -1, max_fds);
}

// A chain of kLevels folders inside dir/top, with a file of kBottomFile bytes at the bottom.
void make_deep(const TempDir& dir, const std::string& top) {
    dir.mkdir(top);
    kestrova::testing::make_chain(dir / top, kLevels, "d", [](int fd, int level) {
        if (level == kLevels) kestrova::testing::file_at(fd, "f", kBottomFile);
    });
}

// A folder named like a package holding the chain is walked whole by every command: on Linux's
// own file systems it is an ordinary folder (a package, measured as one leaf, exists only on
// HFS+ and APFS, where the same walk measures it).
TEST(DeepTreeCli, ABundleHoldingAChainOfTwentyThousandFoldersIsMeasured) {
    TempDir dir;
    make_deep(dir, "b.app");
    dir.file("top", 10);
    const struct {
        std::vector<std::string> args;
        const char* expect;  // in standard output
    } cases[] = {
        {{"scan", dir.path()}, "b.app"},
        {{"scan", "--json", dir.path()}, "\"size\":1244,"},
        {{"scan", "--json", dir.path()}, "\"dirs\":20002,"},
        {{"caches", dir.path()}, ""},
        {{"dupes", dir.path()}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[1] : ""));
        const ProgramResult r = cli(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    }
}

// Deleting the chain measures it first (what it frees), then removes it.
TEST(DeepTreeCli, DeletingAChainOfTwentyThousandFoldersMeasuresAndRemovesIt) {
    TempDir dir;
    make_deep(dir, "chain");
    const ProgramResult r = cli({"delete", "--yes", dir / "chain"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("(1234 bytes)"), std::string::npos) << r.out;
    struct stat st {};
    EXPECT_NE(::lstat((dir / "chain").c_str(), &st), 0);
}

// Under a limit of descriptors a walk waits for those the pool's other threads give back; where
// none comes, the command fails with the system's text. Never a total (or a list of groups)
// that silently misses folders or files.
TEST(DescriptorLimitCli, AScanOrDuplicateSearchIsExactOrFailsWithTheError) {
    TempDir dir;
    // 8 x 8 x 6 folders of three files; every file has copies elsewhere.
    for (int a = 0; a < 8; ++a) {
        const std::string da = "a" + std::to_string(a);
        dir.mkdir(da);
        for (int b = 0; b < 8; ++b) {
            const std::string db = da + "/b" + std::to_string(b);
            dir.mkdir(db);
            for (int c = 0; c < 6; ++c) {
                const std::string dc = db + "/c" + std::to_string(c);
                dir.mkdir(dc);
                for (int f = 0; f < 3; ++f) dir.data_file(dc + "/f" + std::to_string(f), 100 + f);
            }
        }
    }
    const std::string text = "Too many open files (os error 24)";
    const std::vector<std::vector<std::string>> commands = {{"scan", "--json", dir.path()},
                                                            {"dupes", "--json", dir.path()}};
    // Each command's output with every descriptor it wants.
    std::vector<std::string> unlimited;
    for (const auto& args : commands) {
        const ProgramResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        unlimited.push_back(r.out);
    }
    // Only 1 descriptor to open at 4 (every listing needs two: a folder and its sub-folder);
    // several threads contending for a few at the others. Run side by side: a failure waits a
    // second for descriptors first.
    std::vector<int> limits;
    for (const int limit : {4, 6, 8, 16, 32}) {
        if (limit >= kFewestDescriptors) limits.push_back(limit);
    }
    struct Run {
        size_t command;
        int limit;
        std::future<ProgramResult> result;
    };
    std::vector<Run> runs;
    for (size_t k = 0; k < commands.size(); ++k) {
        for (const int limit : limits) {
            runs.push_back({k, limit, std::async(std::launch::async, [&, k, limit] { return cli(commands[k], limit); })});
        }
    }
    for (Run& run : runs) {
        SCOPED_TRACE(commands[run.command][0] + " at " + std::to_string(run.limit) + " descriptors");
        const ProgramResult r = run.result.get();
        if (run.limit == 4) {
            EXPECT_EQ(r.status, 1) << r.out;
        } else {
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        }
        if (r.status == 0) {
            EXPECT_EQ(r.err, "");
            if (commands[run.command][0] == "scan") {
                // The same totals; only the time taken differs.
                auto got = nlohmann::json::parse(r.out), want = nlohmann::json::parse(unlimited[run.command]);
                got.erase("elapsed_ms");
                want.erase("elapsed_ms");
                EXPECT_EQ(got, want);
            } else {
                EXPECT_EQ(r.out, unlimited[run.command]);
            }
        } else {
            EXPECT_NE(r.err.find("I/O error at " + dir.path()), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        }
    }
}

}  // namespace

// kestrova-cli under an address-space limit (`ulimit -v`, here prlimit --as): the commands
// work on a small folder, and a scan that cannot get the memory its tree needs fails with one
// line and exit status 1.
//
// AddressSanitizer's shadow memory alone is far larger than these limits, so in its build
// (KESTROVA_SANITIZE) the tests are skipped.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// kestrova-cli args with at most bytes of address space.
ProgramResult cli_within(const std::string& bytes, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"prlimit", "--as=" + bytes, KESTROVA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

constexpr const char* kOneGigabyte = "1000000000";

TEST(LimitsCli, CommandsOnASmallFolderWorkWithinOneGigabyte) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    TempDir t;
    t.data_file("a.bin", 3000);
    t.data_file("copy.bin", 3000);
    t.mkdir("sub");
    t.data_file("sub/c.txt", 10);
    t.mkdir("proj");
    t.data_file("proj/package.json", 2);
    t.mkdir("proj/node_modules");
    t.mkdir("proj/node_modules/x");
    t.data_file("proj/node_modules/x/i.js", 500);
    TempDir other;
    const std::string exported = other / "tree.json";
    ASSERT_EQ(run_program({KESTROVA_CLI_PATH, "scan", t.path(), "--export-ncdu", exported}).status, 0);
    const std::string doomed = other.mkdir("doomed");
    other.data_file("doomed/f", 1);

    const ProgramResult json = cli_within(kOneGigabyte, {"scan", t.path(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["size"], 6512);
    EXPECT_EQ(j["files"], 5);
    EXPECT_EQ(j["dirs"], 5);
    EXPECT_EQ(j["truncated"], false);

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {"scan", {"scan", t.path()}, "  size        6512 bytes"},
        {"dupes", {"dupes", t.path(), "--min-size", "1"}, t / "copy.bin"},
        {"caches", {"caches", t.path()}, t / "proj/node_modules"},
        {"import", {"scan", "--import", exported}, "  size        6512 bytes"},
        {"delete", {"delete", "--yes", doomed}, "removed  " + doomed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = cli_within(kOneGigabyte, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(doomed));
}

TEST(LimitsCli, AScanThatCannotGetItsMemoryFailsWithOneLine) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    // 30,000 names of 255 bytes: about 10 MiB as the walk logs them, more than the tables a
    // walk can reserve within 40 MB hold for names.
    TempDir t;
    const int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 30000; ++i) kestrova::testing::file_at(fd, std::string(245, 'n') + std::to_string(1000000000 + i));
    ::close(fd);
    const std::string line = "I/O error at " + t.path() + ": Cannot allocate memory (os error 12)\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"scan", {"scan", t.path()}},
        {"scan --json", {"scan", t.path(), "--json"}},
        {"dupes", {"dupes", t.path()}},
        {"caches", {"caches", t.path()}},
        // Through the scan run the window uses.
        {"watch", {"watch", t.path()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = cli_within("40000000", c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

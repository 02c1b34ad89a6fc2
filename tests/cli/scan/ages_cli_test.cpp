// kestrova-cli ages, and the times scan --json gives its top entries: a separate process over
// real folders whose times are set.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "core/models/scan_store.h"
#include "core/scanner/fs.h"
#include "support/temp_tree.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;
using nlohmann::json;

// kestrova-cli with args, in the time zone tz (a POSIX rule: no zone files needed).
ProgramResult cli(std::vector<std::string> args, const char* tz = "UTC0") {
    args.insert(args.begin(), KESTROVA_CLI_PATH);
    const std::string before = std::getenv("TZ") ? std::getenv("TZ") : "";
    const bool had = std::getenv("TZ") != nullptr;
    ::setenv("TZ", tz, 1);
    ProgramResult r = run_program(args);
    if (had) {
        ::setenv("TZ", before.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    return r;
}

void set_mtime(const std::string& path, int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr int64_t k2019 = 1560000000;     // 2019-06-08
constexpr int64_t kEndOf2023 = 1704065400;  // 2023-12-31 23:30 UTC: 2024 thirteen hours east
constexpr int64_t k2024 = 1720000000;     // 2024-07-03

// Two files of 2019 in a nested folder, one at the end of 2023, one of mid-2024; folders count
// nothing themselves, however new they are.
void make_tree(const TempDir& t) {
    t.mkdir("old");
    t.mkdir("old/deeper");
    set_mtime(t.data_file("old/a", 100), k2019);
    set_mtime(t.data_file("old/deeper/b", 20), k2019);
    set_mtime(t.data_file("eve", 3000), kEndOf2023);
    set_mtime(t.data_file("new", 5), k2024);
}

TEST(AgesCli, BytesAndFilesPerYearOfLastModificationInLocalTime) {
    TempDir t;
    make_tree(t);
    const struct {
        const char* tz;
        json years;
    } cases[] = {
        {"UTC0", json::parse(R"([{"year":2019,"bytes":120,"files":2},{"year":2023,"bytes":3000,"files":1},)"
                             R"({"year":2024,"bytes":5,"files":1}])")},
        {"EAST-13", json::parse(R"([{"year":2019,"bytes":120,"files":2},{"year":2024,"bytes":3005,"files":2}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        const ProgramResult r = cli({"ages", t.path(), "--json"}, c.tz);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["root"], t.path());
        EXPECT_EQ(j["size"], 3125);
        EXPECT_EQ(j["files"], 4);
        EXPECT_EQ(j["years"], c.years);
    }
    const ProgramResult text = cli({"ages", t.path()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, t.path() + "\n  2019            120 B  2 files\n  2023           2.9 KB  1 file\n"
                                   "  2024              5 B  1 file\n");
}

TEST(AgesCli, SizesOnDiskCountTheBlocks) {
    TempDir t;
    set_mtime(t.file("sparse", off_t{1} << 30), k2019);  // a gigabyte that takes no blocks
    set_mtime(t.data_file("data", 5000), k2019);
    const ProgramResult r = cli({"ages", t.path(), "--json", "--disk-usage"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j["years"].size(), 1u);
    EXPECT_EQ(j["basis"], "Size on disk");
    EXPECT_GE(j["years"][0]["bytes"].get<uint64_t>(), 5000u);
    EXPECT_LT(j["years"][0]["bytes"].get<uint64_t>(), uint64_t{1} << 20);
}

TEST(AgesCli, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"ages"}, "missing PATH"},
        {{"ages", ""}, "PATH is empty"},
        {{"ages", "/a", "/b"}, "only one PATH may be given"},
        {{"ages", "/", "--top", "3"}, "unknown option: --top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const ProgramResult r = cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: kestrova-cli ages PATH"), std::string::npos) << r.err;
    }
}

// Each top entry carries its time: a folder's is the newest inside it, "Other"'s the newest of
// what it folds (here "new" and "small"), a saved scan keeps them, and a tree without times
// says null.
TEST(ScanCli, TopEntriesCarryTheirTimes) {
    TempDir t;
    make_tree(t);
    t.mkdir("small");
    for (int i = 0; i < 30; ++i) set_mtime(t.data_file("small/f" + std::to_string(i), 1), 1500000000 + i);
    set_mtime(t / "small", 1400000000);
    set_mtime(t / "old", 1400000000);
    set_mtime(t / "old/deeper", 1400000000);
    set_mtime(t.path(), 1400000000);
    const ProgramResult r = cli({"scan", t.path(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    std::map<std::string, json> times;
    for (const json& e : j["top"]) times[e["name"]] = e["mtime"];
    EXPECT_EQ(times, (std::map<std::string, json>{
                         {"eve", kEndOf2023}, {"old", k2019}, {"Other", k2024}}))
        << r.out;

    const TempDir out;
    const ProgramResult saved = cli({"scan", t.path(), "--save", out / "s.bin"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const ProgramResult back = cli({"scan", "--import", out / "s.bin", "--json"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(json::parse(back.out)["top"], j["top"]);

    // An export without times: null.
    {
        std::ofstream(out / "plain.json") << R"([1,2,{},[{"name":"/r"},{"name":"f","asize":5}]])";
    }
    const ProgramResult plain = cli({"scan", "--import", out / "plain.json", "--json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(json::parse(plain.out)["top"], json::parse(R"([{"name":"f","size":5,"is_dir":false,"mtime":null}])"));
}

}  // namespace

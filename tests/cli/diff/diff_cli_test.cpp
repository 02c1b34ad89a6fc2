// kestrova-cli diff and history on a real folder that changed between two scans: a folder grew
// by 50 MB, one appeared, one went.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/history/history.h"
#include "core/scanner/fs.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace {

namespace history = kestrova::history;
using kestrova::models::size_basis::SizeBasis;
using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::ScopedEnv;
using kestrova::testing::TempDir;
using nlohmann::json;

constexpr uint64_t MiB = uint64_t{1} << 20;

ProgramResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), KESTROVA_CLI_PATH);
    return run_program(args);
}

// A file of size bytes whose blocks are allocated (so that sizes on disk see them too)
// without writing them.
void allocated_file(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// "kind path change" for each listed change.
std::vector<std::string> changes_of(const json& j) {
    std::vector<std::string> out;
    for (const json& c : j["changes"]) {
        out.push_back(c["kind"].get<std::string>() + " " + c["path"].get<std::string>() + " " +
                      std::to_string(c["change"].get<int64_t>()));
    }
    return out;
}

class DiffCli : public ::testing::Test {
  protected:
    DiffCli() {
        env.set("XDG_CONFIG_HOME", config.path());
        tree = dir.mkdir("t");
        dir.mkdir("t/grows");
        dir.mkdir("t/goes");
        dir.mkdir("t/stays");
        allocated_file(dir / "t/grows/big.bin", 1 * MiB);
        allocated_file(dir / "t/goes/x", 3 * MiB);
        allocated_file(dir / "t/stays/s", 2 * MiB);
        dir.file("t/small", 10);
    }
    // A scan of the folder recorded in the history, as the window records it.
    std::string record(uint64_t seconds, SizeBasis basis = SizeBasis::Apparent) {
        auto scan = kestrova::scanner::fs::scan_root_frac(tree, {}, {}, basis, {});
        EXPECT_TRUE(scan);
        auto file = history::record(scan.value(), tree, seconds, basis, {}, history::history_dir());
        EXPECT_TRUE(file) << file.error();
        return file ? file.value() : std::string();
    }
    void change_the_tree() {
        allocated_file(dir / "t/grows/big.bin", 51 * MiB);
        std::filesystem::remove_all(dir / "t/goes");
        dir.mkdir("t/appears");
        allocated_file(dir / "t/appears/y", 7 * MiB);
    }

    TempDir config;
    ScopedEnv env;
    TempDir dir;
    std::string tree;
};

TEST_F(DiffCli, ReportsExactlyWhatChangedBetweenTwoScansOfARealFolder) {
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::string first = record(now - 3600);
    ASSERT_EQ(cli({"scan", tree, "--save", dir / "old.scan", "--json"}).status, 0);
    ASSERT_EQ(cli({"scan", tree, "--disk-usage", "--save", dir / "old-du.scan", "--json"}).status, 0);
    ASSERT_EQ(cli({"scan", tree, "--export-ncdu", dir / "old.json", "--json"}).status, 0);
    change_the_tree();
    const std::string second = record(now);

    // The history holds both scans, newest first.
    const ProgramResult listed = cli({"history", tree, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json records = json::parse(listed.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["file"], second);
    EXPECT_EQ(records[0]["size"], 60 * MiB + 10);
    EXPECT_EQ(records[1]["file"], first);
    EXPECT_EQ(records[1]["size"], 6 * MiB + 10);
    EXPECT_EQ(records[1]["scanned_at"], now - 3600);

    const std::vector<std::string> expected = {
        "grown " + tree + "/grows/big.bin " + std::to_string(50 * MiB),
        "new " + tree + "/appears " + std::to_string(7 * MiB),
        "removed " + tree + "/goes " + std::to_string(-int64_t(3 * MiB)),
    };
    const struct {
        const char* why;
        std::vector<std::string> args;
    } cases[] = {
        {"two history files", {"diff", first, second, "--json"}},
        {"a saved scan and the folder now", {"diff", dir / "old.scan", tree, "--json"}},
        {"a saved scan and a fresh scan of its root", {"diff", dir / "old.scan", "--json"}},
        {"a history file and a fresh scan", {"diff", first, "--json"}},
        {"an ncdu export and a history file", {"diff", dir / "old.json", second, "--json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ProgramResult r = cli(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(changes_of(j), expected);
        EXPECT_EQ(j["change"], 54 * MiB);
        EXPECT_EQ(j["new_entries"], 1);
        EXPECT_EQ(j["removed_entries"], 1);
    }

    // A folder alone: its newest recorded scan against the folder now, which is the same.
    const ProgramResult same = cli({"diff", tree, "--json"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(json::parse(same.out)["change"], 0);
    EXPECT_TRUE(json::parse(same.out)["changes"].empty());

    // Sizes on disk: the same entries, the allocated blocks compared.
    const ProgramResult du = cli({"diff", dir / "old-du.scan", "--disk-usage", "--json"});
    ASSERT_EQ(du.status, 0) << du.err;
    const json dj = json::parse(du.out);
    ASSERT_EQ(dj["changes"].size(), 3u);
    EXPECT_EQ(dj["basis"], "Size on disk");
    EXPECT_EQ(dj["changes"][0]["path"], tree + "/grows/big.bin");
    EXPECT_GE(dj["changes"][0]["change"].get<int64_t>(), int64_t(50 * MiB));
    EXPECT_EQ(dj["changes"][1]["kind"], "new");
    EXPECT_EQ(dj["changes"][2]["kind"], "removed");

    // The text form says the same.
    const ProgramResult text = cli({"diff", first, second});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  change      +54.0 MB (56623104 bytes)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("      +50.0 MB  grown    " + tree + "/grows/big.bin\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("       +7.0 MB  new      " + tree + "/appears/\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("       -3.0 MB  removed  " + tree + "/goes/\n"), std::string::npos) << text.out;
}

TEST_F(DiffCli, UsageErrorsExitWith2AndUnreadableFilesWith1AndTheReason) {
    const std::string good = record(100);
    std::ofstream(dir / "junk") << "neither a scan nor an export";
    std::filesystem::copy_file(good, dir / "cut.khist");
    std::filesystem::resize_file(dir / "cut.khist", std::filesystem::file_size(good) - 8);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // found in standard error
    } cases[] = {
        {{"diff"}, 2, "missing OLD"},
        {{"diff", good, good, good}, 2, "at most OLD and NEW"},
        {{"diff", good, "--top", "x"}, 2, "--top needs a number"},
        {{"diff", good, "--frobnicate"}, 2, "unknown option: --frobnicate"},
        {{"history", "--frobnicate"}, 2, "unknown option: --frobnicate"},
        {{"diff", dir / "missing"}, 1, "could not read " + dir / "missing" + ": No such file or directory"},
        {{"diff", dir / "junk", tree}, 1, "could not read " + dir / "junk" + ": not a saved scan or ncdu export"},
        {{"diff", dir / "cut.khist", tree}, 1, "could not read " + dir / "cut.khist" + ": damaged: "},
        {{"diff", good, dir / "missing"}, 1, "could not read " + dir / "missing"},
        {{"diff", dir / "t/small"}, 1, "could not read " + dir / "t/small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
        const ProgramResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(DiffCli, HistorySkipsADamagedFileWithAMessage) {
    const std::string good = record(100);
    std::ofstream(std::filesystem::path(good).parent_path() / "junk.khist") << "garbage";
    const ProgramResult r = cli({"history", tree});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(good), std::string::npos) << r.out;
    // Every root: the damaged file is named on standard error, the good one listed.
    const ProgramResult all = cli({"history"});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.out.find(good), std::string::npos) << all.out;
    EXPECT_NE(all.err.find("skipped "), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("junk.khist: not a history file"), std::string::npos) << all.err;
}

}  // namespace

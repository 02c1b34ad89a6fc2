// kestrova-cli caches as a user runs it: a separate process, real folders, JSON and exit codes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/utils/format.h"
#include "support/temp_tree.h"
#include "support/terminal_output.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;
using nlohmann::json;

// Runs the caches command in a child process against temporary trees and checks exit status,
// standard output and standard error. A test builds its tree, passes arguments through caches(),
// and compares the text or the parsed JSON with values worked out from that tree. The fixture
// tests share one layout, made by the constructor before each test. One test hands a path from the
// JSON on to the delete command, so listing and deleting have to agree on the exact bytes of a
// name.
constexpr off_t MiB = 1024 * 1024;

ProgramResult caches(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTROVA_CLI_PATH, "caches"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// A project with a Rust target, nested node_modules and a target too small to count.
class CachesCli : public ::testing::Test {
  protected:
    CachesCli() {
        dir.mkdir("web");
        dir.mkdir("web/node_modules");
        dir.mkdir("web/node_modules/dep");
        dir.mkdir("web/node_modules/dep/node_modules");
        dir.file("web/node_modules/dep/node_modules/i.js", 3000);
        dir.mkdir("crate");
        dir.file("crate/Cargo.toml", 100);
        dir.mkdir("crate/target");
        dir.file("crate/target/lib.rlib", 12 * MiB);
        dir.mkdir("small");
        dir.file("small/Cargo.toml", 100);
        dir.mkdir("small/target");
        dir.file("small/target/lib.rlib", 10 * MiB - 1);
    }
    TempDir dir;
};

TEST_F(CachesCli, JsonListsTheCachesLargestFirst) {
    const ProgramResult r = caches({dir.path(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    // The / operator binds tighter than +, so the path is joined first and then spliced between
    // the raw strings. It goes in without JSON escaping, which holds while the temporary path has
    // no quote or backslash. Arrays compare element by element, so this fixes the order too:
    // 12582912 before 3000.
    const json want = json::parse(R"([
        {"name": "target", "path": ")" + dir / "crate/target" + R"(", "label": "Rust build artifacts",
         "ecosystem": "RS", "size": 12582912, "color": "#CE422B"},
        {"name": "node_modules", "path": ")" + dir / "web/node_modules" + R"(",
         "label": "Node.js packages", "ecosystem": "JS", "size": 3000, "color": "#D4A017"}
    ])");
    EXPECT_EQ(out, want);
}

TEST_F(CachesCli, DisabledTagsAreSkipped) {
    // The option is given twice, once on either side of the path, and both tags must count. With
    // RS and JS gone nothing is left to list, and the output must still be an empty array, because
    // parsing empty text would throw.
    const ProgramResult r = caches({"--disable", "RS", dir.path(), "--json", "--disable", "JS"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), json::array());
}

TEST_F(CachesCli, TextShowsTagLabelSizeAndPath) {
    const ProgramResult r = caches({dir.path(), "--disable", "JS"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string size = kestrova::utils::format::format_bytes(12 * MiB);
    // The whole output is compared, so a header or total line would fail here. The size is
    // right-aligned in ten columns: a text of 7 characters gets 3 spaces. The subtraction is
    // unsigned, so a size text longer than ten would wrap round instead of giving no padding.
    EXPECT_EQ(r.out, "RS   Rust build artifacts             " + std::string(10 - size.size(), ' ') +
                         size + "  " + dir / "crate/target" + "\n");
}

TEST(CachesCliNames, AreEscapedInTextAndExactInJson) {
    using namespace kestrova::testing;  // the hostile names
    TempDir dir;
    dir.mkdir(TITLE_NAME);
    dir.mkdir(TITLE_NAME + "/node_modules");
    dir.file(TITLE_NAME + "/node_modules/i.js", 10);

    const ProgramResult text = caches({dir.path()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(terminal_safe(text.out)) << text.out;
    // The two spaces before and the newline after tie the match to the path column at the end of a
    // line.
    EXPECT_NE(text.out.find("  " + dir / TITLE_SHOWN + "/node_modules\n"), std::string::npos)
        << text.out;

    const ProgramResult j = caches({dir.path(), "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // The raw JSON text must be fit for a terminal as well; the name's own bytes return only once
    // the text is parsed.
    EXPECT_TRUE(terminal_safe(j.out)) << j.out;
    const json out = json::parse(j.out);
    ASSERT_EQ(out.size(), 1u) << j.out;
    EXPECT_EQ(out[0]["path"], dir / TITLE_NAME + "/node_modules");
}

// A path under a name that is not UTF-8 comes out byte for byte (\udcXX in JSON, \xHH in
// text), and what the JSON gives back is a path delete takes.
TEST(CachesCliNames, ThatAreNotUtf8ComeBackByteForByte) {
    TempDir dir;
    dir.mkdir("proj\xff");
    dir.mkdir("proj\xff/node_modules");
    dir.file("proj\xff/node_modules/i.js", 10);
    dir.file("proj\xff/keep", 10);

    const ProgramResult text = caches({dir.path()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  " + dir / "proj\\xff/node_modules\n"), std::string::npos) << text.out;

    const ProgramResult j = caches({dir.path(), "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // Byte 0xff is written as 0xdc00 + 0xff = 0xdcff, a lone low surrogate. The plain JSON parser
    // refuses that, hence the byte-preserving helper on the next line.
    EXPECT_NE(j.out.find("proj\\udcff/node_modules"), std::string::npos) << j.out;
    const json out = kestrova::testing::parse_json_bytes(j.out);
    ASSERT_EQ(out.size(), 1u) << j.out;
    const std::string path = out[0]["path"];
    EXPECT_EQ(path, dir / "proj\xff/node_modules");

    const ProgramResult del = run_program({KESTROVA_CLI_PATH, "delete", "--yes", path});
    EXPECT_EQ(del.status, 0) << del.out << del.err;
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
    // The sibling file shows that delete took the cache folder and not the project around it.
    EXPECT_EQ(::lstat((dir / "proj\xff/keep").c_str(), &st), 0);
}

TEST_F(CachesCli, RelativePathIsTakenFromTheWorkingFolder) {
    // env -C changes the folder of the child alone, so the test process stays where it is. The
    // argument is relative and ends in a slash, yet the reported path must be absolute with a
    // single slash before target.
    const ProgramResult r =
        run_program({"env", "-C", dir.path(), KESTROVA_CLI_PATH, "caches", "crate/", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["path"], dir / "crate/target");
}

TEST_F(CachesCli, DiskUsageMeasuresTheCachesAsDuDoes) {
    // Written data, so that the folder is large on disk too; the fixture's files are sparse.
    {
        const std::string path = dir / "crate/target/lib.rlib";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string data(12 * MiB, 'r');
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        // Closing flushes what stdio still buffers, so the file is complete before another process
        // measures it.
        std::fclose(f);
    }
    const ProgramResult r = caches({dir.path(), "--disk-usage", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    for (const json& m : out) {
        SCOPED_TRACE(m["path"].get<std::string>());
        // With -s and -B1, du prints one total in bytes followed by a tab and the path; the number
        // parser stops at the tab.
        const ProgramResult du = run_program({"du", "-s", "-B1", m["path"].get<std::string>()});
        ASSERT_EQ(du.status, 0) << du.err;
        EXPECT_EQ(m["size"].get<uint64_t>(), std::strtoull(du.out.c_str(), nullptr, 10));
    }
    // Apparent sizes stay the default: the sparse node_modules file counts its length.
    const json apparent = json::parse(caches({dir.path(), "--json"}).out);
    ASSERT_EQ(apparent.size(), 2u);
    EXPECT_EQ(apparent[1]["size"], 3000);
    // Disk usage is counted in 512-byte blocks, and 3000 is not a multiple of 512, so the two
    // measures cannot agree by chance.
    EXPECT_NE(out[1]["size"], 3000);
}

TEST(CachesCliErrors, UsageAndScanErrors) {
    TempDir dir;
    const std::string file = dir.file("plain.txt", 3);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a piece of standard error
    };
    // Status 2 stands for arguments that are refused and 1 for a path that cannot be scanned. The
    // lower-case js shows that tags are case-sensitive, and the escape sequence must come back in
    // escaped form on standard error.
    const Case cases[] = {
        {{}, 2, "missing PATH"},
        {{"--json"}, 2, "missing PATH"},
        {{dir.path(), "--disable"}, 2, "--disable needs a tag"},
        {{dir.path(), "--disable", "js"}, 2, "unknown ecosystem tag: js"},
        {{dir.path(), "--disable", "\x1b[2J"}, 2, "unknown ecosystem tag: \\x1b[2J (known: "},
        {{dir.path(), "--top", "3"}, 2, "unknown option: --top"},
        {{dir.path(), dir.path()}, 2, "only one PATH"},
        {{""}, 2, "PATH is empty"},
        {{dir / "missing"}, 1, "I/O error at " + dir / "missing" + ": "},
        {{file}, 1, "Not a directory: " + file},
    };
    for (const Case& c : cases) {
        // An empty vector has no last element, so the case without arguments gets a label of its
        // own.
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
        const ProgramResult r = caches(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace

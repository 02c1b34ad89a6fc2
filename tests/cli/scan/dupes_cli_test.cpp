// kestrova-cli dupes as a user runs it: a separate process over real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "support/terminal_output.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;
using nlohmann::json;

// Runs the dupes command in a child process over files with chosen contents and modification
// times, then checks groups, order, totals and exit status in text and JSON. put() fixes the times
// because copies are expected newest first within a group, while groups are expected with the most
// reclaimable space first. hex128() computes the content hash apart from the command, so the
// reported hash is compared with an independent value.
ProgramResult dupes(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTROVA_CLI_PATH, "dupes"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

std::string put(const TempDir& t, const std::string& rel, const std::string& content, time_t mtime) {
    const std::string p = t / rel;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. The time has to be set after that, since a later write would move it again.
    std::ofstream(p, std::ios::binary) << content;
    // The first entry is the access time and the second the modification time; both get the same
    // whole second.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
}

// Formats the 128-bit XXH3 hash as the command prints it, high half first. Padding either half to
// 16 digits keeps leading zeros, without which a small half would shorten the text and shift the
// digits.
std::string hex128(const std::string& content) {
    const XXH128_hash_t h = XXH3_128bits(content.data(), content.size());
    // Two halves of 16 digits make 32 characters, plus one for the terminating null.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    return buf;
}

class DupesCli : public ::testing::Test {
  protected:
    DupesCli() {
        // 1048576 + 4096 = 1052672 bytes, just over the default minimum of 1 MiB, while the
        // 2000-byte files fall below it.
        big = std::string(1048576 + 4096, 'b');
        big[500000] = 'x';
        small = std::string(2000, 's');
        b_old = put(t, "b_old", big, 1'000'000);
        b_new = put(t, "b_new", big, 2'000'000);
        s1 = put(t, "s1", small, 1'000'000);
        s2 = put(t, "s2", small, 2'000'000);
        s3 = put(t, "s3", small, 3'000'000);
        // It has the bytes of the big pair and a newer time, so if it were let in it would show up
        // as a third path at the head of that group.
        put(t, ".hidden", big, 3'000'000);  // left out by the default filter
    }
    TempDir t;
    std::string big, small, b_old, b_new, s1, s2, s3;
};

TEST_F(DupesCli, JsonListsGroupsWithTheDefaultFilter) {
    ProgramResult r = dupes({t.path(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json groups = json::parse(r.out);
    ASSERT_EQ(groups.size(), 1u);  // the small files are under the default 1 MiB
    EXPECT_EQ(groups[0]["hash"], hex128(big));
    EXPECT_EQ(groups[0]["size"], big.size());
    EXPECT_EQ(groups[0]["paths"], json({b_new, b_old}));

    r = dupes({"--min-size", "1", "--json", t.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    groups = json::parse(r.out);
    ASSERT_EQ(groups.size(), 2u);
    // The big pair frees about 1 MiB, the three small copies 4000 bytes.
    EXPECT_EQ(groups[0]["size"], big.size());
    // The times of s1, s2 and s3 rise in that order, so newest first reverses the order in which
    // they were written.
    EXPECT_EQ(groups[1]["paths"], json({s3, s2, s1}));
    EXPECT_EQ(groups[1]["hash"], hex128(small));
}

TEST_F(DupesCli, TextShowsEachGroupAndATotal) {
    const ProgramResult r = dupes({t.path(), "--min-size", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t g1 = r.out.find("2 copies of");
    const size_t g2 = r.out.find("3 copies of");
    // Both positions are checked before they are compared: npos is the largest value, so a missing
    // second group would otherwise pass as coming later.
    ASSERT_NE(g1, std::string::npos) << r.out;
    ASSERT_NE(g2, std::string::npos) << r.out;
    EXPECT_LT(g1, g2);
    EXPECT_LT(r.out.find(b_new), r.out.find(b_old));
    EXPECT_LT(r.out.find(s3), r.out.find(s1));
    // One copy in a group stays, so the big pair frees 1052672 bytes and the three small files
    // free 2 * 2000, together 1056672.
    const uint64_t total = big.size() + 2 * small.size();
    EXPECT_NE(r.out.find("2 duplicate groups, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(" + std::to_string(total) + " bytes)"), std::string::npos) << r.out;
}

TEST(DupesCliNames, AreEscapedInTextAndExactInJson) {
    using namespace kestrova::testing;  // the hostile names
    TempDir t;
    const std::string forged = put(t, FORGED_LINE_NAME, "same", 2'000'000);
    const std::string title = put(t, TITLE_NAME, "same", 1'000'000);

    const ProgramResult text = dupes({t.path(), "--min-size", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(terminal_safe(text.out)) << text.out;
    EXPECT_NE(text.out.find("\n  " + t.path() + "/" + FORGED_LINE_SHOWN + "\n  " + t.path() + "/" +
                            TITLE_SHOWN + "\n"),
              std::string::npos)
        << text.out;
    // The leading newline limits the search to the start of a line. The same words inside an
    // escaped name do not match, as no real newline stands before them.
    EXPECT_EQ(text.out.find("\n  size    999999"), std::string::npos) << "a forged line";

    const ProgramResult j = dupes({t.path(), "--min-size", "1", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_TRUE(terminal_safe(j.out)) << j.out;
    const json groups = json::parse(j.out);
    ASSERT_EQ(groups.size(), 1u) << j.out;
    EXPECT_EQ(groups[0]["paths"], json({forged, title}));
}

TEST(DupesCliNames, ThatAreNotUtf8ComeBackByteForByte) {
    TempDir t;
    t.mkdir("proj\xff");
    // The slash ends the hex escape. A hex digit right after it would be read as part of the same
    // escape, so such a name would need a split literal.
    const std::string a = put(t, "proj\xff/a", "same", 2'000'000);
    const std::string b = put(t, "proj\xff/b", "same", 1'000'000);

    const ProgramResult text = dupes({t.path(), "--min-size", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\n  " + t.path() + "/proj\\xff/a\n  " + t.path() + "/proj\\xff/b\n"),
              std::string::npos)
        << text.out;

    const ProgramResult j = dupes({t.path(), "--min-size", "1", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json groups = kestrova::testing::parse_json_bytes(j.out);
    ASSERT_EQ(groups.size(), 1u) << j.out;
    EXPECT_EQ(groups[0]["paths"], json({a, b}));
}

// Names of one file (hard links) are one copy: listed with it, never reclaimable. a has two
// names and a copy b; l has two names and no copy.
TEST(DupesCliLinks, HardLinksAreOneCopy) {
    TempDir t;
    const std::string content(5000, 'a');
    const std::string a1 = put(t, "a1", content, 2'000'000);
    const std::string a2 = t / "a2";
    // A hard link shares the file's content and modification time, so a2 is as new as a1 and b
    // remains the older copy.
    ASSERT_EQ(link(a1.c_str(), a2.c_str()), 0);
    const std::string b = put(t, "b", content, 1'000'000);
    // The same length as the other files but different content, so size alone cannot keep it out
    // of their group. Its two names are one copy, which makes no group.
    const std::string l1 = put(t, "l1", std::string(5000, 'l'), 1'000'000);
    ASSERT_EQ(link(l1.c_str(), (t / "l2").c_str()), 0);

    ProgramResult r = dupes({t.path(), "--min-size", "1", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json groups = json::parse(r.out);
    ASSERT_EQ(groups.size(), 1u) << r.out;
    const json& g = groups[0];
    EXPECT_EQ(g["size"], content.size());
    // Two copies free (2 - 1) * 5000 = 5000 bytes. Counting the three names instead would give
    // 10000, which deleting a second name of the same file does not free.
    EXPECT_EQ(g["reclaimable"], content.size());
    // The newer file first, its two names in either order.
    ASSERT_EQ(g["copies"].size(), 2u) << r.out;
    std::vector<std::string> first = g["copies"][0];
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{a1, a2}));
    EXPECT_EQ(g["copies"][1], json({b}));
    // The flat list must follow the order the report itself chose for the two names, so the
    // expected value is built from its copies and not from a1 and a2.
    EXPECT_EQ(g["paths"], json({g["copies"][0][0], g["copies"][0][1], b}));

    r = dupes({t.path(), "--min-size", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("reclaimable: 2 copies of "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (5000 bytes), 3 names\n"), std::string::npos) << r.out;
    // Another name of a file follows the one above it, marked.
    const std::string second = g["copies"][0][1];
    EXPECT_NE(r.out.find("\n  = " + second + "\n  " + b + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 duplicate group, "), std::string::npos) << r.out;
    // The search starts at the total line, because the group's heading also holds the text (5000
    // bytes).
    EXPECT_NE(r.out.find("(5000 bytes)\n", r.out.find("1 duplicate group")), std::string::npos)
        << r.out;
}

TEST_F(DupesCli, ErrorsAndExitStatus) {
    // Wrong arguments give 2, and a path that is missing or is a file gives 1. The twenty-digit
    // size is larger than 18446744073709551615, the most 64 bits can hold, and must be refused
    // instead of wrapping to some smaller limit.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--min-size"}, 2},
        {{"--min-size", "-1", "/tmp"}, 2},
        {{"--min-size", "99999999999999999999", "/tmp"}, 2},
        {{"--bogus", "/tmp"}, 2},
        {{"/tmp", "/usr"}, 2},
        {{t / "missing"}, 1},
        {{t / "s1"}, 1},
    };
    for (const auto& c : cases) {
        std::string trace;
        // The arguments are joined because several cases end in the same path and could not be
        // told apart by it.
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const ProgramResult r = dupes(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace

// kestrova-cli delete as a user or a script runs it: a separate process on real folders,
// links, mounts and names that are not valid UTF-8.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "support/terminal_output.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::TempDir;

ProgramResult del(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTROVA_CLI_PATH, "delete"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

TEST(DeleteCli, LinksAreRemovedAsLinksAndWhatTheyPointAtSurvives) {
    TempDir dir;
    dir.mkdir("outside");
    dir.file("outside/precious", 10);
    // A queued folder holding a link to a folder outside it.
    dir.mkdir("proj");
    dir.file("proj/a.o", 100);
    dir.symlink(dir / "outside", "proj/shortcut");
    // A queued folder that was swapped for a link to another folder after it was queued.
    dir.mkdir("other");
    dir.file("other/keep", 20);
    dir.symlink(dir / "other", "cache");

    const ProgramResult r = del({"--yes", dir / "proj", dir / "cache"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(exists(dir / "proj"));
    EXPECT_FALSE(exists(dir / "cache"));
    EXPECT_TRUE(exists(dir / "outside/precious"));
    EXPECT_TRUE(exists(dir / "other/keep"));
    EXPECT_NE(r.out.find("removed  " + dir / "proj\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed  " + dir / "cache\n"), std::string::npos) << r.out;
}

// Run in folder, as a user types relative paths there.
ProgramResult del_in(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"env", "-C", folder, KESTROVA_CLI_PATH, "delete"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// A relative path means what the kernel makes of it in the working folder: "L/.." is the
// parent of L's target, not the working folder. Collapsing ".." as text would delete the
// wrong folder; like rm, the removal refuses ".." whatever precedes it.
TEST(DeleteCli, RelativePathsWithDotDotAreRefusedAndDeleteNothing) {
    TempDir dir;
    dir.mkdir("x");
    dir.mkdir("x/proj");
    dir.file("x/proj/work", 7);
    dir.file("x/victim", 5);
    dir.mkdir("elsewhere");
    dir.mkdir("elsewhere/inner");
    dir.file("elsewhere/victim", 3);
    dir.symlink(dir / "elsewhere/inner", "x/proj/L");
    dir.symlink(dir / "elsewhere/inner", "x/L");
    const struct {
        std::string folder, arg, shown;
    } cases[] = {
        {dir / "x/proj", "L/..", dir / "x/proj/L/.."},
        {dir / "x/proj", "..", dir / "x/proj/.."},
        {dir / "x/proj", "./L/../", dir / "x/proj/L/.."},
        {dir / "x", "L/../victim", dir / "x/L/../victim"},
        {dir / "x", "proj/..", dir / "x/proj/.."},
    };
    for (const auto& c : cases) {
        const ProgramResult r = del_in(c.folder, {"--yes", c.arg});
        EXPECT_EQ(r.status, 1) << c.arg << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("failed   " + c.shown + ": has a \"..\" component: " + c.shown + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("0 B reclaimed (0 bytes)"), std::string::npos) << r.out;
        for (const char* kept : {"x/proj/work", "x/victim", "elsewhere/victim", "elsewhere/inner",
                                 "x/proj/L", "x/L"}) {
            EXPECT_TRUE(exists(dir / kept)) << c.arg << " removed " << kept;
        }
    }
    // Without "..", a relative path names what it names.
    const ProgramResult r = del_in(dir / "x", {"--yes", "./proj/work", "victim"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("removed  " + dir / "x/proj/work\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("12 B reclaimed (12 bytes)"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir / "x/victim"));
}

// "L/" and "L/." reach the link itself, as the removal reads them: the link goes, its target
// stays, and a link frees nothing.
TEST(DeleteCli, ALinkNamedWithATrailingSlashIsRemovedAsALinkAndFreesNothing) {
    TempDir dir;
    dir.mkdir("target");
    dir.file("target/big", 100000);
    for (const char* suffix : {"/", "/.", "//./"}) {
        dir.symlink(dir / "target", "L");
        const ProgramResult r = del({"--yes", dir / "L" + std::string(suffix)});
        EXPECT_EQ(r.status, 0) << suffix << r.out << r.err;
        EXPECT_NE(r.out.find("0 B reclaimed (0 bytes)"), std::string::npos) << suffix << r.out;
        EXPECT_FALSE(exists(dir / "L"));
        EXPECT_TRUE(exists(dir / "target/big"));
    }
}

// A file queued with its folder frees its bytes once, whatever the order.
TEST(DeleteCli, AFileQueuedWithItsFolderIsCountedOnce) {
    for (const bool file_first : {true, false}) {
        TempDir dir;
        dir.mkdir("F");
        dir.file("F/x", 100000);
        dir.file("F/y", 3);
        const std::vector<std::string> both =
            file_first ? std::vector<std::string>{"--yes", dir / "F/x", dir / "F"}
                       : std::vector<std::string>{"--yes", dir / "F", dir / "F/x"};
        const ProgramResult r = del(both);
        EXPECT_NE(r.out.find("97.7 KB reclaimed (100003 bytes)"), std::string::npos) << r.out;
        EXPECT_FALSE(exists(dir / "F"));
    }
}

// Equal items are taken once, found by hashing: tens of thousands of paths take seconds, not
// the minute a comparison of each with all before it took.
TEST(DeleteCli, ManyPathsAreQueuedOnceEachAndRemoved) {
    TempDir dir;
    constexpr int kFiles = 40000;
    // Relative names, as a user in that folder passes them (and short enough for one exec).
    std::vector<std::string> args{"--yes"};
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        args.push_back(name);
    }
    // The same items again, written differently.
    for (const char* again : {"f0/", "./f1", "f2//."}) args.push_back(again);
    args.push_back(dir.path() + "//f3");
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = del_in(dir.path(), args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("39.1 KB reclaimed (40000 bytes)"), std::string::npos)
        << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kFiles + 1);
    // Generous: comparing each path with every one before it took 60 s here.
    EXPECT_LT(seconds, 20.0);
    EXPECT_FALSE(exists(dir / "f39999"));
}

TEST(DeleteCli, BatchWithAFailingItemRemovesTheRestAndSaysWhy) {
    // Run inside a private mount namespace, where a read-only bind mount makes one item
    // impossible to remove and a second mount sits inside a queued folder.
    if (geteuid() != 0 || run_program({"unshare", "-m", "--propagation", "private", "true"}).status != 0) {
        GTEST_SKIP() << "needs root and mount namespaces";
    }
    TempDir dir;
    dir.mkdir("a");
    dir.file("a/x", 4096);
    dir.mkdir("ro");
    dir.file("ro/locked", 10);
    dir.file("c", 1024);
    dir.mkdir("holder");
    dir.file("holder/before", 7);
    dir.mkdir("holder/mnt");
    dir.mkdir("elsewhere");
    dir.file("elsewhere/mounted-file", 5);
    const std::string script =
        "mount --bind '" + dir / "ro" + "' '" + dir / "ro" + "' && mount -o remount,bind,ro '" +
        dir / "ro" + "' && mount --bind '" + dir / "elsewhere" + "' '" + dir / "holder/mnt" +
        "' && exec '" KESTROVA_CLI_PATH "' delete --yes '" + dir / "a" + "' '" + dir / "ro/locked" +
        "' '" + dir / "c" + "' '" + dir / "holder" + "'";
    const ProgramResult r =
        run_program({"unshare", "-m", "--propagation", "private", "sh", "-c", script});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("removed  " + dir / "a\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed   " + dir / "ro/locked: Read-only file system (os error 30)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("removed  " + dir / "c\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed   " + dir / "holder: holds a mounted file system: " +
                         dir / "holder/mnt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("5.0 KB reclaimed (5120 bytes), 2 items couldn't be deleted"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(dir / "a"));
    EXPECT_FALSE(exists(dir / "c"));
    EXPECT_TRUE(exists(dir / "ro/locked"));
    // Before the mount point went, the mount's own contents stayed.
    EXPECT_FALSE(exists(dir / "holder/before"));
    EXPECT_TRUE(exists(dir / "elsewhere/mounted-file"));
}

TEST(DeleteCli, ANameThatIsNotUtf8IsNeverConfusedWithItsLossyTwin) {
    TempDir dir;
    const std::string raw = dir / "x\xff";
    const std::string lossy = dir / "x\xEF\xBF\xBD";
    dir.file("x\xff", 3);
    dir.file("x\xEF\xBF\xBD", 4);
    // The lossy name could stand for either file: refused, both stay.
    ProgramResult r = del({"--yes", lossy});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ambiguous name"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(raw));
    EXPECT_TRUE(exists(lossy));
    // Alone, each goes by its own bytes.
    ::unlink(lossy.c_str());
    r = del({"--yes", raw});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(exists(raw));
}

// An item whose path is longer than one system call takes is measured and removed whole.
TEST(DeleteCli, AnItemDeeperThanOnePathMayBeLongIsMeasuredAndRemoved) {
    TempDir dir;
    const std::string name(100, 'd');
    const std::string top = dir / name;
    const std::string bottom = kestrova::testing::make_chain(dir.path(), 60, name, [](int fd, int level) {
        if (level >= 50) kestrova::testing::file_at(fd, "f", 1000);
    });
    ASSERT_GT(bottom.size(), 5000u);
    dir.file("keep", 10);

    const ProgramResult r = del({"--yes", bottom.substr(0, top.size() + 101 * 45)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("(11000 bytes)"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(top));
    EXPECT_TRUE(exists(dir / "keep"));
    EXPECT_EQ(run_program({"find", top, "-type", "f"}).out, "") << "every file under the item went";
}

TEST(DeleteCli, NamesAreEscapedInItsReport) {
    using namespace kestrova::testing;  // the hostile names
    TempDir dir;
    dir.file(FORGED_LINE_NAME, 1);
    dir.mkdir(TITLE_NAME);
    dir.file("x\xff", 1);
    const ProgramResult r = del(
        {"--yes", dir / FORGED_LINE_NAME, dir / TITLE_NAME, dir / "x\xff", dir / "gone\x1b[2J"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(terminal_safe(r.out)) << r.out;
    EXPECT_NE(r.out.find("removed  " + dir / FORGED_LINE_SHOWN + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed  " + dir / TITLE_SHOWN + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed  " + dir / "x\\xff\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed   " + dir / "gone\\x1b[2J: No such file or directory"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(dir / FORGED_LINE_NAME));
    EXPECT_FALSE(exists(dir / "x\xff"));
}

TEST(DeleteCli, UsageErrorsDeleteNothing) {
    TempDir dir;
    const std::string f = dir.file("f", 1);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "missing PATH"},
        {{"--force", f}, "unknown option: --force"},
        {{""}, "PATH is empty"},
        // Not on a terminal (the test's standard input): a script must say --yes.
        {{f}, "pass --yes"},
    };
    for (const Case& c : cases) {
        if (c.args.size() == 1 && c.args[0] == f && isatty(STDIN_FILENO)) continue;
        const ProgramResult r = del(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(exists(f));
    }
}

}  // namespace

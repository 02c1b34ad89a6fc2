// kestrova-cli watch as a user runs it: a separate process whose output is read as it comes,
// changes made to its folder, then Ctrl-C.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.h"
#include "support/terminal_output.h"

namespace {

using kestrova::testing::TempDir;
using namespace std::chrono_literals;

// Generous: changes show up within about two seconds.
constexpr auto kBound = 10s;

// A running program whose standard output is collected while it runs.
class Running {
  public:
    // Forks, connects the child's standard output to a pipe and replaces the child with argv[0].
    // That must be a path, since execv does not search PATH. The constructor returns without
    // waiting for output, so callers use wait_for() to learn how far the program has come.
    explicit Running(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Descriptor 1 now refers to the pipe, so the two original descriptors can be closed.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            // Standard error is discarded, so output() holds nothing but standard output.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached if execv fails. _exit skips the exit handlers and buffered output that the
            // child inherited from the test process.
            _exit(127);
        }
        // While the parent held a write end, read() would not report end of output after the child
        // exits.
        close(out[1]);
        fd_ = out[0];
    }
    // Covers a test that returns early on a failed assertion: the child is killed and reaped.
    // After stop_with() has reaped it, pid_ is -1 and no signal is sent to a number the system may
    // have reused.
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    // Reads output until it contains text or bound passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (out_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return out_.find(text) != std::string::npos;
            out_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Sends sig and waits (bounded) for the exit: the exit status, or -1 for a death by
    // signal or no exit in time.
    int stop_with(int sig) {
        kill(pid_, sig);
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // WNOHANG returns at once, so a program that ignores the signal cannot hang the test.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Marks the child as reaped, so the destructor leaves it alone.
                pid_ = -1;
                // A program killed by the signal's default action gives -1, so a test expecting 0
                // requires it to handle the signal and exit normally.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // pid_ is still set here, and the destructor then kills the child.
        return -1;
    }

    // Holds what wait_for() has read so far; output still in the pipe is not included.
    const std::string& output() const { return out_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string out_;
};

TEST(WatchCli, PrintsCreatedAndRemovedFilesUntilInterrupted) {
    // Each signal gets its own folder and its own process.
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        TempDir t;
        t.file("old.txt", 1000);
        t.mkdir("sub");
        t.file("sub/keep.bin", 24);
        Running cli({KESTROVA_CLI_PATH, "watch", t.path()});

        // 1000 + 24 = 1024.
        ASSERT_TRUE(cli.wait_for("scanned " + t.path() + ": 1024 bytes")) << cli.output();
        // The changes start after this line has appeared, so they are seen as changes and not
        // taken in by the first scan.
        ASSERT_TRUE(cli.wait_for("watching " + t.path())) << cli.output();

        t.file("sub/fresh.txt", 321);
        EXPECT_TRUE(cli.wait_for("added   " + t.path() + "/sub/fresh.txt  321 bytes\n"))
            << cli.output();
        // 1024 + 321 = 1345.
        EXPECT_TRUE(cli.wait_for("size    1345 bytes")) << cli.output();

        std::filesystem::remove(t / "old.txt");
        EXPECT_TRUE(cli.wait_for("removed " + t.path() + "/old.txt\n")) << cli.output();
        // 1345 - 1000 = 345. The earlier "size    1345 bytes" does not match, because the 3 must
        // directly follow the spaces.
        EXPECT_TRUE(cli.wait_for("size    345 bytes")) << cli.output();

        EXPECT_EQ(cli.stop_with(sig), 0) << cli.output();
    }
}

TEST(WatchCli, NamesCannotForgeLinesOrDriveTheTerminal) {
    using namespace kestrova::testing;  // the hostile names
    TempDir t;
    const std::string root = t.mkdir(TITLE_NAME);
    const std::string root_shown = t.path() + "/" + TITLE_SHOWN;
    Running cli({KESTROVA_CLI_PATH, "watch", root});
    ASSERT_TRUE(cli.wait_for("scanned " + root_shown + ": 0 bytes")) << cli.output();
    ASSERT_TRUE(cli.wait_for("watching " + root_shown + " (")) << cli.output();

    // The root and the new file both have hostile names, so the expected line needs both in their
    // escaped form.
    t.file(TITLE_NAME + "/" + FORGED_LINE_NAME, 5);
    EXPECT_TRUE(cli.wait_for("added   " + root_shown + "/" + FORGED_LINE_SHOWN + "  5 bytes\n"))
        << cli.output();
    EXPECT_TRUE(cli.wait_for("size    5 bytes")) << cli.output();
    std::filesystem::remove(root + "/" + FORGED_LINE_NAME);
    EXPECT_TRUE(cli.wait_for("removed " + root_shown + "/" + FORGED_LINE_SHOWN + "\n"))
        << cli.output();
    EXPECT_TRUE(cli.wait_for("size    0 bytes")) << cli.output();
    EXPECT_EQ(cli.stop_with(SIGINT), 0) << cli.output();

    EXPECT_TRUE(terminal_safe(cli.output())) << cli.output();
    // Every line is one the tool wrote, none a name's second half.
    size_t start = 0;
    // Goes through the complete lines; text after the last line break is not examined.
    for (size_t end; (end = cli.output().find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = cli.output().substr(start, end - start);
        SCOPED_TRACE(line);
        bool known = false;
        // A raw line break in a name would make the rest of the name start a line, which would
        // then match none of these beginnings.
        for (const char* prefix : {"scanned ", "watching ", "added   ", "removed ", "changed ",
                                   "size    "}) {
            known = known || line.starts_with(prefix);
        }
        EXPECT_TRUE(known);
    }
}

// st_blocks counts units of 512 bytes whatever the file system's block size: 16 blocks are 8192
// bytes. A path that cannot be examined gives 0.
uint64_t allocated(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// Under --disk-usage files count their blocks and folders their listing's; a second name of a
// file makes the tree rescan, after which it counts the file once.
TEST(WatchCli, SizeOnDiskCountsBlocksAndRescansForHardLinks) {
    TempDir t;
    const std::string root = t.mkdir("root");
    t.data_file("root/a", 5000);
    t.file("root/sparse", 1 << 20);
    Running cli({KESTROVA_CLI_PATH, "watch", "--disk-usage", root});
    // The folder's own blocks count, and the sparse file is left out of the sum because it is
    // expected to have none.
    const uint64_t scanned = allocated(root) + allocated(root + "/a");
    ASSERT_TRUE(cli.wait_for("scanned " + root + ": " + std::to_string(scanned) + " bytes")) << cli.output();
    ASSERT_TRUE(cli.wait_for("watching " + root)) << cli.output();

    t.data_file("root/b", 10000);
    const uint64_t b = allocated(root + "/b");
    EXPECT_TRUE(cli.wait_for("added   " + root + "/b  " + std::to_string(b) + " bytes\n")) << cli.output();
    // Expects the folder's own blocks to stay the same with one more name in it.
    EXPECT_TRUE(cli.wait_for("size    " + std::to_string(scanned + b) + " bytes")) << cli.output();

    // "c" is a second name for the file "b", so the total stays at scanned + b instead of growing
    // by b again.
    std::filesystem::create_hard_link(root + "/b", root + "/c");
    // Both lines are matched as one text because the same size line was already printed above;
    // waiting for it alone would succeed at once.
    EXPECT_TRUE(cli.wait_for("rescanned " + root + "\nsize    " + std::to_string(scanned + b) + " bytes"))
        << cli.output();
    EXPECT_EQ(cli.stop_with(SIGINT), 0) << cli.output();
}

// Folders carry their size in and out, written files their new length, and a root that is
// deleted and made again is rescanned.
TEST(WatchCli, FoldersFilesAndTheRootItself) {
    TempDir t;
    const std::string root = t.mkdir("root");
    t.mkdir("root/dir");
    t.file("root/dir/a.bin", 500);
    t.file("root/log", 10);
    Running cli({KESTROVA_CLI_PATH, "watch", root});
    ASSERT_TRUE(cli.wait_for("scanned " + root + ": 510 bytes")) << cli.output();
    ASSERT_TRUE(cli.wait_for("watching " + root)) << cli.output();

    // A rename inside the root is reported as a removal and an addition, and the folder brings its
    // 500 bytes along.
    std::filesystem::rename(root + "/dir", root + "/moved");
    EXPECT_TRUE(cli.wait_for("removed " + root + "/dir/\n")) << cli.output();
    EXPECT_TRUE(cli.wait_for("added   " + root + "/moved/  500 bytes\n")) << cli.output();
    std::filesystem::resize_file(root + "/log", 30);
    EXPECT_TRUE(cli.wait_for("changed " + root + "/log  30 bytes\n")) << cli.output();
    // 500 in the moved folder plus 30 in the log.
    EXPECT_TRUE(cli.wait_for("size    530 bytes")) << cli.output();

    std::filesystem::remove_all(root);
    // Waiting here makes sure the deletion has been noticed before the folder is made again.
    EXPECT_TRUE(cli.wait_for("gone    " + root + ": ")) << cli.output();
    std::filesystem::create_directory(root);
    t.file("root/new.bin", 77);
    EXPECT_TRUE(cli.wait_for("back    " + root + ": rescanning\n")) << cli.output();
    EXPECT_TRUE(cli.wait_for("rescanned " + root + "\n")) << cli.output();
    EXPECT_TRUE(cli.wait_for("size    77 bytes")) << cli.output();
    // Watched again: later changes are followed.
    t.file("root/later.bin", 3);
    // 77 + 3 = 80.
    EXPECT_TRUE(cli.wait_for("size    80 bytes")) << cli.output();
    EXPECT_EQ(cli.stop_with(SIGINT), 0) << cli.output();
}

TEST(WatchCli, FailedScanAndUsageErrors) {
    TempDir t;
    const std::string missing = t / "missing";
    // run_program fits here because these commands are expected to end by themselves, without a
    // signal.
    const auto r = kestrova::testing::run_program({KESTROVA_CLI_PATH, "watch", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("I/O error at " + missing), std::string::npos) << r.err;

    // No folder, two folders, and an option that watch does not accept.
    const std::vector<std::vector<std::string>> usage_errors = {
        {KESTROVA_CLI_PATH, "watch"},
        {KESTROVA_CLI_PATH, "watch", t.path(), t.path()},
        {KESTROVA_CLI_PATH, "watch", "--json", t.path()},
    };
    for (const auto& argv : usage_errors) {
        SCOPED_TRACE(argv.size());
        EXPECT_EQ(kestrova::testing::run_program(argv).status, 2);
    }
}

// Folders at any depth: a chain of 20,000 folders made one level at a time inside the watched
// folder, with a file at its bottom, and then removed; and one inside a folder named like a
// package (an ordinary folder on Linux's file systems) from the start,
// whose bottom file changes. Each walk of the watcher once took time in the square of the depth.
TEST(WatchCli, ChainsOfTwentyThousandFoldersAreFollowed) {
    constexpr int kDepth = 20000;
    // A generous bound: on two cores the chain's events overflow the kernel's queue, and the
    // watcher rescans.
    constexpr auto kChainBound = 60s;
    TempDir t;
    t.mkdir("live");
    t.mkdir("live/b.app");
    const std::string bottom = kestrova::testing::make_chain(t / "live/b.app", kDepth, "d", [](int fd, int level) {
        if (level == kDepth) kestrova::testing::file_at(fd, "f", 10);
    });
    Running cli({KESTROVA_CLI_PATH, "watch", t / "live"});
    ASSERT_TRUE(cli.wait_for("scanned " + t / "live" + ": 10 bytes", kChainBound)) << cli.output();
    ASSERT_TRUE(cli.wait_for("watching ", kChainBound)) << cli.output();

    kestrova::testing::make_chain(t / "live", kDepth, "c", [](int fd, int level) {
        if (level == kDepth) kestrova::testing::file_at(fd, "f", 1234);
    });
    EXPECT_TRUE(cli.wait_for("size    1244 bytes", kChainBound)) << cli.output().substr(0, 2000);

    // The first chain follows when its bottom file grows.
    {
        const int dir = kestrova::testing::open_chain_bottom(t / "live/b.app", kDepth, "d");
        ASSERT_GE(dir, 0);
        kestrova::testing::file_at(dir, "f", 30);
        ::close(dir);
    }
    EXPECT_TRUE(cli.wait_for("size    1264 bytes", kChainBound)) << cli.output().substr(0, 2000);

    ASSERT_EQ(kestrova::testing::run_program({"rm", "-rf", t / "live/c"}).status, 0);
    EXPECT_TRUE(cli.wait_for("size    30 bytes", kChainBound)) << cli.output().substr(0, 2000);
    EXPECT_EQ(cli.stop_with(SIGINT), 0);
}

}  // namespace

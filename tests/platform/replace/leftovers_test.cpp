// Temporary files that a save killed before its rename leaves behind, and what the next save
// of the same target removes of them: only what is provably its own and abandoned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/replace.h"
#include "support/temp_tree.h"
#include "folder_files.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::TempDir;

constexpr uid_t kNobody = 65534;
// Long before any test process starts: the time of a file from an earlier run.
constexpr time_t kEarlierRun = 1'600'000'000;

// Dates the entry (a link itself, not what it points at) back to an earlier run.
void date_back(const std::string& path) {
    const timespec times[2] = {{kEarlierRun, 0}, {kEarlierRun, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A streamed save of target in a child process, held in the middle of its write: it has
// written first and waits for the parent, which kills it or lets it write rest and finish.
class WriterChild {
  public:
    WriterChild(const std::string& target, const std::string& first, const std::string& rest) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const auto failed = replace_file_streamed(target, [&](const PieceWriter& piece) {
                if (!piece(first) || ::write(ready[1], "w", 1) != 1) return false;
                char c;
                return ::read(go[0], &c, 1) == 1 && piece(rest);
            });
            ::_exit(failed ? 1 : 0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char c;
        writing_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    WriterChild(const WriterChild&) = delete;
    WriterChild& operator=(const WriterChild&) = delete;
    ~WriterChild() {
        if (pid_ > 0) kill();
        ::close(go_);
    }

    // Whether the child got as far as the middle of its write.
    bool writing() const { return writing_; }
    // As kill -9 does; true when the child died of it.
    bool kill() {
        ::kill(pid_, SIGKILL);
        const int status = reap();
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // Lets the save go on; true when it succeeded.
    bool finish() {
        if (::write(go_, "g", 1) != 1) return false;
        const int status = reap();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
    int go_ = -1;
    bool writing_ = false;
};

// The temporary name of a save: "." + the target's name (cut where the whole would be too
// long) + ".tmp-" + 16 lower-case hexadecimal digits.
bool is_temporary_of(const std::string& name, const std::string& target_name) {
    const std::string prefix = "." + target_name.substr(0, NAME_MAX - 22) + ".tmp-";
    return name.size() == prefix.size() + 16 && name.starts_with(prefix) &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

TEST(ReplaceLeftovers, TemporaryFileOfAKilledSaveIsRemovedByTheNextSave) {
    const struct {
        const char* what;
        std::string target;
        bool streamed;  // how the next save is made
    } cases[] = {
        {"next save whole", "scan.bin", false},
        {"next save streamed", "scan.bin", true},
        {"hidden target", ".settings.json", false},
        {"name cut to fit", std::string(250, 'n'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string target = t / c.target;
        write(target, "old");
        {
            WriterChild writer(target, "first piece", "rest");
            ASSERT_TRUE(writer.writing());
            ASSERT_TRUE(writer.kill());
        }
        const std::vector<std::string> left = names_in(t.path());
        ASSERT_EQ(left.size(), 2u);
        const std::string leftover = left[0] == c.target ? left[1] : left[0];
        EXPECT_TRUE(is_temporary_of(leftover, c.target)) << leftover;
        EXPECT_EQ(read(t / leftover), "first piece");
        EXPECT_EQ(read(target), "old");
        // It was written after this process started: the save that finds it runs later.
        date_back(t / leftover);

        const auto result = c.streamed
                                ? replace_file_streamed(
                                      target, [](const PieceWriter& piece) { return piece("new"); })
                                : replace_file(target, "new");

        EXPECT_EQ(result, std::nullopt);
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(names_in(t.path()), std::vector<std::string>{c.target});
    }
}

// Each folder also holds one real leftover of the target, which the save must remove: the
// entries left alone are left by the checks, not because nothing was cleaned.
TEST(ReplaceLeftovers, OnlyProvablyAbandonedTemporaryFilesOfTheTargetAreRemoved) {
    enum class Kind { File, OtherUsersFile, Link, SecondName, Folder, Fifo, LiveWriter, NewFile };
    const struct {
        const char* what;
        Kind kind;
        const char* name;  // none: the live writer's own
    } cases[] = {
        {"another user's file", Kind::OtherUsersFile, ".scan.bin.tmp-0123456789abcdef"},
        {"symbolic link", Kind::Link, ".scan.bin.tmp-0123456789abcdef"},
        {"second name of a file", Kind::SecondName, ".scan.bin.tmp-0123456789abcdef"},
        {"folder", Kind::Folder, ".scan.bin.tmp-0123456789abcdef"},
        {"FIFO", Kind::Fifo, ".scan.bin.tmp-0123456789abcdef"},
        {"being written by a live process", Kind::LiveWriter, nullptr},
        {"modified after this process started", Kind::NewFile, ".scan.bin.tmp-0123456789abcdef"},
        {"another target's", Kind::File, ".other.bin.tmp-0123456789abcdef"},
        {"a shorter target's", Kind::File, ".scan.tmp-0123456789abcdef"},
        {"15 digits", Kind::File, ".scan.bin.tmp-0123456789abcde"},
        {"17 digits", Kind::File, ".scan.bin.tmp-0123456789abcdef0"},
        {"upper-case digits", Kind::File, ".scan.bin.tmp-0123456789ABCDEF"},
        {"not a hexadecimal digit", Kind::File, ".scan.bin.tmp-0123456789abcdeg"},
        {"no leading dot", Kind::File, "scan.bin.tmp-0123456789abcdef"},
        {"other mark", Kind::File, ".scan.bin.tmp_0123456789abcdef"},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == Kind::OtherUsersFile && ::geteuid() != 0) {
            skipped.push_back(c.what);
            continue;
        }
        TempDir t;
        const std::string dir = t.mkdir("dir");
        t.mkdir("elsewhere");
        const std::string target = dir + "/scan.bin";
        write(target, "old");
        const std::string kept = t / "elsewhere/kept";
        write(kept, "kept content");
        date_back(kept);

        std::optional<WriterChild> writer;
        std::string name = c.name ? c.name : "";
        const std::string planted = dir + "/" + name;
        switch (c.kind) {
            case Kind::File:
            case Kind::NewFile:
            case Kind::OtherUsersFile:
                write(planted, "planted content");
                if (c.kind == Kind::OtherUsersFile) {
                    ASSERT_EQ(::chown(planted.c_str(), kNobody, kNobody), 0);
                }
                break;
            case Kind::Link:
                t.symlink(kept, "dir/" + name);
                break;
            case Kind::SecondName:
                ASSERT_EQ(::link(kept.c_str(), planted.c_str()), 0);
                break;
            case Kind::Folder:
                t.mkdir("dir/" + name);
                break;
            case Kind::Fifo:
                t.fifo("dir/" + name);
                break;
            case Kind::LiveWriter:
                writer.emplace(target, "first piece", " rest");
                ASSERT_TRUE(writer->writing());
                for (const std::string& n : names_in(dir)) {
                    if (n != "scan.bin") name = n;
                }
                ASSERT_TRUE(is_temporary_of(name, "scan.bin")) << name;
                break;
        }
        const std::string entry = dir + "/" + name;
        if (c.kind != Kind::NewFile) date_back(entry);
        const struct stat before = lstat_of(entry);
        // Made after the live writer's start, whose own save would have removed it.
        const std::string real_leftover = dir + "/.scan.bin.tmp-fedcba9876543210";
        write(real_leftover, "left over");
        date_back(real_leftover);

        EXPECT_EQ(replace_file(target, "new"), std::nullopt);

        EXPECT_EQ(read(target), "new");
        std::vector<std::string> expected{"scan.bin", name};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir), expected) << "the real leftover is gone, the entry stays";
        const struct stat after = lstat_of(entry);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        if (c.kind == Kind::File || c.kind == Kind::NewFile || c.kind == Kind::OtherUsersFile) {
            EXPECT_EQ(read(entry), "planted content");
        }
        EXPECT_EQ(read(kept), "kept content");
        if (writer) {
            EXPECT_TRUE(writer->finish()) << "the live save completes undisturbed";
            EXPECT_EQ(read(target), "first piece rest");
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"scan.bin"});
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "needs root to own files as another user: " << skipped[0];
}

}  // namespace
}  // namespace kestrova::platform

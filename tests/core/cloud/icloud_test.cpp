// The iCloud Drive listing over real folders under a temporary home folder.
#include "core/cloud/providers/icloud.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_tree.h"

namespace kestrova::cloud::providers::icloud {
namespace {

using accounts::CloudAccount;
using accounts::CloudProvider;

const CloudAccount ACCOUNT{CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt, std::nullopt};

// Sets HOME for one test and puts the old value back.
class HomeGuard {
  public:
    explicit HomeGuard(const char* value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) {
            setenv("HOME", value, 1);
        } else {
            unsetenv("HOME");
        }
    }
    ~HomeGuard() {
        if (old_) {
            setenv("HOME", old_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

  private:
    std::optional<std::string> old_;
};

// One line per item: id, parent, name, size, kind; sorted, since a listing has no order.
std::string describe(const std::vector<CloudItem>& items, const std::string& drive) {
    std::vector<std::string> lines;
    for (const CloudItem& i : items) {
        auto rel = [&](const std::string& s) { return s.rfind(drive, 0) == 0 ? "~" + s.substr(drive.size()) : s; };
        EXPECT_EQ(i.remote_ref, i.id == ICLOUD_ROOT_ID ? "" : i.id);
        EXPECT_FALSE(i.content_hash);
        lines.push_back(rel(i.id) + " <" + (i.parent_id ? rel(*i.parent_id) : "none") + "> " + i.name + " " +
                        std::to_string(i.size) + (i.is_dir ? " dir" : ""));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Runs the listing in a child process, as an unprivileged user when this one is root (root
// reads every folder), and returns describe() of its answer or "error: <text>".
std::string list_in_child(const std::string& home, const std::string& drive) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("HOME", home.c_str(), 1);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        auto r = fetch_all_items(ACCOUNT, nullptr);
        const std::string text = r.ok() ? describe(r.value(), drive) : "error: " + r.error();
        const bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 4);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
    return out;
}

TEST(ICloudListing, ListsFilesAndFoldersButNoHiddenEntriesLinksOrSpecialFiles) {
    testing::TempDir home;
    home.mkdir("CloudStorage");
    const std::string drive = home.mkdir("CloudStorage/iCloudDrive");
    home.file("CloudStorage/iCloudDrive/a.txt", 5);
    home.file("CloudStorage/iCloudDrive/.hidden", 7);
    home.file("CloudStorage/iCloudDrive/.b.txt.icloud", 9);  // a file not downloaded yet
    home.mkdir("CloudStorage/iCloudDrive/.trash");
    home.file("CloudStorage/iCloudDrive/.trash/old", 1);
    home.mkdir("CloudStorage/iCloudDrive/docs");
    home.file("CloudStorage/iCloudDrive/docs/inner.bin", 100);
    home.mkdir("CloudStorage/iCloudDrive/docs/empty");
    home.symlink("a.txt", "CloudStorage/iCloudDrive/ln");
    home.symlink(drive + "/docs", "CloudStorage/iCloudDrive/dl");
    home.symlink("/nowhere", "CloudStorage/iCloudDrive/dangling");
    home.fifo("CloudStorage/iCloudDrive/pipe");
    home.file("CloudStorage/iCloudDrive/bad\xff.txt", 3);
    home.mkdir("CloudStorage/iCloudDrive/locked", 0000);
    // Only root can still put something into it; the listing itself runs unprivileged.
    if (geteuid() == 0) home.file("CloudStorage/iCloudDrive/locked/secret.txt", 4);

    const std::string want =
        "icloud_root <none> iCloud Drive 0 dir\n"
        "~/a.txt <icloud_root> a.txt 5\n"
        "~/bad\xff.txt <icloud_root> bad\xef\xbf\xbd.txt 3\n"  // the name lossy, the path as on disk
        "~/docs <icloud_root> docs 0 dir\n"
        "~/docs/empty <~/docs> empty 0 dir\n"
        "~/docs/inner.bin <~/docs> inner.bin 100\n"
        "~/locked <icloud_root> locked 0 dir\n";  // unreadable: listed, contributes nothing
    EXPECT_EQ(list_in_child(home.path(), drive), want);
}

TEST(ICloudListing, ReportsARunningCountAfterEachItem) {
    testing::TempDir home;
    home.mkdir("CloudStorage");
    home.mkdir("CloudStorage/iCloudDrive");
    home.mkdir("CloudStorage/iCloudDrive/d");
    home.file("CloudStorage/iCloudDrive/d/x", 1);
    home.file("CloudStorage/iCloudDrive/y", 2);
    HomeGuard guard(home.path().c_str());
    std::vector<uint64_t> seen;
    auto r = fetch_all_items(ACCOUNT, [&](uint64_t n) { seen.push_back(n); });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().front().id, ICLOUD_ROOT_ID);
    EXPECT_EQ(seen, (std::vector<uint64_t>{2, 3, 4}));
}

// Deeper than one system call takes a path: the walk keeps its own stack and opens folders
// a part at a time.
TEST(ICloudListing, WalksFoldersOfAnyDepth) {
    testing::TempDir home;
    home.mkdir("CloudStorage");
    const std::string drive = home.mkdir("CloudStorage/iCloudDrive");
    constexpr int DEPTH = 3000;
    const std::string bottom = testing::make_chain(drive, DEPTH, "d", [](int fd, int level) {
        if (level == DEPTH) testing::file_at(fd, "leaf", 11);
    });
    ASSERT_GT(bottom.size(), 4096u);
    HomeGuard guard(home.path().c_str());
    auto r = fetch_all_items(ACCOUNT, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 1u + DEPTH + 1u);
    const auto leaf = std::find_if(r.value().begin(), r.value().end(), [](const CloudItem& i) { return !i.is_dir; });
    ASSERT_NE(leaf, r.value().end());
    EXPECT_EQ(leaf->id, bottom + "/leaf");
    EXPECT_EQ(leaf->parent_id, bottom);
    EXPECT_EQ(leaf->size, 11u);
}

TEST(ICloudListing, AMissingDriveFolderFailsWithWhereToPutIt) {
    testing::TempDir bare;        // no CloudStorage at all
    testing::TempDir file_there;  // iCloudDrive is a file
    file_there.mkdir("CloudStorage");
    file_there.file("CloudStorage/iCloudDrive", 1);
    testing::TempDir linked;  // iCloudDrive is a link to a folder elsewhere: followed
    linked.mkdir("CloudStorage");
    linked.mkdir("real");
    linked.file("real/f", 2);
    linked.symlink(linked / "real", "CloudStorage/iCloudDrive");

    const struct {
        const char* name;
        const char* home;
        bool found;
    } cases[] = {
        {"HOME unset", nullptr, false},
        {"HOME empty", "", false},
        {"no folder", bare.path().c_str(), false},
        {"a file", file_there.path().c_str(), false},
        {"a link to a folder", linked.path().c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeGuard guard(c.home);
        auto r = fetch_all_items(ACCOUNT, nullptr);
        if (!c.found) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "iCloud Drive not found. Sync or mount it at ~/CloudStorage/iCloudDrive.");
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r.value().size(), 2u);
        EXPECT_EQ(r.value()[1].id, linked.path() + "/CloudStorage/iCloudDrive/f");
    }
}

}  // namespace
}  // namespace kestrova::cloud::providers::icloud

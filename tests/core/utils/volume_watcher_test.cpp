#include "core/utils/volume_watcher.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/temp_tree.h"

namespace kestrova::utils::volume_watcher {
namespace {

using namespace std::chrono_literals;
using platform::MountWait;

// Bound on waiting for the watcher thread; only reached when something is broken.
constexpr auto kPatience = 30s;

// Plays a script of wait outcomes fed by the test; says when the watcher let it go.
class ScriptedEvents final : public platform::MountEvents {
  public:
    ScriptedEvents(std::shared_ptr<Channel<MountWait>> script,
                   std::shared_ptr<Channel<bool>> released)
        : script_(std::move(script)), released_(std::move(released)) {}
    ~ScriptedEvents() override { released_->send(true); }
    MountWait wait() override { return script_->recv().value_or(MountWait::Failed); }

  private:
    std::shared_ptr<Channel<MountWait>> script_;
    std::shared_ptr<Channel<bool>> released_;
};

TEST(VolumeWatcher, EachChangeSignalsOnceAndTheRefreshTakesOnePerTick) {
    auto script = std::make_shared<Channel<MountWait>>();
    auto released = std::make_shared<Channel<bool>>();
    WatcherOptions options;
    options.open_events = [script, released] {
        return std::make_unique<ScriptedEvents>(script, released);
    };
    options.settle = 0ms;
    const auto signals = start_volume_watcher(options);

    for (MountWait w : {MountWait::Again, MountWait::Changed, MountWait::Again, MountWait::Changed,
                        MountWait::Changed, MountWait::Failed}) {
        script->send(w);
    }
    // A broken source ends the thread (rather than spinning on it); by then every signal
    // it was going to send is queued.
    ASSERT_TRUE(released->recv_for(kPatience)) << "the watcher did not stop on a failure";
    EXPECT_EQ(signals->size(), 3u);
    EXPECT_TRUE(drain_refresh_signal(*signals));
    EXPECT_TRUE(drain_refresh_signal(*signals));
    EXPECT_TRUE(drain_refresh_signal(*signals));
    EXPECT_FALSE(drain_refresh_signal(*signals));
}

TEST(VolumeWatcher, SignalsAreDroppedOnceTheReceiverIsGone) {
    auto script = std::make_shared<Channel<MountWait>>();
    auto released = std::make_shared<Channel<bool>>();
    WatcherOptions options;
    options.open_events = [script, released] {
        return std::make_unique<ScriptedEvents>(script, released);
    };
    options.settle = 0ms;
    std::weak_ptr<RefreshChannel> weak = start_volume_watcher(options);
    EXPECT_TRUE(weak.expired());  // the thread does not keep the channel alive
    script->send(MountWait::Changed);
    script->send(MountWait::Failed);
    EXPECT_TRUE(released->recv_for(kPatience));
}

// Reports a child's failure to the parent through a pipe, then ends the child.
[[noreturn]] void child_exit(int fd, int code, const std::string& message) {
    if (!message.empty()) (void)!::write(fd, message.data(), message.size());
    ::_exit(code);
}

constexpr int kSkip = 77;

// Mounts a tmpfs inside a private mount namespace (nothing reaches the machine's own mount
// table) and expects the real kernel monitor to signal a refresh for the mount and again
// for the unmount. Runs in a child process: unsharing the mount namespace is for a
// single-threaded process.
TEST(VolumeWatcher, SignalsAfterARealMountAndUnmount) {
    kestrova::testing::TempDir dir;
    const std::string target = dir.mkdir("mnt");
    int pipe_fd[2];
    ASSERT_EQ(::pipe(pipe_fd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fd[0]);
        const int out = pipe_fd[1];
        if (::unshare(CLONE_NEWNS) != 0) {
            child_exit(out, kSkip, std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno));
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            child_exit(out, kSkip, std::string("private propagation: ") + std::strerror(errno));
        }
        auto ready = std::make_shared<Channel<bool>>();
        WatcherOptions options;
        options.open_events = [ready] {
            auto events = platform::open_mount_monitor();
            ready->send(events != nullptr);
            return events;
        };
        const auto signals = start_volume_watcher(options);
        const std::optional<bool> opened = ready->recv_for(kPatience);
        if (!opened || !*opened) child_exit(out, 1, "the mount monitor did not open");

        if (::mount("kestrova-test", target.c_str(), "tmpfs", 0, "size=1m") != 0) {
            child_exit(out, kSkip, std::string("mount tmpfs: ") + std::strerror(errno));
        }
        if (!signals->recv_for(kPatience)) child_exit(out, 1, "no refresh after the mount");
        // The table a refresh reads already holds the new mount.
        const auto table = platform::read_mount_table(platform::kMountTable);
        if (!table || std::none_of(table->begin(), table->end(), [&](const auto& r) {
                return r.mount_point == target && r.source == "kestrova-test";
            })) {
            child_exit(out, 1, "the new mount is missing from the mount table");
        }
        if (::umount(target.c_str()) != 0) {
            child_exit(out, 1, std::string("umount: ") + std::strerror(errno));
        }
        if (!signals->recv_for(kPatience)) child_exit(out, 1, "no refresh after the unmount");
        child_exit(out, 0, "");
    }
    ::close(pipe_fd[1]);
    std::string message;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipe_fd[0], buf, sizeof buf)) > 0) message.append(buf, n);
    ::close(pipe_fd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "cannot mount privately here: " << message;
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
}

}  // namespace
}  // namespace kestrova::utils::volume_watcher

// Tests that need mounts (bind mounts, a small tmpfs, a read-only remount) make them in a
// forked child with its own private mount namespace, so nothing outside the test sees them.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrova::testing {

// Runs body in a child process inside a new private mount namespace, after mount_setup made
// the mounts it needs there (false: it could not). Returns the text body returned, or none
// when the namespace or a mount cannot be made here (an unprivileged run: the caller skips).
inline std::optional<std::string> in_private_mounts(const std::function<bool()>& mount_setup,
                                                    const std::function<std::string()>& body) {
    constexpr int kNoNamespace = 77;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount_setup()) {
            ::_exit(kNoNamespace);
        }
        const std::string text = body();
        const bool written =
            ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
    return text;
}

}  // namespace kestrova::testing

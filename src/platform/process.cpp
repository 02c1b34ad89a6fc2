/*
 * Starts a child process with its output and error streams on pipes, reads both, and collects its
 * exit status. The spawn function hands the two read ends and the process id to a Child, whose
 * poll-based reads deliver output to the caller and keep the tail of the error text. An unset
 * status means the child has not been reaped, and signalling and waiting depend on that. Read the
 * output before waiting, because collecting the exit status closes the pipes.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace kestrova::platform::process {

namespace {

// Setting the descriptor to -1 makes a second call harmless and keeps a number the system has
// since reused from being closed.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Follows the shell convention: a child ended by SIGTERM (15) gives 128 + 15 = 143. A status that
// is neither exit nor signal gives 255.
int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

}  // namespace

Child::~Child() {
    if (!status_) {
        terminate();
        close_fds();
        // A child that ignores SIGTERM gets a second, then SIGKILL: a destructor never hangs.
        int status = 0;
        // 100 rounds of 10 ms make up the second of grace. The loop also ends when waitpid fails
        // for a reason other than an interruption, as there is then no child to wait for.
        for (int i = 0; i < 100; ++i) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close_fds();
}

void Child::close_fds() {
    close_fd(out_);
    close_fd(err_);
}

// Takes everything the error pipe holds now. The read end is non-blocking, so EAGAIN ends the loop
// once it is empty; end of file or another error closes it, which also drops it from later polls.
void Child::read_err() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            close_fd(err_);
            return;
        }
        err_tail_.append(buf, static_cast<size_t>(n));
        // Only the newest ERR_LIMIT bytes stay: with 100 bytes too many, the first 100 are erased.
        if (err_tail_.size() > ERR_LIMIT) err_tail_.erase(0, err_tail_.size() - ERR_LIMIT);
    }
}

Child::ReadResult Child::read_out(char* buf, size_t size, int timeout_ms) {
    if (out_done_ || out_ < 0) return {Got::End};
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const nfds_t count = err_ >= 0 ? 2 : 1;
    const int r = ::poll(fds, count, timeout_ms);
    if (r < 0) {
        if (errno == EINTR) return {Got::Idle};
        return {Got::Failed, 0, errno};
    }
    // The error pipe is emptied first, since a child blocked on a full one would never get to
    // write more output. If it alone was ready the result is Idle, possibly well before the
    // timeout.
    if (count == 2 && fds[1].revents != 0) read_err();
    if (fds[0].revents == 0) return {Got::Idle};
    for (;;) {
        const ssize_t n = ::read(out_, buf, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return {Got::Idle};
        if (n < 0) return {Got::Failed, 0, errno};
        // Zero bytes mean that no write end is open any more. The flag makes later calls return
        // End without polling.
        if (n == 0) {
            out_done_ = true;
            return {Got::End};
        }
        return {Got::Data, static_cast<size_t>(n)};
    }
}

void Child::drain_err(int timeout_ms) {
    // A fixed deadline keeps a child that writes steadily from extending the wait with each chunk.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd fd{err_, POLLIN, 0};
        const int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        read_err();
    }
}

void Child::terminate() {
    // Once reaped, the process id may belong to an unrelated process, so no signal is sent after
    // the status is known.
    if (!status_) ::kill(pid_, SIGTERM);
}

int Child::wait() {
    if (status_) return *status_;
    // Closing the read ends first keeps a child from blocking forever on a full pipe: its next
    // write fails or raises SIGPIPE, and the wait can finish.
    close_fds();
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    status_ = r == pid_ ? decode(status) : 255;
    return *status_;
}

bool Child::exits_within(int timeout_ms) {
    if (status_) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The child is checked before the clock, so a timeout of 0 still tests once. Success stores
    // the status, and a later wait() returns it without another waitpid.
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            close_fds();
            status_ = decode(status);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            status_ = 255;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Spawned spawn(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env) {
    if (argv.empty()) return {nullptr, EINVAL};
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of other programs started meanwhile. The copies made
    // by dup2 on 1 and 2 lack the flag and stay open in this child.
    if (::pipe2(out, O_CLOEXEC) != 0) return {nullptr, errno};
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return {nullptr, e};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with default signal handling whatever this process ignores (SIGPIPE).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    // The pointers refer to the caller's strings, which must stay unchanged until posix_spawnp
    // returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // No env means the child inherits this process's environment; an empty list gives it an empty
    // one.
    if (env) {
        for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawnp returns the error number itself and leaves errno out of it. The write ends are
    // already closed here, without which reading would never reach the end of the output.
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return {nullptr, rc};
    }
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
    return {std::make_unique<Child>(pid, out[0], err[0]), 0};
}

bool find_program(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    for (;;) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty PATH element means the current folder: "/usr/bin::/bin" is searched as
        // "/usr/bin", "." and "/bin".
        if (dir.empty()) dir = ".";
        const std::string file = dir + "/" + name;
        struct stat st {};
        // Folders can pass the X_OK test too, hence the check for a regular file.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace kestrova::platform::process

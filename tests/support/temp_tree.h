// Real temporary folders for file-system tests, and running programs without a shell.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kestrova::testing {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH) with the given arguments; as_uid >= 0 runs it under that
// user and group id (the caller must be root). max_fds > 0 starts it with only its standard
// descriptors open and a limit of max_fds descriptors (RLIMIT_NOFILE), so that it has
// exactly max_fds - 3 to open.
inline ProgramResult run_program(const std::vector<std::string>& argv, int as_uid = -1, int max_fds = 0) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (as_uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(as_uid) != 0 || setuid(as_uid) != 0)) _exit(126);
        if (max_fds > 0) {
            const rlimit limit{static_cast<rlim_t>(max_fds), static_cast<rlim_t>(max_fds)};
            if (close_range(3, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProgramResult r;
    // Read both pipes without deadlocking on a full one.
    fd_set fds;
    int open_fds = 2;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (open_fds > 0) {
        FD_ZERO(&fds);
        if (out_open) FD_SET(out_pipe[0], &fds);
        if (err_open) FD_SET(err_pipe[0], &fds);
        if (select(std::max(out_pipe[0], err_pipe[0]) + 1, &fds, nullptr, nullptr, nullptr) < 0) break;
        for (int k = 0; k < 2; ++k) {
            const int fd = k == 0 ? out_pipe[0] : err_pipe[0];
            bool& is_open = k == 0 ? out_open : err_open;
            if (!is_open || !FD_ISSET(fd, &fds)) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                is_open = false;
                --open_fds;
            } else {
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A fresh folder under the system's temporary folder, readable by everyone, removed with
// everything in it at the end (however deep).
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrova-test-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
        chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        // Give back permissions a test took away, then remove.
        run_program({"chmod", "-R", "u+rwx", path_});
        run_program({"rm", "-rf", path_});
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    std::string mkdir(const std::string& rel, mode_t mode = 0755) const {
        const std::string p = *this / rel;
        if (::mkdir(p.c_str(), mode) != 0) throw std::runtime_error("mkdir " + p);
        chmod(p.c_str(), mode);
        return p;
    }
    // A sparse file of the given apparent size.
    std::string file(const std::string& rel, off_t size = 0) const {
        const std::string p = *this / rel;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("create " + p);
        if (size > 0 && ftruncate(fd, size) != 0) throw std::runtime_error("truncate " + p);
        ::close(fd);
        return p;
    }
    // A file of size bytes of data (allocated on disk, unlike file()).
    std::string data_file(const std::string& rel, size_t size) const {
        const std::string p = *this / rel;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("create " + p);
        const std::string bytes(size, 'd');
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!written) throw std::runtime_error("write " + p);
        return p;
    }
    std::string symlink(const std::string& target, const std::string& rel) const {
        const std::string p = *this / rel;
        if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink " + p);
        return p;
    }
    std::string fifo(const std::string& rel) const {
        const std::string p = *this / rel;
        if (mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p);
        return p;
    }
    // A bound Unix socket file (the descriptor is closed; the file stays).
    std::string socket(const std::string& rel) const {
        const std::string p = *this / rel;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (p.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
        std::strcpy(addr.sun_path, p.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind " + p);
        ::close(fd);
        return p;
    }

private:
    std::string path_;
};

// A chain of `depth` nested folders named name inside the folder dir, each made relative to the
// one above, since their paths soon grow past what one system call takes. at_level(fd, level)
// runs in every new folder while it is open as fd, level 1 being the top one. Returns the
// bottom folder's path.
template <typename F>
std::string make_chain(const std::string& dir, int depth, const std::string& name, F&& at_level) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + dir);
    std::string path = dir;
    for (int level = 1; level <= depth; ++level) {
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        if (next < 0) throw std::runtime_error("chain level " + std::to_string(level));
        fd = next;
        path += "/" + name;
        at_level(fd, level);
    }
    ::close(fd);
    return path;
}

// The bottom folder of a chain that make_chain made, opened one level at a time; -1 when a
// level is missing.
inline int open_chain_bottom(const std::string& dir, int depth, const std::string& name) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && fd >= 0; ++level) {
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// A sparse file of the given apparent size inside the open folder dirfd.
inline void file_at(int dirfd, const std::string& name, off_t size = 0) {
    const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("create " + name);
    const bool sized = size == 0 || ftruncate(fd, size) == 0;
    ::close(fd);
    if (!sized) throw std::runtime_error("truncate " + name);
}

}  // namespace kestrova::testing

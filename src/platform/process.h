// A child process whose output is read through pipes: the remote scans' ssh.
//
// Always an argument vector, never a shell. Standard input is /dev/null; standard output and
// standard error are two pipes the parent reads. Descriptors are close-on-exec in the parent,
// so a child started on another thread inherits none of them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform::process {

class Child {
public:
    Child(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Ends a child still running (SIGTERM, then SIGKILL after a second) and reaps it.
    ~Child();

    pid_t pid() const { return pid_; }

    // What one read brought: bytes of standard output in the caller's buffer, or the end of
    // it, or nothing yet within the wait (Idle). Standard error is drained into err_tail on
    // every call, keeping its last ERR_LIMIT bytes.
    enum class Got { Data, End, Idle, Failed };
    struct ReadResult {
        Got got = Got::Idle;
        size_t bytes = 0;
        int error = 0;  // errno when Failed
    };
    static constexpr size_t ERR_LIMIT = 16 * 1024;
    ReadResult read_out(char* buf, size_t size, int timeout_ms);
    // Reads what is left of standard error until the child closes it (after End).
    void drain_err(int timeout_ms);
    const std::string& err_tail() const { return err_tail_; }

    // Sends SIGTERM unless the child was reaped already.
    void terminate();
    // Closes the output pipes, waits for the child and returns its exit status, or 128 + the
    // signal that ended it. Later calls return the same value.
    int wait();
    // Whether the child ends within timeout_ms (then wait() returns at once).
    bool exits_within(int timeout_ms);

private:
    void read_err();
    void close_fds();

    pid_t pid_;
    int out_;
    int err_;
    bool out_done_ = false;
    std::optional<int> status_;
    std::string err_tail_;
};

// Starts argv[0], searched in PATH when it holds no "/", with argv as its arguments and env
// as its whole environment (none: this process's). On failure the errno of the spawn
// (ENOENT when the program is not found).
struct Spawned {
    std::unique_ptr<Child> child;
    int error = 0;
};
Spawned spawn(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env);

// Whether name is an executable file in PATH (or, with a "/", at that path).
bool find_program(const std::string& name);

}  // namespace kestrova::platform::process

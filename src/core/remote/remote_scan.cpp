/*
 * Scans a remote target by starting ssh and parsing the export it prints while it arrives.
 * ChildStreambuf passes the child's output to the reader, watches for a cancel and updates the
 * shared Progress. Once the reader returns, scan ends and reaps the child before returning, then
 * sets the published pid back to 0. It returns the imported result, ssh's own error text or the
 * reader's error, depending on who stopped first.
 */
#include "core/remote/remote_scan.h"

#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>

#include "platform/listing.h"
#include "platform/process.h"

// POSIX leaves it to the program to declare this variable, which holds the process's own
// environment.
extern char** environ;

namespace kestrova::remote::remote_scan {

namespace {

using platform::process::Child;

// ssh's standard output as a stream for the reader: it waits for data in short slices so
// that a cancel is seen while the remote is quiet, and counts the entries that pass (one
// "{" outside strings per entry, after the export's header object).
class ChildStreambuf : public std::streambuf {
public:
    ChildStreambuf(Child& child, Progress& progress) : child_(child), progress_(progress), buf_(64 * 1024) {}
    // True after a cancel or once the output gave no more data; false when the reader stopped by
    // itself. scan uses this to tell a damaged stream from a finished ssh.
    bool ended() const { return ended_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        while (!ended_) {
            if (progress_.cancel.load(std::memory_order_relaxed)) {
                ended_ = true;
                break;
            }
            const Child::ReadResult r = child_.read_out(buf_.data(), buf_.size(), CANCEL_CHECK_MS);
            // No data within the slice is not the end: the loop goes round to look at the cancel
            // flag again.
            if (r.got == Child::Got::Idle) continue;
            if (r.got != Child::Got::Data) {
                // The flag stays set, so later calls return end of file without touching the child
                // again.
                ended_ = true;
                break;
            }
            // Counted before the reader sees the data, so the progress can run ahead of the
            // parsing by up to one buffer.
            count(buf_.data(), r.bytes);
            setg(buf_.data(), buf_.data(), buf_.data() + r.bytes);
            return traits_type::to_int_type(*gptr());
        }
        return traits_type::eof();
    }

private:
    // The string and escape flags are members because a read can end in the middle of a name or
    // right after a backslash. A "{" inside a file name is skipped, and an escaped quote does not
    // end the string.
    void count(const char* p, size_t n) {
        uint64_t braces = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (escaped_) {
                escaped_ = false;
            } else if (in_string_) {
                if (c == '\\') escaped_ = true;
                else if (c == '"') in_string_ = false;
            } else if (c == '"') {
                in_string_ = true;
            } else if (c == '{') {
                ++braces;
            }
        }
        braces_ += braces;
        progress_.bytes.fetch_add(n, std::memory_order_relaxed);
        // The header's brace is taken off: 3 braces mean 2 entries. Before the first brace the
        // count stays 0, as the unsigned subtraction would wrap.
        progress_.entries.store(braces_ > 0 ? braces_ - 1 : 0, std::memory_order_relaxed);
    }

    Child& child_;
    Progress& progress_;
    std::vector<char> buf_;
    bool ended_ = false;
    bool in_string_ = false;
    bool escaped_ = false;
    uint64_t braces_ = 0;
};

// Inherited variables named in extra are left out, so no name appears twice: A=1 and B=2 with B=3
// as extra give A=1 and B=3.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

std::string error_lines(std::string_view err) {
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.remove_suffix(1);
    while (!err.empty() && (err.front() == '\n' || err.front() == '\r')) err.remove_prefix(1);
    constexpr size_t kMax = 2000;
    // Keeps the end of a long text, where the last messages are. The cut usually falls inside a
    // line, so the rest of that line is dropped too; a tail without a line break is kept as it is.
    if (err.size() > kMax) {
        err.remove_prefix(err.size() - kMax);
        if (const size_t nl = err.find('\n'); nl != std::string_view::npos) err.remove_prefix(nl + 1);
    }
    std::string out;
    for (const char c : err) {
        if (c != '\r') out += c;
    }
    return out;
}

ScanResult scan(const Request& request, Progress& progress) {
    const std::vector<std::string> argv =
        target::ssh_argv(request.ssh, request.target, request.basis, request.prompting);
    std::optional<std::vector<std::string>> env;
    if (!request.extra_env.empty()) env = environment_with(request.extra_env);
    platform::process::Spawned spawned = platform::process::spawn(argv, env);
    if (!spawned.child) {
        // This error gets its own message because the user can act on it by installing the client.
        if (spawned.error == ENOENT) {
            return utils::err(argv[0] + " was not found on the PATH: install OpenSSH's client (openssh-client)");
        }
        return utils::err("could not start " + argv[0] + ": " + platform::os_error_text(spawned.error));
    }
    Child& child = *spawned.child;
    progress.pid.store(child.pid());

    ChildStreambuf buf(child, progress);
    std::istream in(&buf);
    ScanResult imported = models::ncdu_format::read(in, request.basis);
    // Checked before the result, so a cancel wins even if the import was completed in the
    // meantime.
    if (progress.cancel.load()) {
        // The child reference is dangling from here on and must not be used again.
        spawned.child.reset();  // terminates and reaps ssh
        progress.pid.store(0);
        return utils::err(std::string(CANCELLED_TEXT));
    }
    if (imported) {
        child.terminate();  // the export is whole; anything after it is not waited for
        child.wait();
        progress.pid.store(0);
        return imported;
    }
    if (!buf.ended()) {
        // The reader stopped on a damaged stream while ssh still sends: nothing more is read.
        child.terminate();
    } else {
        child.drain_err(2000);
        // An ssh that closed its output but lingers (a proxy command holding on) is ended.
        if (!child.exits_within(2000)) child.terminate();
    }
    const int status = child.wait();
    progress.pid.store(0);
    const std::string err = error_lines(child.err_tail());
    // An exit status says something about ssh only when its output ended by itself; after a
    // damaged stream the child was terminated here. No output at all counts as a failure even with
    // status 0, and ssh's own words are preferred to the number.
    if ((status != 0 || progress.bytes.load() == 0) && buf.ended()) {
        if (!err.empty()) return utils::err(err);
        if (status != 0) return utils::err(argv[0] + " ended with status " + std::to_string(status));
    }
    // A successful import has already returned, so this is the reader's own error.
    return imported;
}

}  // namespace kestrova::remote::remote_scan

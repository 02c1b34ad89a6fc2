// kestrova-cli scan --import on what is not a regular file, what claims more than it holds and
// what is no scan at all: decided from the first bytes, read as a stream, refused at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.h"

namespace {

using kestrova::testing::TempDir;

const std::string kFixtures = std::string(KESTROVA_FIXTURES_DIR) + "/ncdu/";
constexpr uint64_t kEndless = UINT64_MAX;

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
    double seconds = 0;
    uint64_t peak_rss = 0;  // bytes
};

// Runs kestrova-cli with stdin_fd (if any) as its standard input and returns how it ended,
// how long it took and its peak resident memory. An import that read a whole file would not
// hold the machine hostage: it is killed after 10 s, and with `capped` its address space is
// limited to 4 GiB (not under the address sanitizer, which reserves terabytes at start; not for
// a scan, whose tables reserve more address space than that up front).
Outcome run_cli(const std::vector<std::string>& args, int stdin_fd = -1, [[maybe_unused]] bool capped = true) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{KESTROVA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (std::string& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit as{rlim_t{4} << 30, rlim_t{4} << 30};
        if (capped) ::setrlimit(RLIMIT_AS, &as);
#endif
        ::execv(c_argv[0], c_argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome r;
    const auto deadline = started + std::chrono::seconds(10);
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            ::kill(pid, SIGKILL);
            break;
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
        fd_set fds;
        FD_ZERO(&fds);
        if (out_open) FD_SET(out[0], &fds);
        if (err_open) FD_SET(err[0], &fds);
        if (::select(std::max(out[0], err[0]) + 1, &fds, nullptr, nullptr, &tv) < 0) break;
        for (int k = 0; k < 2; ++k) {
            const int fd = k == 0 ? out[0] : err[0];
            bool& open = k == 0 ? out_open : err_open;
            if (!open || !FD_ISSET(fd, &fds)) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                open = false;
            } else {
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(out[0]);
    ::close(err[0]);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_rss = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    return r;
}

// What a program at the other end of a pipe writes: head, then fill_bytes copies of fill
// (kEndless: until the reader leaves), then tail. Made as it is written, so that the test's
// own memory, which its children start with, stays small.
struct Feed {
    std::string head;
    uint64_t fill_bytes = 0;
    char fill = '\0';
    std::string tail;
};

// Writes feed into fd, then closes it; stops when the reader closes its end.
void write_feed(int fd, const Feed& feed) {
    std::string piece = feed.head;
    uint64_t left = feed.fill_bytes;
    bool tail_done = false;
    for (;;) {
        if (piece.empty()) {
            if (left > 0) {
                piece.assign(std::min<uint64_t>(left, 65536), feed.fill);
                if (left != kEndless) left -= piece.size();
            } else if (!tail_done) {
                piece = feed.tail;
                tail_done = true;
            }
            if (piece.empty()) break;
        }
        const ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n <= 0) break;  // the reader closed its end (EPIPE)
        piece.erase(0, static_cast<size_t>(n));
    }
    ::close(fd);
}

// write_feed on its own thread, into a pipe's end or a FIFO (opened there: the open waits for
// the reader).
class Feeder {
  public:
    Feeder(int fd, Feed feed) : thread_([fd, feed = std::move(feed)] { write_feed(fd, feed); }) {}
    Feeder(const std::string& fifo, Feed feed)
        : thread_([fifo, feed = std::move(feed)] {
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd >= 0) write_feed(fd, feed);
          }) {}
    ~Feeder() { thread_.join(); }

  private:
    std::thread thread_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian u32 and u64 as a saved scan writes them.
std::string le(uint64_t v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// What the command must do with an input: its exit status and a piece of what it says.
struct Expect {
    int status;
    std::string says;  // on standard error for status 1, on standard output for 0
    double most_seconds = 0.5;
};

class ImportCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);  // the feeders see the reader leave as EPIPE
        // What the command takes to import the smallest export: its start (about 6 MiB, some
        // 35 under the address sanitizer).
        baseline_rss_ = run_cli({"scan", "--import", kFixtures + "small-gdu.json"}).peak_rss;
    }

    // A start of a few milliseconds and memory near the baseline; reading the input whole
    // took seconds and GiB.
    static void expect_quick(const Outcome& r, const Expect& e) {
        EXPECT_EQ(r.status, e.status) << r.err;
        EXPECT_NE((e.status == 0 ? r.out : r.err).find(e.says), std::string::npos) << r.out << r.err;
        EXPECT_LT(r.seconds, e.most_seconds);
        EXPECT_LT(r.peak_rss, baseline_rss_ + (uint64_t{32} << 20));
    }

    // A saved scan of a small real tree.
    std::string saved_scan() {
        t_.mkdir("tree");
        t_.file("tree/a", 1234);
        const Outcome r = run_cli({"scan", t_ / "tree", "--save", t_ / "saved.bin"}, -1, false);
        if (r.status != 0) throw std::runtime_error("scan --save: " + r.err);
        return read_file(t_ / "saved.bin");
    }

    static inline uint64_t baseline_rss_ = 0;
    TempDir t_;
};

TEST_F(ImportCli, FilesThatAreNoScanAreRefusedFromTheirFirstBytes) {
    const std::string huge_count = le(1, 4) + le(2, 8) + "/r" + le(0, 8) + le(1000000000, 8) + std::string(64, '\0');
    std::ofstream(t_ / "huge-count.bin", std::ios::binary) << huge_count;
    const std::string saved = saved_scan();
    std::ofstream(t_ / "cut.bin", std::ios::binary) << saved.substr(0, saved.size() / 2);
    const std::string sparse = t_.file("zeros", off_t{3} << 30);
    const std::string neither = "not a saved scan or ncdu export";
    const struct {
        std::string file;
        Expect expect;
    } cases[] = {
        {"/dev/zero", {1, "could not import /dev/zero: " + neither}},
        {sparse, {1, "could not import " + sparse + ": " + neither}},
        {t_ / "huge-count.bin",
         {1, "not a valid saved scan: the node count 1000000000 is more than the rest of the file holds at byte 22"}},
        {t_ / "cut.bin", {1, "could not import " + t_ / "cut.bin" + ": not a valid saved scan: "}},
        {t_ / "saved.bin", {0, "files       1"}},
        {kFixtures + "small-gdu.json", {0, "/tmp/nx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expect_quick(run_cli({"scan", "--import", c.file}), c.expect);
    }
}

// A FIFO or a pipe has no size: what it claims is taken only as it arrives.
TEST_F(ImportCli, StreamsAreReadAsTheyArrive) {
    const std::string saved = saved_scan();
    const std::string version = le(1, 4);
    const std::string most_nodes = version + le(2, 8) + "/r" + le(0, 8) + le(0xFFFFFFFFu, 8);
    const std::string gdu = read_file(kFixtures + "small-gdu.json");
    const struct {
        const char* what;
        Feed feed;
        Expect expect;
    } cases[] = {
        {"zeros", {"", kEndless}, {1, "not a saved scan or ncdu export"}},
        {"a version, then zeros", {version, kEndless},
         {1, "not a valid saved scan: data after the end of the saved scan at byte 88"}},
        {"the most nodes, then zeros", {most_nodes, kEndless},
         {1, "not a valid saved scan: a node link out of range or to the node itself at byte 30"}},
        {"the most nodes, then an end", {most_nodes, 1000},
         {1, "not a valid saved scan: unexpected end of input at byte 1030"}},
        {"a saved scan", {saved}, {0, "files       1"}},
        {"an export", {gdu}, {0, "/tmp/nx"}},
        // White space before an export is passed over, not kept, about as fast as it arrives.
        {"an export after 64 MiB of white space", {"", uint64_t{64} << 20, ' ', gdu}, {0, "/tmp/nx", 2.0}},
    };
    const std::string fifo = t_.fifo("feed");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("FIFO");
            Feeder feeder(fifo, c.feed);
            expect_quick(run_cli({"scan", "--import", fifo}), c.expect);
        }
        {
            SCOPED_TRACE("standard input");
            int p[2];
            ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
            Feeder feeder(p[1], c.feed);
            const Outcome r = run_cli({"scan", "--import", "/dev/stdin"}, p[0]);
            ::close(p[0]);
            expect_quick(r, c.expect);
        }
    }
}

}  // namespace

// Remote scans against a real OpenSSH server on a loopback port (support/ssh_server.h).
#include "core/remote/remote_scan.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "core/scanner/fs.h"
#include "support/ssh_server.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace {

using kestrova::models::size_basis::SizeBasis;
using kestrova::testing::canonical_tree;
using kestrova::testing::same_entries;
using kestrova::testing::SshServer;
using kestrova::testing::TempDir;
namespace remote_scan = kestrova::remote::remote_scan;
namespace target = kestrova::remote::target;

// A tree with what a walk must carry over byte for byte: names that are not UTF-8, a space,
// a quote, nesting, empty folders and files, a hard link.
void make_tree(const TempDir& t) {
    t.mkdir("data");
    t.mkdir("data/photos");
    t.mkdir(std::string("data/caf\xe9"));
    t.mkdir("data/empty");
    t.data_file("data/photos/a.jpg", 30000);
    t.data_file("data/photos/b c.jpg", 1200);
    t.data_file(std::string("data/caf\xe9/menu\xff"), 4000);
    t.data_file("data/it's", 77);
    t.file("data/zero");
    t.file("data/sparse", 1 << 20);
    if (::link((t / "data/photos/a.jpg").c_str(), (t / "data/photos/again.jpg").c_str()) != 0) {
        throw std::runtime_error("link");
    }
}

class RemoteScan : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = kestrova::testing::ssh_unavailable()) GTEST_SKIP() << *why;
        make_tree(t_);
    }
    // Starts the server with the given programs on the sessions' PATH.
    void serve(std::vector<std::pair<std::string, std::string>> programs) {
        server_ = std::make_unique<SshServer>(t_, std::move(programs));
        if (auto why = server_->start()) FAIL() << *why;
    }
    remote_scan::Request request(const std::string& path, SizeBasis basis = SizeBasis::Apparent,
                                 bool unknown_key = false) {
        remote_scan::Request r;
        r.target = target::parse(server_->target(path)).value();
        r.basis = basis;
        r.ssh = target::split_words(server_->ssh_command(unknown_key)).value();
        return r;
    }
    remote_scan::ScanResult scan(const remote_scan::Request& r) {
        remote_scan::Progress progress;
        return remote_scan::scan(r, progress);
    }
    // A stand-in for kestrova-cli on the remote: a shell script.
    std::string fake(const std::string& name, const std::string& body) {
        const std::string file = t_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
        return file;
    }

    TempDir t_;
    std::unique_ptr<SshServer> server_;
};

TEST_F(RemoteScan, EqualsTheLocalScanWhicheverProgramWalks) {
    struct Case {
        std::string program;
        std::string exe;
        SizeBasis basis;
        std::string progname;
        bool exact_names = true;
    };
    const Case cases[] = {
        {"kestrova-cli", KESTROVA_CLI_PATH, SizeBasis::Apparent, "kestrova"},
        {"kestrova-cli", KESTROVA_CLI_PATH, SizeBasis::OnDisk, "kestrova"},
        {"ncdu", "/usr/bin/ncdu", SizeBasis::Apparent, "ncdu"},
        {"ncdu", "/usr/bin/ncdu", SizeBasis::OnDisk, "ncdu"},
        // gdu writes names that are not UTF-8 with U+FFFD in place of their bytes.
        {"gdu", "/usr/bin/gdu", SizeBasis::Apparent, "gdu", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + (c.basis == SizeBasis::OnDisk ? " on disk" : " apparent"));
        if (::access(c.exe.c_str(), X_OK) != 0) {
            ADD_FAILURE() << c.exe << " is missing (scripts/setup installs it)";
            continue;
        }
        serve({{c.program, c.exe}});
        const auto local = kestrova::scanner::fs::scan_root_frac(t_ / "data", {}, {}, c.basis);
        ASSERT_TRUE(local);
        const auto remote = scan(request(t_ / "data", c.basis));
        ASSERT_TRUE(remote) << remote.error() << "\n" << server_->log();
        EXPECT_EQ(remote.value().progname, c.progname);
        const auto& a = local.value();
        const auto& b = remote.value().arena;
        EXPECT_EQ(b.root_path, a.root_path);
        EXPECT_EQ(b.nodes[b.root].size, a.nodes[a.root].size);
        EXPECT_EQ(b.nodes[b.root].files, a.nodes[a.root].files);
        EXPECT_EQ(b.nodes[b.root].dirs, a.nodes[a.root].dirs);
        if (c.exact_names) {
            EXPECT_TRUE(same_entries(canonical_tree(b), canonical_tree(a)));
            EXPECT_TRUE(b.locate(t_ / std::string("data/caf\xe9/menu\xff")));
        }
        server_.reset();
    }
}

TEST_F(RemoteScan, CountsTheEntriesAsTheyArrive) {
    serve({{"kestrova-cli", KESTROVA_CLI_PATH}});
    remote_scan::Progress progress;
    const auto remote = remote_scan::scan(request(t_ / "data"), progress);
    ASSERT_TRUE(remote) << remote.error();
    EXPECT_EQ(progress.entries.load(), remote.value().arena.nodes.size());
    EXPECT_GT(progress.bytes.load(), 0u);
    EXPECT_EQ(progress.pid.load(), 0);
}

TEST_F(RemoteScan, FailsWithTheReasonOfTheRemoteOrOfSsh) {
    serve({{"kestrova-cli", KESTROVA_CLI_PATH}});
    const std::string no_tool_dir = t_.mkdir("bare");
    struct Case {
        std::string name;
        remote_scan::Request request;
        std::string error_has;
    };
    auto missing_ssh = request(t_ / "data");
    missing_ssh.ssh = {"kestrova-no-such-ssh", "-F", "x"};
    const Case cases[] = {
        {"no such folder", request(t_ / "no-such"), "No such file or directory"},
        {"unknown host key", request(t_ / "data", SizeBasis::Apparent, true), "Host key verification failed"},
        {"no ssh", missing_ssh, "kestrova-no-such-ssh was not found on the PATH: install OpenSSH's client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = scan(c.request);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().find(c.error_has), std::string::npos) << got.error();
    }
}

TEST_F(RemoteScan, NamesWhatToInstallWhenTheRemoteHasNoScanner) {
    serve({});
    const auto got = scan(request(t_ / "data"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), target::NO_TOOL_TEXT);
}

TEST_F(RemoteScan, AHostilePathIsScannedAsItsNameAndRunsNothing) {
    serve({{"kestrova-cli", KESTROVA_CLI_PATH}});
    const std::string pwned = t_ / "pwned";
    // Each a folder (its "/"s make folders within folders) holding one file.
    const std::string names[] = {"a'; touch " + pwned + "; '", "$(touch " + pwned + ")", "`touch " + pwned + "`",
                                 "x\"; touch " + pwned + "; \"", "b\ntouch " + pwned, "c' '\\''; touch " + pwned};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string dir = t_ / name;
        ASSERT_EQ(kestrova::testing::run_program({"mkdir", "-p", dir}).status, 0);
        t_.data_file(name + "/inside", 5);
        const auto got = scan(request(dir));
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got.value().arena.root_path, dir);
        EXPECT_EQ(got.value().arena.nodes[got.value().arena.root].size, 5u);
        const auto missing = scan(request(dir + "-missing"));
        EXPECT_FALSE(missing);
        EXPECT_NE(::access(pwned.c_str(), F_OK), 0);
    }
}

TEST_F(RemoteScan, ADamagedStreamEndsWithTheImportsError) {
    const std::string cases[] = {
        // Cut off inside an entry.
        "printf '[1,2,{\"progname\":\"x\"},\\n[{\"name\":\"/x\"},{\"name\":'",
        // Garbage without end: the reader stops at once and ssh is ended.
        "while :; do printf 'garbage garbage garbage '; done",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body);
        serve({{"kestrova-cli", fake("stand-in", body)}});
        const auto got = scan(request(t_ / "data"));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().rfind("not a valid ncdu export: ", 0), 0u) << got.error();
        server_.reset();
    }
}

TEST_F(RemoteScan, CancelEndsSshWhileTheRemoteStreamsWithoutEnd) {
    // A valid start, then white space for ever: the reader waits for more.
    serve({{"kestrova-cli", fake("endless", "printf '[1,2,{\"progname\":\"x\"},\\n[{\"name\":\"/x\"},\\n"
                                              "{\"name\":\"a\",\"asize\":1}'\n"
                                              "while :; do printf ' '; /bin/sleep 0.1; done")}});
    remote_scan::Progress progress;
    auto done = std::async(std::launch::async, [&] { return remote_scan::scan(request(t_ / "data"), progress); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (progress.entries.load() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(progress.entries.load(), 2u);
    const int pid = progress.pid.load();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    progress.cancel.store(true);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto got = done.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), remote_scan::CANCELLED_TEXT);
    // ssh was reaped: no process of that id remains.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace

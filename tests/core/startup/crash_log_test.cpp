/*
 * Checks how the crash-log paths are chosen and what the panic hook writes when a process dies.
 * The path tests pass a map in place of the environment, through lookup_in, and then inspect the
 * folders left on disk. The hook tests crash a forked child through run_child, and the parent
 * reads the logs and the saved standard error once the child is gone. In the child,
 * install_panic_hook runs before the thread that crashes is started.
 */
#include "platform/crash_log.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/utils/paths.h"
#include "support/temp_tree.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::TempDir;
using Env = std::map<std::string, std::string>;

// The lookup keeps a reference to env and returns pointers into its strings, so the map must
// outlive every use. A map written inline in a call lasts until the full expression ends, which is
// enough for lookup_in({...}) as an argument. An unset name gives nullptr, while one set to ""
// gives an empty string, so tests can tell the two apart.
EnvLookup lookup_in(const Env& env) {
    return [&env](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

// A file that cannot be opened reads as an empty string, so a log that was not written shows up as
// a failed comparison with the expected header.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string exe_folder() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

std::string identity(std::string_view s) { return std::string(s); }

TEST(CrashLogPaths, PrivateFolderInTheRuntimeDirAndTheStateFolder) {
    TempDir tmp;
    // TMPDIR is usable too, so finding p1 under "run" shows that the runtime directory takes
    // precedence.
    const Env env = {{"XDG_RUNTIME_DIR", tmp.mkdir("run", 0700)}, {"TMPDIR", tmp.mkdir("tmp")},
                     {"HOME", tmp.mkdir("home")}};
    const CrashLogPaths paths = crash_log_paths(lookup_in(env));
    ASSERT_TRUE(paths.p1.has_value());
    EXPECT_EQ(*paths.p1, tmp / "run/kestrova/kestrova-panic.log");
    // Never beside the program nor in the working folder.
    EXPECT_EQ(paths.p2, tmp / "home/.local/state/Kestrova/kestrova-panic.log");
    EXPECT_NE(paths.p2, exe_folder() + "/kestrova-panic.log");
    // An empty string stands for "no path" in p2 and p3, while p1 is an optional. The announcement
    // below has no line for the empty p3.
    EXPECT_EQ(paths.p3, "");
    struct stat state {};
    ASSERT_EQ(lstat((tmp / "home/.local/state/Kestrova").c_str(), &state), 0);
    EXPECT_TRUE(S_ISDIR(state.st_mode));
    EXPECT_EQ(state.st_mode & 07777, 0700u);

    struct stat st {};
    ASSERT_EQ(lstat((tmp / "run/kestrova").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    EXPECT_EQ(panic_log_announcement(paths, identity),
              "panic log paths:\n  " + tmp / "run/kestrova/kestrova-panic.log" + "\n  " +
                  paths.p2 + "\n");
}

TEST(CrashLogPaths, WithoutARuntimeDirAPerUserFolderInTheSystemTemp) {
    TempDir tmp;
    const std::string per_user = "kestrova-" + std::to_string(geteuid());
    struct Case {
        const char* name;
        Env env;
    };
    const Case cases[] = {
        {"unset", {{"TMPDIR", tmp.path()}}},
        {"empty", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp.path()}}},
        {"relative is ignored", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", tmp.path()}}},
    };
    // The cases share one temp folder: the first call creates the per-user folder, and the later
    // ones must accept it as it stands.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> dir = private_temp_dir(lookup_in(c.env));
        ASSERT_TRUE(dir.has_value());
        EXPECT_EQ(*dir, tmp / per_user);
    }
    // An existing folder of ours that others may enter is made private.
    chmod((tmp / per_user).c_str(), 0777);
    ASSERT_TRUE(private_temp_dir(lookup_in(cases[0].env)).has_value());
    struct stat st {};
    ASSERT_EQ(stat((tmp / per_user).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(CrashLogPaths, StateFolderFollowsXdgStateHomeAndIsNeverGuessed) {
    TempDir tmp;
    const std::string xdg = tmp.mkdir("xdg-state");
    EXPECT_EQ(state_dir(lookup_in({{"XDG_STATE_HOME", xdg}, {"HOME", tmp / "home"}})), xdg + "/Kestrova");
    // A relative XDG_STATE_HOME is ignored, as the XDG rules say.
    EXPECT_EQ(state_dir(lookup_in({{"XDG_STATE_HOME", "rel"}, {"HOME", tmp.mkdir("h2")}})),
              tmp / "h2/.local/state/Kestrova");
    // Nothing to go by: no log there at all, rather than one in the working folder.
    EXPECT_EQ(state_dir(lookup_in({})), std::nullopt);
    // With neither XDG_STATE_HOME nor HOME, the missing state folder becomes an empty p2, while p1
    // still comes from TMPDIR.
    const CrashLogPaths none = crash_log_paths(lookup_in({{"TMPDIR", tmp.mkdir("t")}}));
    EXPECT_EQ(none.p2, "");
    // This text would occur only if a second indented path followed the first, so its absence
    // shows that the empty p2 got no line.
    EXPECT_EQ(panic_log_announcement(none, identity).find("kestrova-panic.log\n  "), std::string::npos);
    // A link planted where the folder goes is not a folder of ours.
    tmp.mkdir("h3");
    tmp.mkdir("h3/.local");
    tmp.mkdir("h3/.local/state");
    tmp.symlink(tmp.mkdir("elsewhere"), "h3/.local/state/Kestrova");
    // The link leads to a real folder, so a check that followed links would accept it.
    EXPECT_EQ(state_dir(lookup_in({{"HOME", tmp / "h3"}})), std::nullopt);
}

TEST(CrashLogPaths, AnnouncementShowsPathsInDisplayForm) {
    CrashLogPaths paths;
    // The byte 0xFF is never valid in UTF-8. The display form replaces it with U+FFFD, which is EF
    // BF BD in the expected text.
    paths.p1 = "/tmp/bad\xff/kestrova-panic.log";
    paths.p2 = "./kestrova-panic.log";
    EXPECT_EQ(panic_log_announcement(paths, utils::display_path),
              "panic log paths:\n  /tmp/bad\xEF\xBF\xBD/kestrova-panic.log\n  ./kestrova-panic.log\n");
}

TEST(CrashLogPaths, PrivateFolderRefusedWhenNotOurs) {
    TempDir tmp;
    const std::string per_user = "kestrova-" + std::to_string(geteuid());
    {
        SCOPED_TRACE("a symbolic link to a folder of ours");
        // The target is our own and already 0700, which leaves the link itself as the only ground
        // for refusal.
        tmp.mkdir("elsewhere", 0700);
        tmp.mkdir("link");
        tmp.symlink(tmp / "elsewhere", "link/" + per_user);
        const Env env = {{"TMPDIR", tmp / "link"}};
        std::string why;
        EXPECT_FALSE(private_temp_dir(lookup_in(env), &why).has_value());
        EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
    }
    {
        SCOPED_TRACE("a folder owned by another user");
        // GTEST_SKIP returns from the whole test, so this block has to come after the one that
        // needs no root.
        if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
        const std::string theirs = tmp.mkdir(per_user, 0700);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        const Env env = {{"TMPDIR", tmp.path()}, {"XDG_STATE_HOME", tmp / "state"}};
        std::string why;
        EXPECT_FALSE(private_temp_dir(lookup_in(env), &why).has_value());
        EXPECT_EQ(why, theirs + " belongs to another user");

        const CrashLogPaths paths = crash_log_paths(lookup_in(env));
        // A refused private folder costs only p1: the state folder is still used and is the one
        // path announced.
        EXPECT_FALSE(paths.p1.has_value());
        EXPECT_EQ(panic_log_announcement(paths, identity),
                  "panic log paths:\n  " + tmp / "state/Kestrova/kestrova-panic.log\n");
    }
}

// Runs body in a forked child whose standard error goes to err_path, with core dumps off;
// returns the wait status.
int run_child(const std::string& err_path, const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both the hook's record and whatever the C++ runtime prints afterwards end up in
        // err_path.
        dup2(fd, STDERR_FILENO);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        // A body that returns ends the child here, without running the exit handlers copied from
        // the test process. The status is then a normal exit, so the callers' WIFSIGNALED checks
        // fail.
        _exit(0);
    }
    int status = 0;
    // Waiting also means the logs are complete before the caller reads them.
    waitpid(pid, &status, 0);
    return status;
}

// Checks that text is exactly one record with the given thread line and info text: header,
// thread, info, "backtrace:", at least one frame line, then the empty line that ends it.
void expect_one_record(const std::string& text, const std::string& quoted_thread,
                       const std::string& info) {
    const std::string head = "===== Kestrova panic =====\nthread: " + quoted_thread +
                             "\ninfo:   " + info + "\nbacktrace:\n";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    const std::string frames = text.substr(head.size());
    // One character and two newlines is the least a backtrace can be. The check also keeps size()
    // - 2 below from wrapping around.
    ASSERT_GE(frames.size(), 3u) << text;
    EXPECT_EQ(frames.substr(frames.size() - 2), "\n\n") << text;
    // Dropping the last newline takes the closing empty line out of the search: "a\nb\n\n" becomes
    // "a\nb\n", and a "\n\n" still found lies between frames.
    const std::string body = frames.substr(0, frames.size() - 1);
    EXPECT_EQ(body.find("\n\n"), std::string::npos) << "an empty line inside the backtrace:\n" << text;
    // The header already ends in a newline, so a leading one here would be an empty line that the
    // search above cannot see.
    EXPECT_NE(body.front(), '\n');
    EXPECT_EQ(text.find("===== Kestrova panic", 1), std::string::npos) << "more than one record:\n" << text;
}

TEST(PanicHook, SegfaultOnANamedThreadIsRecordedEverywhereAndKillsTheProcess) {
    TempDir tmp;
    CrashLogPaths paths;
    paths.p1 = tmp / "p1.log";
    paths.p2 = tmp / "p2.log";
    paths.p3 = tmp / "p3.log";
    // A page that faults on any access, so the record names a known address.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);

    // The page was mapped before the fork, so the child faults at the same address that the parent
    // knows and expects in the record.
    const int status = run_child(tmp / "stderr", [&] {
        install_panic_hook(paths);
        std::thread t([page] {
            pthread_setname_np(pthread_self(), "crasher");
            *static_cast<volatile char*>(page) = 1;
        });
        t.join();
    });
    munmap(page, 4096);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    std::ostringstream address;
    address << std::hex << "0x" << reinterpret_cast<uintptr_t>(page);
    const std::string info = "signal SIGSEGV (11), fault address " + address.str();
    for (const char* name : {"p1.log", "p2.log", "p3.log"}) {
        SCOPED_TRACE(name);
        expect_one_record(read_all(tmp / name), "\"crasher\"", info);
        struct stat st {};
        ASSERT_EQ(stat((tmp / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Standard error gets the same record and one more newline.
    const std::string err = read_all(tmp / "stderr");
    EXPECT_EQ(err, read_all(tmp / "p1.log") + "\n");
}

TEST(PanicHook, UncaughtExceptionIsRecordedOnceThenTheStandardHandlerRuns) {
    TempDir tmp;
    CrashLogPaths paths;
    paths.p1 = tmp / "p1.log";
    // A link planted where a log goes is not followed.
    paths.p2 = tmp.symlink(tmp / "target.log", "p2.log");
    paths.p3 = tmp / "p3.log";
    // Earlier records stay: the log is appended to.
    { std::ofstream(tmp / "p3.log") << "earlier\n"; }

    const int status = run_child(tmp / "stderr", [&] {
        install_panic_hook(paths);
        // An exception that leaves a thread's function calls std::terminate, which leads to the
        // SIGABRT checked below.
        std::thread t([] {
            pthread_setname_np(pthread_self(), "w \"7\"\\\t");
            throw std::runtime_error("boom");
        });
        t.join();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    // This raw string holds the escaped form: each quote and backslash of the name gains a
    // backslash, and the tab becomes the two characters \t.
    const std::string thread = R"("w \"7\"\\\t")";
    const std::string info = "uncaught exception of type std::runtime_error: boom";
    const std::string p1 = read_all(tmp / "p1.log");
    expect_one_record(p1, thread, info);
    // Comparing against p1 shows that the planted link at p2 did not keep the hook from writing
    // p3, and that both logs got the same bytes.
    EXPECT_EQ(read_all(tmp / "p3.log"), "earlier\n" + p1);
    EXPECT_NE(access((tmp / "target.log").c_str(), F_OK), 0) << "the planted link was followed";

    const std::string err = read_all(tmp / "stderr");
    EXPECT_EQ(err.substr(0, p1.size() + 1), p1 + "\n");
    // The search starts past the record, so only output that follows it can match.
    EXPECT_NE(err.find("terminate called after throwing an instance of 'std::runtime_error'", p1.size()),
              std::string::npos)
        << err;
}

TEST(PanicHook, RaisedSignalOnAnUnnamedThreadHasNoAddress) {
    TempDir tmp;
    CrashLogPaths paths;
    paths.p2 = tmp / "p2.log";
    paths.p3 = tmp / "p3.log";
    const int status = run_child(tmp / "stderr", [&] {
        install_panic_hook(paths);
        std::thread t([] {
            // On Linux a new thread inherits its creator's name, so it has to be cleared to get
            // the "<unnamed>" form.
            pthread_setname_np(pthread_self(), "");
            // A signal sent by raise comes from no memory access, so the expected info stops after
            // the signal number. p1 is left unset, and the other two logs must still be written.
            raise(SIGBUS);
        });
        t.join();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
    expect_one_record(read_all(tmp / "p2.log"), "\"<unnamed>\"", "signal SIGBUS (7)");
    EXPECT_EQ(read_all(tmp / "p3.log"), read_all(tmp / "p2.log"));
}

}  // namespace
}  // namespace kestrova::platform

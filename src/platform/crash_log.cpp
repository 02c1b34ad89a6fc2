#include "platform/crash_log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace kestrova::platform {

namespace {

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// folder as a real folder of ours, made (0700) with its missing parents.
bool ensure_own_folder(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// ---- State shared with the handlers. Everything a handler touches is preallocated here:
// a signal may arrive with the heap in any state.

constexpr size_t PATH_CAP = 4096;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct HookPaths {
    char path[3][PATH_CAP];
    bool used[3];
};
HookPaths g_paths;
std::terminate_handler g_previous_terminate = nullptr;
// The thread writing a record, 0 while none is: a second crashing thread waits for the first
// to end the process, and a crash inside the hook itself goes straight to the default action.
std::atomic<pid_t> g_owner{0};
alignas(16) char g_alt_stack[64 * 1024];
char g_record[8192];
void* g_frames[128];

// Appends to a fixed buffer, silently truncating; no allocation.
struct Buf {
    char* data;
    size_t cap;
    size_t len = 0;

    void put(const char* s, size_t n) {
        for (size_t i = 0; i < n && len < cap; ++i) data[len++] = s[i];
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put_char(char c) { put(&c, 1); }
    void put_dec(unsigned long v) {
        char tmp[24];
        size_t n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) put_char(tmp[--n]);
    }
    void put_hex(uintptr_t v) {
        static const char digits[] = "0123456789abcdef";
        char tmp[20];
        size_t n = 0;
        do {
            tmp[n++] = digits[v & 0xf];
            v >>= 4;
        } while (v != 0);
        put("0x");
        while (n > 0) put_char(tmp[--n]);
    }
    // s inside double quotes with quotes, backslashes and control characters escaped.
    void put_quoted(const char* s) {
        put_char('"');
        for (; *s != '\0'; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            switch (c) {
                case '"': put("\\\""); break;
                case '\\': put("\\\\"); break;
                case '\n': put("\\n"); break;
                case '\r': put("\\r"); break;
                case '\t': put("\\t"); break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        static const char digits[] = "0123456789abcdef";
                        put("\\u{");
                        if (c >= 0x10) put_char(digits[c >> 4]);
                        put_char(digits[c & 0xf]);
                        put_char('}');
                    } else {
                        put_char(static_cast<char>(c));
                    }
            }
        }
        put_char('"');
    }
};

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True when this thread may write the record; false when it is already writing one (a crash
// inside the hook, or abort() after the terminate handler). Never returns while another
// thread writes: that thread ends the process.
bool claim_record() {
    const pid_t me = current_tid();
    pid_t expected = 0;
    if (g_owner.compare_exchange_strong(expected, me)) return true;
    if (expected == me) return false;
    for (;;) pause();
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Header and thread lines, and the start of the info line.
Buf begin_record() {
    Buf b{g_record, sizeof g_record};
    b.put("===== Kestrova panic =====\nthread: ");
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
    b.put_quoted(name[0] != '\0' ? name : "<unnamed>");
    b.put("\ninfo:   ");
    return b;
}

// Ends the info line, captures the backtrace and writes the record to every log file, then to
// standard error.
void finish_record(Buf& b) {
    b.put("\nbacktrace:\n");
    const int frames = backtrace(g_frames, static_cast<int>(sizeof g_frames / sizeof g_frames[0]));
    const int saved_errno = errno;
    for (int i = 0; i < 3; ++i) {
        if (!g_paths.used[i]) continue;
        const int fd = open(g_paths.path[i], O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        write_all(fd, b.data, b.len);
        backtrace_symbols_fd(g_frames, frames, fd);
        write_all(fd, "\n", 1);
        close(fd);
    }
    write_all(STDERR_FILENO, b.data, b.len);
    backtrace_symbols_fd(g_frames, frames, STDERR_FILENO);
    write_all(STDERR_FILENO, "\n\n", 2);
    errno = saved_errno;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    if (claim_record()) {
        Buf b = begin_record();
        b.put("signal ");
        b.put(signal_name(sig));
        b.put(" (");
        b.put_dec(static_cast<unsigned long>(sig));
        b.put(")");
        // A fault raised by the processor names the address; a signal sent with kill or raise
        // has none.
        if (info != nullptr && info->si_code > 0 && sig != SIGABRT) {
            b.put(", fault address ");
            b.put_hex(reinterpret_cast<uintptr_t>(info->si_addr));
        }
        finish_record(b);
    }
    // Default action: the signal is blocked while this handler runs, so the raised one is
    // delivered, and kills the process, as soon as the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

[[noreturn]] void on_terminate() {
    if (claim_record()) {
        Buf b = begin_record();
        // Not a signal handler: the exception's own type name and message may be read here.
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) {
            b.put("std::terminate called without an active exception");
        } else {
            int status = -1;
            char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            b.put("uncaught exception of type ");
            b.put(status == 0 && demangled != nullptr ? demangled : type->name());
            std::free(demangled);
            try {
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& e) {
                b.put(": ");
                b.put(e.what());
            } catch (...) {
            }
        }
        finish_record(b);
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void set_hook_path(int i, const std::optional<std::string>& path) {
    g_paths.used[i] = path.has_value() && !path->empty() && path->size() < PATH_CAP;
    if (!g_paths.used[i]) return;
    std::memcpy(g_paths.path[i], path->c_str(), path->size() + 1);
}

}  // namespace

std::optional<std::string> private_temp_dir(const EnvLookup& getenv_fn, std::string* why) {
    const auto refuse = [&](std::string reason) -> std::optional<std::string> {
        if (why != nullptr) *why = std::move(reason);
        return std::nullopt;
    };
    std::string folder;
    const char* runtime = getenv_fn("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        folder = join(runtime, "kestrova");
    } else {
        const char* tmp = getenv_fn("TMPDIR");
        const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        folder = join(base, "kestrova-" + std::to_string(geteuid()));
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return refuse("cannot create " + folder + ": " + std::strerror(errno));
    }
    // Checked through a descriptor opened without following a link, so the folder that was
    // checked is the one that is narrowed.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refuse(folder + " is not a folder: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return refuse("cannot inspect " + folder + ": " + std::strerror(e));
    }
    if (st.st_uid != geteuid()) {
        close(fd);
        return refuse(folder + " belongs to another user");
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        const int e = errno;
        close(fd);
        return refuse("cannot make " + folder + " private: " + std::strerror(e));
    }
    close(fd);
    return folder;
}

std::optional<std::string> state_dir(const EnvLookup& getenv_fn) {
    const auto absolute = [&](const char* name) -> std::optional<std::string> {
        const char* v = getenv_fn(name);
        if (v == nullptr || v[0] != '/') return std::nullopt;
        return std::string(v);
    };
    std::optional<std::string> folder;
    if (auto xdg = absolute("XDG_STATE_HOME")) {
        folder = join(*xdg, "Kestrova");
    } else if (auto home = absolute("HOME")) {
        folder = join(*home, ".local/state/Kestrova");
    }
    if (!folder || !ensure_own_folder(*folder)) return std::nullopt;
    return folder;
}

CrashLogPaths crash_log_paths(const EnvLookup& getenv_fn) {
    CrashLogPaths paths;
    if (auto dir = private_temp_dir(getenv_fn)) paths.p1 = join(*dir, PANIC_LOG_NAME);
    if (auto dir = state_dir(getenv_fn)) paths.p2 = join(*dir, PANIC_LOG_NAME);
    return paths;
}

std::string panic_log_announcement(const CrashLogPaths& paths,
                                   const std::function<std::string(std::string_view)>& display) {
    std::string text = "panic log paths:\n";
    if (paths.p1) text += "  " + display(*paths.p1) + "\n";
    if (!paths.p2.empty()) text += "  " + display(paths.p2) + "\n";
    return text;
}

void install_panic_hook(const CrashLogPaths& paths) {
    set_hook_path(0, paths.p1);
    set_hook_path(1, paths.p2);
    set_hook_path(2, paths.p3);
    // The first backtrace() loads the unwinder, which allocates: do it now, not in a handler.
    void* frame[1];
    backtrace(frame, 1);
    // Room to report a stack overflow on this thread.
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : FATAL_SIGNALS) sigaction(sig, &sa, nullptr);
    const std::terminate_handler previous = std::set_terminate(on_terminate);
    if (previous != on_terminate) g_previous_terminate = previous;
}

}  // namespace kestrova::platform

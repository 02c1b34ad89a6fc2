// The crash log: where a crash record goes, the start-up line that says so, and the hook that
// writes the record when the process dies from an uncaught exception (std::terminate) or a
// fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
//
// Record layout, appended to each log file and written to standard error (followed there by
// one more newline):
//   ===== Kestrova panic =====
//   thread: "<name, escaped>"
//   info:   <what happened>
//   backtrace:
//   <one line per frame>
//   <empty line>
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

inline constexpr std::string_view PANIC_LOG_NAME = "kestrova-panic.log";

// Reads one environment variable; nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Where the record is appended, in this order.
struct CrashLogPaths {
    // In the private temporary folder; none when that folder was refused.
    std::optional<std::string> p1;
    // In the user's state folder (state_dir); empty when there is none. Never beside the
    // executable nor in the working folder: a crash of root's run would leave a file in
    // /usr/bin or wherever it was started, which nothing ever cleans up.
    std::string p2;
    // A third place, for tests; empty (unused) unless set.
    std::string p3;
};

// The user's state folder for Kestrova: $XDG_STATE_HOME/Kestrova when that variable is an
// absolute path, else $HOME/.local/state/Kestrova; created (0700, with missing parents) when
// missing. None when neither variable helps, or the folder cannot be made, is not a real
// folder or belongs to another user.
std::optional<std::string> state_dir(const EnvLookup& getenv_fn);

// The per-user private temporary folder: $XDG_RUNTIME_DIR/kestrova when XDG_RUNTIME_DIR is
// set to an absolute path, else <TMPDIR or /tmp>/kestrova-<uid>. Created with mode 0700 when
// missing. None (with the reason in *why, when given) when it cannot be created, is not a
// real folder (a symbolic link is refused) or belongs to another user; an existing folder of
// ours that others could enter is narrowed to 0700.
std::optional<std::string> private_temp_dir(const EnvLookup& getenv_fn, std::string* why = nullptr);

// P1 in the private temporary folder and P2 in the state folder. Creates both folders as a
// side effect.
CrashLogPaths crash_log_paths(const EnvLookup& getenv_fn);

// The start-up announcement: "panic log paths:" and then P1 and P2, each on its own line
// indented by two spaces, every line ending in "\n". A refused P1 or an empty P2 is left out. display turns a
// path into the text shown to people (the core's display_path); the platform layer does not
// depend on the core.
std::string panic_log_announcement(const CrashLogPaths& paths,
                                   const std::function<std::string(std::string_view)>& display);

// Installs the crash hook for the whole process: a std::terminate handler that writes the
// record and then calls the handler it replaced, and handlers for the fatal signals that write
// the record and then let the signal take its default action (the process dies by it). The
// paths are copied now so that the signal handler needs no allocation. Log files are opened
// append-only, created with mode 0600, never through a symbolic link; a file that cannot be
// opened or written is skipped. Call from the main thread early in start-up; calling it again
// replaces the paths.
void install_panic_hook(const CrashLogPaths& paths);

}  // namespace kestrova::platform

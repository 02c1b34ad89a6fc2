// kestrova-cli: the scanner without a window.
//
//   kestrova-cli scan PATH [--top N] [--json] [--save FILE] [--export-ncdu FILE] [--disk-usage]
//   kestrova-cli scan --import FILE [--top N] [--json] [--export-ncdu FILE] [--disk-usage]
//   kestrova-cli scan TARGET [--ssh-command CMD] [--top N] [--json] [--save FILE] [--export-ncdu FILE] [--disk-usage]
//   kestrova-cli volumes [--json]
//   kestrova-cli watch PATH [--disk-usage]
//   kestrova-cli caches PATH [--disable TAG]... [--json] [--disk-usage]
//   kestrova-cli ages PATH [--json] [--disk-usage]
//   kestrova-cli dupes PATH [--min-size BYTES] [--json]
//   kestrova-cli diff OLD [NEW] [--ssh-command CMD] [--top N] [--json] [--disk-usage]
//   kestrova-cli history [PATH | TARGET] [--json]
//   kestrova-cli delete [--yes] PATH...
//   kestrova-cli --help | --version
//
// The usage texts, the manual page and the shell completions are made from one source,
// data/man/kestrova-cli.md: an option added here is added there.
//
// Exit status: 0 on success, 1 when the walk fails (its text on standard error), 2 on a usage
// error.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_ui.h"
#include "core/models/cache.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/status_line.h"
#include "cli/usage.h"
#include "core/models/ncdu_format.h"
#include "core/models/node.h"
#include "core/models/scan_store.h"
#include "core/models/state.h"
#include "core/runs/scan_run.h"
#include "core/scanner/fs.h"
#include "core/scanner/tree.h"
#include "core/utils/disks.h"
#include "core/utils/format.h"
#include "core/live/fs_watch.h"
#include "platform/listing.h"
#include "platform/memory.h"
#include "core/utils/json_text.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"
#include "platform/replace.h"

// dupes_command.cpp: the arguments after "dupes".

namespace {

using kestrova::cli::is_help;
using kestrova::cli::print_usage;
using kestrova::models::node::NodeArena;
using kestrova::utils::json_text;
using kestrova::utils::terminal_text;
namespace fs = kestrova::scanner::fs;

// Every command's synopses and options, from the manual's source (data/man/kestrova-cli.md).
constexpr std::string_view kUsage = kestrova::cli::usage::kAll;

struct Options {
    std::string path;
    size_t top = 10;
    bool json = false;
    std::optional<std::string> save;
    std::optional<std::string> export_ncdu;
    std::optional<std::string> import;
    std::optional<std::string> ssh_command;
    // A remote target as the output names it ("host:/path"): set for a tree read over ssh.
    std::optional<std::string> remote;
    kestrova::models::size_basis::SizeBasis basis = kestrova::models::size_basis::SizeBasis::Apparent;
    fs::ScanLimits limits;
};

// A scan stopped at a limit: what it took was printed (and saved), but it is not the whole folder.
constexpr int kExitStopped = 3;

// Returns the exit status so that main can leave with "return usage_error(...)". The reason often
// quotes an argument, so it passes through terminal_text before it reaches the terminal.
int usage_error(const std::string& why) {
    std::cerr << "kestrova-cli: " << terminal_text(why) << "\n" << kUsage;
    return 2;
}

std::optional<size_t> parse_count(std::string_view s) {
    // Eighteen digits come to less than 10^18, which a 64-bit size_t holds with room to spare, so
    // the loop needs no overflow test. The limit counts leading zeros too.
    if (s.empty() || s.size() > 18) return std::nullopt;
    size_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
}

using kestrova::utils::format::format_bytes;

struct TopEntry {
    std::string name;
    uint64_t size;
    bool is_dir;
    uint32_t mtime;  // 0: unknown
};

// The root's children as the chart shows them, largest first, "Other" last.
std::vector<TopEntry> top_entries(const NodeArena& arena, size_t n) {
    std::vector<TopEntry> out;
    for (const auto& c : kestrova::scanner::tree::filtered_children(arena, arena.root)) {
        if (out.size() == n) break;
        const bool is_dir = c.node && arena.nodes[*c.node].is_dir();
        // The name on disk ("Other" has none): printed escaped or JSON-escaped byte for byte.
        out.push_back({c.node ? std::string(arena.disk_name_of(*c.node)) : c.name, c.size, is_dir, c.mtime});
    }
    return out;
}

// Live counts on standard error while a walk runs in a terminal.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled)
        : line_(enabled, [this] {
              return "Scanning… " + std::to_string(files_.load()) + " files, " +
                     format_bytes(bytes_.load());
          }) {}
    bool enabled() const { return line_.enabled(); }
    void add(uint64_t bytes) {
        files_.fetch_add(1, std::memory_order_relaxed);
        bytes_.fetch_add(bytes, std::memory_order_relaxed);
    }
    void stop() { line_.stop(); }

private:
    std::atomic<uint64_t> files_{0}, bytes_{0};
    kestrova::cli::StatusLine line_;  // last: its thread reads the counters above
};

int run_volumes(bool json) {
    namespace disks = kestrova::utils::disks;
    const std::vector<disks::DiskEntry> list = disks::list_disks();
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const disks::DiskEntry& d : list) {
            nlohmann::ordered_json kind;
            if (const auto* net = d.kind.network()) {
                kind = {{"type", "network"}, {"protocol", net->protocol}, {"source", net->source}};
            } else if (const auto* cloud = d.kind.cloud()) {
                kind = {{"type", "cloud"}, {"provider", cloud->provider}};
            } else {
                kind = {{"type", "local"}};
            }
            out.push_back({{"name", d.name},
                           {"mount_point", d.mount_point},
                           {"fs_type", kestrova::utils::display_path(d.fs_type)},
                           {"kind", kind},
                           {"total_bytes", d.total_bytes},
                           {"used_bytes", d.used_bytes()},
                           {"free_bytes", d.free_bytes},
                           {"available_bytes", d.available_bytes}});
        }
        std::cout << json_text(out) << "\n";
        return 0;
    }
    for (const disks::DiskEntry& d : list) {
        std::printf("%-24s %10s total %10s used %10s available  %-8s %s  %s\n", terminal_text(d.name).c_str(),
                    format_bytes(d.total_bytes).c_str(), format_bytes(d.used_bytes()).c_str(),
                    format_bytes(d.available_bytes).c_str(),
                    terminal_text(d.fs_type).c_str(),
                    terminal_text(disks::describe(d.kind)).c_str(),
                    terminal_text(d.mount_point).c_str());
    }
    return 0;
}

// Whole seconds since the Unix epoch, the fraction dropped; used as the time of a saved scan and
// of an export.
uint64_t now_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Writes the export to file ("-": standard output), through a temporary file and a rename
// like --save, streamed so that a huge tree is never held as one string.
bool export_ncdu(const NodeArena& arena, const Options& opt) {
    namespace ncdu = kestrova::models::ncdu_format;
    const ncdu::ExportInfo info{"kestrova", KESTROVA_VERSION, now_seconds()};
    if (*opt.export_ncdu == "-") {
        const bool ok = ncdu::write(arena, opt.basis, info, [](std::string_view piece) {
            return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
        });
        if (ok && std::fflush(stdout) == 0) return true;
        std::cerr << "kestrova-cli: could not write the export to standard output";
        if (const int e = kestrova::cli::output::error()) std::cerr << ": " << kestrova::platform::os_error_text(e);
        std::cerr << "\n";
        kestrova::cli::output::mark_reported();
        return false;
    }
    const auto failed = kestrova::platform::replace_file_streamed(
        *opt.export_ncdu, [&](const kestrova::platform::PieceWriter& piece) {
            return ncdu::write(arena, opt.basis, info, piece);
        });
    if (!failed) return true;
    std::cerr << "kestrova-cli: could not write the export to " << terminal_text(*opt.export_ncdu) << ": "
              << terminal_text(*failed) << "\n";
    return false;
}

// Prints what scan prints for a tree (scanned, or read from a file), after the --save and
// --export-ncdu writes.
int report_scan(const NodeArena& arena, const Options& opt, double elapsed_ms) {
    const auto& root = arena.nodes[arena.root];
    const auto top = top_entries(arena, opt.top);
    if (opt.save) {
        const auto saved = kestrova::models::scan_store::save_to_file(arena, arena.root_path, now_seconds(), *opt.save);
        if (!saved) {
            std::cerr << "kestrova-cli: could not write the scan to " << terminal_text(*opt.save)
                      << ": " << terminal_text(saved.error()) << "\n";
            return 1;
        }
    }
    if (opt.export_ncdu) {
        if (!export_ncdu(arena, opt)) return 1;
        if (*opt.export_ncdu == "-") return 0;
    }

    if (opt.json) {
        nlohmann::ordered_json j;
        j["root"] = arena.root_path;
        if (opt.remote) j["target"] = *opt.remote;
        // Copies: the json constructor takes a reference, which a packed field must not bind.
        j["size"] = uint64_t{root.size};
        j["basis"] = kestrova::models::size_basis::label(opt.basis);
        j["files"] = uint32_t{root.files};
        j["dirs"] = uint32_t{root.dirs};
        j["dirs_scanned"] = arena.stats.dirs_scanned;
        j["bulk_reads"] = arena.stats.bulk_reads;
        j["unreadable_dirs"] = arena.stats.unreadable_dirs;
        j["nodes"] = arena.nodes.size();
        j["truncated"] = arena.stats.truncated;
        j["name_bytes"] = arena.names.size();
        j["elapsed_ms"] = static_cast<uint64_t>(elapsed_ms + 0.5);
        j["top"] = nlohmann::ordered_json::array();
        for (const TopEntry& t : top) {
            nlohmann::ordered_json entry = {{"name", t.name}, {"size", t.size}, {"is_dir", t.is_dir}};
            // Seconds since 1970; null when the tree does not know it (an import without times).
            entry["mtime"] = t.mtime == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(t.mtime);
            j["top"].push_back(std::move(entry));
        }
        std::cout << json_text(j) << "\n";
        return 0;
    }
    std::printf("%s\n", terminal_text(opt.remote ? *opt.remote : arena.root_path).c_str());
    std::printf("  size        %llu bytes (%s)\n", static_cast<unsigned long long>(root.size),
                format_bytes(root.size).c_str());
    std::printf("  basis       %s\n", std::string(kestrova::models::size_basis::label(opt.basis)).c_str());
    std::printf("  files       %u\n", root.files);
    std::printf("  folders     %u\n", root.dirs);
    std::printf("  unreadable  %llu\n", static_cast<unsigned long long>(arena.stats.unreadable_dirs));
    std::printf("  elapsed     %.3f s\n", elapsed_ms / 1000.0);
    if (!top.empty()) std::printf("\nLargest entries:\n");
    for (const TopEntry& t : top) {
        std::printf("  %12s  %s%s\n", format_bytes(t.size).c_str(), terminal_text(t.name).c_str(),
                    t.is_dir ? "/" : "");
    }
    return 0;
}

// Walks the folder, reports it and maps the outcome to the exit status: 1 for a failed walk or
// write, 3 for a scan stopped at a limit, 0 otherwise.
int run_scan(const Options& opt) {
    // Needs a terminal on standard error, because the line redraws itself with escape sequences
    // that would clutter a log file. With --json it stays off even there.
    ProgressLine line(!opt.json && isatty(STDERR_FILENO));
    const auto started = std::chrono::steady_clock::now();
    // Without a progress line, no per-file callback at all: the walk runs faster.
    fs::ProgressFn progress;
    if (line.enabled()) progress = [&](std::string_view, uint64_t bytes) { line.add(bytes); };
    auto result = fs::scan_root_frac(opt.path, progress, {}, opt.basis, opt.limits);
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Clears the line before any result or error is printed. It follows the time measurement, so
    // waiting for the thread does not count as scan time.
    line.stop();
    if (!result) {
        std::cerr << terminal_text(result.error().text()) << "\n";
        return 1;
    }
    const NodeArena& arena = result.value();
    const int status = report_scan(arena, opt, elapsed_ms);
    // A failed write takes precedence over a stopped scan: status 1 is returned even when the tree
    // is also truncated.
    if (status != 0 || !arena.stats.truncated) return status;
    std::cerr << fs::stopped_text(arena.nodes.size()) << "\n";
    return kExitStopped;
}

// Reads a tree from a file in place of the walk and reports it in the same way, with the reading
// time as the elapsed time. Of the options, limits has no effect here: --max-entries is accepted
// but bounds only a scan.
int run_import(const Options& opt) {
    const auto started = std::chrono::steady_clock::now();
    auto result = kestrova::models::ncdu_format::import_file(*opt.import, opt.basis);
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
        std::cerr << "kestrova-cli: could not import " << terminal_text(*opt.import) << ": "
                  << terminal_text(result.error()) << "\n";
        return 1;
    }
    kestrova::models::node::NodeArena& arena = result.value().arena;
    // A saved scan holds each distinct name once; the reader shares only names that recur
    // close together.
    if (opt.save) arena.deduplicate_names();
    return report_scan(arena, opt, elapsed_ms);
}

// A folder on another machine, read over ssh and printed as a scan.
int run_remote(Options opt) {
    const auto started = std::chrono::steady_clock::now();
    kestrova::cli::RemoteTree remote = kestrova::cli::scan_remote(opt.path, opt.basis, opt.ssh_command);
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!remote.tree) {
        if (remote.status == 2) return usage_error(remote.tree.error());
        std::cerr << "kestrova-cli: " << terminal_text(remote.shown) << ": " << terminal_text(remote.tree.error())
                  << "\n";
        return remote.status;
    }
    NodeArena& arena = remote.tree.value().arena;
    if (opt.save) arena.deduplicate_names();
    opt.remote = remote.shown;
    return report_scan(arena, opt, elapsed_ms);
}

// Set by SIGINT and SIGTERM; the watch loop sees it within one idle tick.
std::atomic<bool> g_stop_requested{false};
// A signal handler may touch an atomic only if it is lock-free; with a lock inside, a signal
// arriving during a load could block the program on itself.
static_assert(std::atomic<bool>::is_always_lock_free);

// Does nothing but set the flag, since printing or allocating is not allowed in a signal handler.
// A repeated signal just sets it again.
void request_stop(int) { g_stop_requested.store(true); }

void install_stop_handlers() {
    // The braces zero the whole structure, so sa_flags is 0: the handler stays installed after the
    // first signal, and blocking system calls are not restarted automatically.
    struct sigaction sa {};
    sa.sa_handler = request_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// flush: stdout may be a pipe read as things happen. The lines of one patch go out together
// with its last one (a patch may hold a hundred thousand).
void print_line(const std::string& line, bool flush = true) {
    // Written by length and not as a format string, so a "%" in a path is printed as it is.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    if (flush) std::fflush(stdout);
}

// Gives the exact count first, for scripts and comparisons, and the readable form in brackets.
std::string size_text(uint64_t bytes) {
    return std::to_string(bytes) + " bytes (" + format_bytes(bytes) + ")";
}

// Scans path with a scan run, then keeps the tree current with the live-update manager, both
// driven by the same step functions as the window, and prints every installed patch.
int run_watch(const std::string& path, bool disk_usage) {
    namespace fs_watch = kestrova::live::fs_watch;
    namespace scan_run = kestrova::runs::scan_run;

    kestrova::models::settings::AppSettings settings;
    settings.size_on_disk = disk_usage;  // the scan and every rescan follow it
    kestrova::models::state::ScannerState state(settings, {}, {}, true);
    kestrova::models::cache::ScanCache cache;
    kestrova::cli::CliUi ui;
    scan_run::ScanHooks hooks;
    hooks.save = nullptr;  // the tool writes no saved scans of its own accord
    const scan_run::ScanContext scan_ctx{state, cache, ui, hooks};

    fs_watch::WatchContext watch_ctx{state, ui};
    watch_ctx.watcher.on_watching = [&ui](const std::string& root) {
        ui.schedule(std::chrono::milliseconds{0}, [root] {
            print_line("watching " + terminal_text(root) + " (Ctrl-C to stop)");
        });
    };
    watch_ctx.on_patched = [](const fs_watch::PatchResult& patch) {
        for (const fs_watch::AppliedChange& c : patch.applied) {
            const std::string shown = terminal_text(c.path) + (c.is_dir ? "/" : "");
            switch (c.kind) {
                case fs_watch::ChangeKind::Removed:
                    print_line("removed " + shown, false);
                    break;
                case fs_watch::ChangeKind::Added:
                    print_line("added   " + shown + "  " + std::to_string(c.size) + " bytes", false);
                    break;
                case fs_watch::ChangeKind::Resized:
                    print_line("changed " + shown + "  " + std::to_string(c.size) + " bytes", false);
                    break;
            }
        }
        const NodeArena& tree = *patch.tree;
        print_line("size    " + size_text(tree.nodes[tree.root].size));
    };
    watch_ctx.on_notice = [](fs_watch::Notice notice, const std::string& root) {
        switch (notice) {
            case fs_watch::Notice::Stale:
                print_line("stale   " + terminal_text(root) + ": changes were missed; rescanning");
                break;
            case fs_watch::Notice::RootGone:
                print_line("gone    " + terminal_text(root) +
                           ": the folder no longer exists; rescanned when it is back");
                break;
            case fs_watch::Notice::RootBack:
                print_line("back    " + terminal_text(root) + ": rescanning");
                break;
            case fs_watch::Notice::None:
                break;
        }
    };
    watch_ctx.on_rescanned = [&state](const std::string& root) {
        const NodeArena& tree = *state.arena;
        print_line("rescanned " + terminal_text(root));
        print_line("size    " + size_text(tree.nodes[tree.root].size));
    };

    install_stop_handlers();
    const std::shared_ptr<fs_watch::Manager> manager = fs_watch::start_manager(watch_ctx);
    scan_run::start_fresh_scan(scan_ctx, path);

    int status = 0;
    bool announced = false;
    ui.run([&] {
        if (g_stop_requested.load()) return true;
        // Nobody reads what it prints any more (a full disk, a closed descriptor).
        if (kestrova::cli::output::error() != 0) return true;
        if (state.scanning) return false;
        if (state.error) {
            std::cerr << terminal_text(*state.error) << "\n";
            status = 1;
            return true;
        }
        if (state.arena && !announced) {
            announced = true;
            const auto& root = state.arena->nodes[state.arena->root];
            print_line("scanned " + terminal_text(state.arena->root_path) + ": " +
                       size_text(root.size) + ", " + std::to_string(root.files) + " files, " +
                       std::to_string(root.dirs) + " folders");
            if (state.arena->stats.truncated) std::cerr << fs::stopped_text(state.arena->nodes.size()) << "\n";
        }
        return false;
    });
    return status;
}

// The command named first in args, run; its exit status.
int run_command(const std::vector<std::string_view>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::cout << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        std::cout << "kestrova-cli " KESTROVA_VERSION "\n";
        return 0;
    }
    if (args.empty()) return usage_error("missing command");
    if (args[0] == "caches") return kestrova::cli::run_caches({args.begin() + 1, args.end()});
    if (args[0] == "ages") return kestrova::cli::run_ages({args.begin() + 1, args.end()});
    if (args[0] == "delete") return kestrova::cli::run_delete({args.begin() + 1, args.end()});
    if (args[0] == "diff") return kestrova::cli::run_diff({args.begin() + 1, args.end()});
    if (args[0] == "history") return kestrova::cli::run_history({args.begin() + 1, args.end()});
    if (args[0] == "volumes") {
        bool json = false;
        for (size_t i = 1; i < args.size(); ++i) {
            if (is_help(args[i])) return print_usage(kestrova::cli::usage::kVolumes);
            if (args[i] != "--json") return usage_error("unknown option: " + std::string(args[i]));
            json = true;
        }
        return run_volumes(json);
    }
    if (args[0] == "watch") {
        std::optional<std::string> path;
        bool disk_usage = false;
        for (size_t i = 1; i < args.size(); ++i) {
            std::string_view a = args[i];
            if (a == "--" && i + 1 < args.size()) {
                a = args[++i];
            } else if (a == "--disk-usage") {
                disk_usage = true;
                continue;
            } else if (is_help(a)) {
                return print_usage(kestrova::cli::usage::kWatch);
            } else if (a.size() > 1 && a[0] == '-') {
                return usage_error("unknown option: " + std::string(a));
            }
            if (path) return usage_error("only one PATH may be given");
            path = std::string(a);
        }
        if (!path) return usage_error("missing PATH");
        if (path->empty()) return usage_error("PATH is empty");
        return run_watch(kestrova::cli::absolute_path(*path), disk_usage);
    }
    if (args[0] == "dupes") return kestrova::cli::run_dupes({args.begin() + 1, args.end()});
    if (args[0] != "scan") return usage_error("unknown command: " + std::string(args[0]));
    Options opt;
    bool have_path = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            opt.json = true;
        } else if (a == "--top") {
            if (i + 1 >= args.size()) return usage_error("--top needs a number");
            const auto n = parse_count(args[++i]);
            if (!n) return usage_error("--top needs a number, not " + std::string(args[i]));
            opt.top = *n;
        } else if (a == "--disk-usage") {
            opt.basis = kestrova::models::size_basis::SizeBasis::OnDisk;
        } else if (a == "--max-entries") {
            if (i + 1 >= args.size()) return usage_error("--max-entries needs a number");
            const auto n = parse_count(args[++i]);
            if (!n || *n == 0) return usage_error("--max-entries needs a number above 0, not " + std::string(args[i]));
            opt.limits.nodes = std::min<uint64_t>(*n, kestrova::models::node::MAX_NODES);
        } else if (a == "--save") {
            if (i + 1 >= args.size()) return usage_error("--save needs a file");
            opt.save = std::string(args[++i]);
        } else if (a == "--export-ncdu") {
            if (i + 1 >= args.size()) return usage_error("--export-ncdu needs a file");
            opt.export_ncdu = std::string(args[++i]);
            if (opt.export_ncdu->empty()) return usage_error("--export-ncdu needs a file");
        } else if (a == "--import") {
            if (i + 1 >= args.size()) return usage_error("--import needs a file");
            opt.import = std::string(args[++i]);
        } else if (a == "--ssh-command") {
            if (i + 1 >= args.size()) return usage_error("--ssh-command needs a command");
            opt.ssh_command = std::string(args[++i]);
        } else if (is_help(a)) {
            return print_usage(kestrova::cli::usage::kScan);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return usage_error("unknown option: " + std::string(a));
        } else {
            if (a == "--" && i + 1 < args.size()) {
                ++i;
            }
            if (have_path) return usage_error("only one PATH may be given");
            opt.path = std::string(args[i]);
            have_path = true;
        }
    }
    if (opt.import) {
        if (have_path) return usage_error("--import reads a file instead of scanning PATH");
        if (opt.export_ncdu == "-" && opt.json) return usage_error("--export-ncdu - and --json both use standard output");
        return run_import(opt);
    }
    if (!have_path) return usage_error("missing PATH");
    if (opt.path.empty()) return usage_error("PATH is empty");
    if (opt.export_ncdu == "-" && opt.json) return usage_error("--export-ncdu - and --json both use standard output");
    if (kestrova::cli::is_remote_target(opt.path)) {
        if (opt.limits.nodes != fs::ScanLimits{}.nodes) return usage_error("--max-entries applies to a local scan only");
        return run_remote(std::move(opt));
    }
    if (opt.ssh_command) return usage_error("--ssh-command applies to a remote target only");
    opt.path = kestrova::cli::absolute_path(opt.path);
    return run_scan(opt);
}

}  // namespace

int main(int argc, char** argv) {
    kestrova::platform::share_heap_arenas();
    kestrova::cli::output::install();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Whatever a command could not get memory for ends it with one line, not an abort.
    int status = 1;
    try {
        status = run_command(args);
    } catch (const std::bad_alloc&) {
        std::cerr << "kestrova-cli: " << kestrova::platform::os_error_text(ENOMEM) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "kestrova-cli: " << terminal_text(e.what()) << "\n";
    }
    return kestrova::cli::output::finish(status);
}

// kestrova-cli diff OLD [NEW] [--ssh-command CMD] [--top N] [--json] [--disk-usage]: two scans
// of a folder compared, either of them a remote target scanned now over ssh.
// kestrova-cli history [PATH | TARGET] [--json]: the scans the window recorded.
#include "cli/commands.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/usage.h"
#include "core/compare/compare.h"
#include "core/history/history.h"
#include "core/models/ncdu_format.h"
#include "core/models/node.h"
#include "core/models/size_basis.h"
#include "core/remote/target.h"
#include "core/scanner/fs.h"
#include "core/utils/format.h"
#include "core/utils/json_text.h"
#include "core/utils/utf8.h"

namespace {

namespace compare = kestrova::compare;
namespace history = kestrova::history;
using kestrova::models::node::NodeArena;
using kestrova::models::size_basis::SizeBasis;
using kestrova::utils::json_text;
using kestrova::utils::terminal_text;
using kestrova::utils::format::format_bytes;

int usage_error(std::string_view usage, const std::string& why) {
    std::cerr << "kestrova-cli: " << terminal_text(why) << "\n" << usage;
    return 2;
}

std::optional<size_t> parse_count(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    size_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
}

uint64_t now_seconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// "2027-01-05 14:02" in local time.
std::string local_time(uint64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

// "+1.2 GB", "-300.0 MB", "0 B".
std::string signed_bytes(int64_t delta) {
    const uint64_t m = delta < 0 ? uint64_t(0) - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
    return std::string(delta > 0 ? "+" : delta < 0 ? "-" : "") + format_bytes(m);
}

std::string_view kind_word(compare::EntryKind k) {
    switch (k) {
        case compare::EntryKind::Grown: return "grown";
        case compare::EntryKind::Shrunk: return "shrunk";
        case compare::EntryKind::New: return "new";
        case compare::EntryKind::Removed: return "removed";
    }
    return "";
}

// One side of a comparison.
struct Side {
    std::string source;                   // what was given: a file, a folder or a remote target
    std::optional<std::string> target;    // a remote tree's target, named in place of its root
    std::string how;                      // "scanned now", "history", "saved scan or export"
    std::optional<uint64_t> scanned_at;   // seconds since the epoch, when known
    std::optional<SizeBasis> basis;       // when the source says
    uint64_t min_file_bytes = 0;          // files below it are not kept by name (history)
    NodeArena arena;
};

bool is_history_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[8];
    return in.read(magic, sizeof magic) && std::string_view(magic, 8) == "KSTHIST\n";
}

// The history's key of a remote target: its ssh:// form.
kestrova::utils::Result<std::string, std::string> history_key(std::string_view text) {
    auto target = kestrova::remote::target::parse(text);
    if (!target) return kestrova::utils::err(target.error());
    return kestrova::remote::target::canonical(target.value());
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The side scanned now from folder; an error text for a failed walk.
kestrova::utils::Result<Side, std::string> scan_now(const std::string& folder, SizeBasis basis) {
    namespace fs = kestrova::scanner::fs;
    auto result = fs::scan_root_frac(folder, {}, {}, basis, fs::ScanLimits{});
    if (!result) return kestrova::utils::err(result.error().text());
    Side s;
    s.source = folder;
    s.how = "scanned now";
    s.scanned_at = now_seconds();
    s.basis = basis;
    s.arena = std::move(result.value());
    return s;
}

// The side scanned now on another machine; the exit status and the error (printed) when the
// target cannot be used (2) or the scan failed (1).
struct RemoteFailure {
    int status = 1;
};
kestrova::utils::Result<Side, RemoteFailure> scan_remote_now(std::string_view text, SizeBasis basis,
                                                             const std::optional<std::string>& ssh_option,
                                                             std::string_view usage) {
    kestrova::cli::RemoteTree remote = kestrova::cli::scan_remote(text, basis, ssh_option);
    if (!remote.tree) {
        if (remote.status == 2) {
            usage_error(usage, remote.tree.error());
        } else {
            std::cerr << "kestrova-cli: " << terminal_text(remote.shown) << ": " << terminal_text(remote.tree.error())
                      << "\n";
        }
        return kestrova::utils::err(RemoteFailure{remote.status});
    }
    Side s;
    s.source = remote.shown;
    s.target = remote.shown;
    s.how = "scanned now";
    s.scanned_at = now_seconds();
    s.basis = basis;
    s.arena = std::move(remote.tree.value().arena);
    return s;
}

// The side a file holds: a history file, a saved scan or an ncdu/gdu export.
kestrova::utils::Result<Side, std::string> read_file(const std::string& file, SizeBasis basis) {
    Side s;
    s.source = file;
    if (is_history_file(file)) {
        auto loaded = history::load(file);
        if (!loaded) return kestrova::utils::err("could not read " + file + ": " + loaded.error());
        s.how = "history";
        // A remote tree is recorded under its target (local roots are absolute paths).
        if (loaded.value().record.root.starts_with("ssh://")) s.target = loaded.value().record.root;
        s.scanned_at = loaded.value().record.scanned_at;
        s.basis = loaded.value().record.basis;
        s.min_file_bytes = loaded.value().record.min_file_bytes;
        s.arena = std::move(loaded.value().arena);
        return s;
    }
    auto imported = kestrova::models::ncdu_format::import_file(file, basis);
    if (!imported) return kestrova::utils::err("could not read " + file + ": " + imported.error());
    s.how = imported.value().progname == "kestrova" ? "saved scan" : imported.value().progname + " export";
    if (imported.value().timestamp != 0) s.scanned_at = imported.value().timestamp;
    s.arena = std::move(imported.value().arena);
    return s;
}

nlohmann::ordered_json side_json(const Side& s) {
    nlohmann::ordered_json j;
    j["source"] = s.source;
    j["root"] = s.arena.root_path;
    if (s.target) j["target"] = *s.target;
    j["scanned_at"] = s.scanned_at ? nlohmann::ordered_json(*s.scanned_at) : nlohmann::ordered_json();
    j["size"] = s.arena.empty() ? uint64_t{0} : uint64_t{s.arena.nodes[s.arena.root].size};
    return j;
}

void print_side(const char* label, const Side& s) {
    const uint64_t size = s.arena.empty() ? 0 : uint64_t{s.arena.nodes[s.arena.root].size};
    std::printf("%s %s  %s (%s%s)\n", label, format_bytes(size).c_str(),
                terminal_text(s.target ? *s.target : s.arena.root_path).c_str(),
                s.how.c_str(), s.scanned_at ? (", " + local_time(*s.scanned_at)).c_str() : "");
}

}  // namespace

int kestrova::cli::run_diff(const std::vector<std::string_view>& args) {
    constexpr std::string_view usage = kestrova::cli::usage::kDiff;
    std::vector<std::string> operands;
    size_t top = 10;
    bool json = false;
    bool disk_usage = false;
    std::optional<std::string> ssh_option;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--disk-usage") {
            disk_usage = true;
        } else if (a == "--top") {
            if (i + 1 >= args.size()) return usage_error(usage, "--top needs a number");
            const auto n = parse_count(args[++i]);
            if (!n) return usage_error(usage, "--top needs a number, not " + std::string(args[i]));
            top = *n;
        } else if (a == "--ssh-command") {
            if (i + 1 >= args.size()) return usage_error(usage, "--ssh-command needs a command");
            ssh_option = std::string(args[++i]);
        } else if (is_help(a)) {
            return print_usage(usage);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return usage_error(usage, "unknown option: " + std::string(a));
        } else {
            if (a == "--") {
                if (i + 1 >= args.size()) break;
                ++i;
            }
            if (operands.size() == 2) return usage_error(usage, "at most OLD and NEW may be given");
            if (args[i].empty()) return usage_error(usage, "an empty OLD or NEW");
            operands.emplace_back(args[i]);
        }
    }
    if (operands.empty()) return usage_error(usage, "missing OLD");
    std::vector<bool> remote;
    for (const std::string& o : operands) remote.push_back(is_remote_target(o));
    // Only a history file given alone can still turn out to name a remote tree.
    if (ssh_option && !remote[0] && !(operands.size() == 2 && remote[1]) &&
        (operands.size() == 2 || is_dir(operands[0]))) {
        return usage_error(usage, "--ssh-command applies to a remote target only");
    }

    // OLD first: its basis (a history file's) is the default for what is scanned now.
    std::optional<SizeBasis> basis;
    if (disk_usage) basis = SizeBasis::OnDisk;
    std::optional<Side> old_side;
    // What a fresh scan for NEW reads when NEW is not given: OLD's folder or target.
    std::optional<std::string> old_folder;
    std::optional<std::string> old_target;
    if (remote[0] || is_dir(operands[0])) {
        std::string root;
        if (remote[0]) {
            old_target = operands[0];
            auto key = history_key(operands[0]);
            if (!key) return usage_error(usage, key.error());
            root = key.value();
        } else {
            old_folder = absolute_path(operands[0]);
            root = *old_folder;
        }
        if (operands.size() == 2) {
            if (remote[0]) {
                auto s = scan_remote_now(operands[0], basis.value_or(SizeBasis::Apparent), ssh_option, usage);
                if (!s) return s.error().status;
                old_side = std::move(s.value());
            } else {
                auto s = scan_now(root, basis.value_or(SizeBasis::Apparent));
                if (!s) {
                    std::cerr << terminal_text(s.error()) << "\n";
                    return 1;
                }
                old_side = std::move(s.value());
            }
        } else {
            const auto listing = history::list(root);
            for (const std::string& why : listing.skipped) std::cerr << "kestrova-cli: skipped " << terminal_text(why) << "\n";
            const history::Record* newest = nullptr;
            for (const auto& r : listing.records) {
                if (!basis || r.basis == *basis) {
                    newest = &r;
                    break;
                }
            }
            if (!newest) {
                std::cerr << "kestrova-cli: no scan of "
                          << terminal_text(remote[0] ? std::string(operands[0]) : root) << " in the history\n";
                return 1;
            }
            auto s = read_file(newest->file, basis.value_or(newest->basis));
            if (!s) {
                std::cerr << "kestrova-cli: " << terminal_text(s.error()) << "\n";
                return 1;
            }
            old_side = std::move(s.value());
        }
    } else {
        auto s = read_file(operands[0], basis.value_or(SizeBasis::Apparent));
        if (!s) {
            std::cerr << "kestrova-cli: " << terminal_text(s.error()) << "\n";
            return 1;
        }
        old_side = std::move(s.value());
        // A remote tree's history file is compared with its target scanned again.
        if (old_side->target) old_target = old_side->target;
    }
    if (!basis) basis = old_side->basis.value_or(SizeBasis::Apparent);
    if (ssh_option && !old_target && !(operands.size() == 2 && remote[1])) {
        return usage_error(usage, "--ssh-command applies to a remote target only");
    }

    std::optional<Side> new_side;
    if (operands.size() == 2 ? remote[1] : old_target.has_value()) {
        auto s = scan_remote_now(operands.size() == 2 ? operands[1] : *old_target, *basis, ssh_option, usage);
        if (!s) return s.error().status;
        new_side = std::move(s.value());
    } else {
        const std::string new_source =
            operands.size() == 2 ? operands[1] : old_folder.value_or(old_side->arena.root_path);
        if (operands.size() == 1 || is_dir(new_source)) {
            auto s = scan_now(operands.size() == 2 ? absolute_path(new_source) : new_source, *basis);
            if (!s) {
                std::cerr << terminal_text(s.error()) << "\n";
                return 1;
            }
            new_side = std::move(s.value());
        } else {
            auto s = read_file(new_source, *basis);
            if (!s) {
                std::cerr << "kestrova-cli: " << terminal_text(s.error()) << "\n";
                return 1;
            }
            new_side = std::move(s.value());
        }
    }
    if (old_side->basis && new_side->basis && *old_side->basis != *new_side->basis) {
        std::cerr << "kestrova-cli: note: OLD measures " << models::size_basis::label(*old_side->basis)
                  << ", NEW " << models::size_basis::label(*new_side->basis) << "\n";
    }

    compare::Options options;
    options.limit = top;
    options.min_file_size = std::max(old_side->min_file_bytes, new_side->min_file_bytes);
    const compare::Comparison c = compare::compare(old_side->arena, new_side->arena, options);
    const std::vector<compare::Entry> changes = compare::largest_changes(c, top);

    if (json) {
        nlohmann::ordered_json j;
        j["old"] = side_json(*old_side);
        j["new"] = side_json(*new_side);
        j["basis"] = models::size_basis::label(*basis);
        j["change"] = c.total_delta();
        j["new_entries"] = c.new_count;
        j["new_bytes"] = c.new_bytes;
        j["removed_entries"] = uint64_t{c.removed.size()};
        j["removed_bytes"] = c.removed_bytes;
        j["changes"] = nlohmann::ordered_json::array();
        for (const compare::Entry& e : changes) {
            j["changes"].push_back({{"path", e.path},
                                    {"kind", kind_word(e.kind)},
                                    {"old_size", e.old_size},
                                    {"new_size", e.new_size},
                                    {"change", e.delta()},
                                    {"is_dir", e.is_dir},
                                    {"mtime", e.mtime ? nlohmann::ordered_json(e.mtime)
                                                      : nlohmann::ordered_json(nullptr)}});
        }
        std::cout << json_text(j) << "\n";
        return 0;
    }
    print_side("old", *old_side);
    print_side("new", *new_side);
    std::printf("  change      %s (%lld bytes)\n", signed_bytes(c.total_delta()).c_str(),
                static_cast<long long>(c.total_delta()));
    std::printf("  basis       %s\n", std::string(models::size_basis::label(*basis)).c_str());
    std::printf("  new         %llu entries, %s\n", static_cast<unsigned long long>(c.new_count),
                format_bytes(c.new_bytes).c_str());
    std::printf("  removed     %llu entries, %s\n", static_cast<unsigned long long>(c.removed.size()),
                format_bytes(c.removed_bytes).c_str());
    if (!changes.empty()) std::printf("\nLargest changes:\n");
    for (const compare::Entry& e : changes) {
        std::printf("  %12s  %-7s  %s%s\n", signed_bytes(e.delta()).c_str(), std::string(kind_word(e.kind)).c_str(),
                    terminal_text(e.path).c_str(), e.is_dir ? "/" : "");
    }
    return 0;
}

int kestrova::cli::run_history(const std::vector<std::string_view>& args) {
    constexpr std::string_view usage = kestrova::cli::usage::kHistory;
    std::optional<std::string> path;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            json = true;
        } else if (is_help(a)) {
            return print_usage(usage);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return usage_error(usage, "unknown option: " + std::string(a));
        } else {
            if (a == "--") {
                if (i + 1 >= args.size()) break;
                ++i;
            }
            if (path) return usage_error(usage, "only one PATH may be given");
            if (args[i].empty()) return usage_error(usage, "PATH is empty");
            if (is_remote_target(args[i])) {
                auto key = history_key(args[i]);
                if (!key) return usage_error(usage, key.error());
                path = std::move(key.value());
            } else {
                path = absolute_path(std::string(args[i]));
            }
        }
    }
    const history::Listing listing =
        path ? history::list(std::string_view(*path)) : history::list(std::nullopt);
    for (const std::string& why : listing.skipped) std::cerr << "kestrova-cli: skipped " << terminal_text(why) << "\n";
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const history::Record& r : listing.records) {
            out.push_back({{"root", r.root},
                           {"scanned_at", r.scanned_at},
                           {"basis", models::size_basis::label(r.basis)},
                           {"size", r.total_bytes},
                           {"file", r.file}});
        }
        std::cout << json_text(out) << "\n";
        return 0;
    }
    for (const history::Record& r : listing.records) {
        std::printf("%s  %10s  %-13s  %s  %s\n", local_time(r.scanned_at).c_str(), format_bytes(r.total_bytes).c_str(),
                    std::string(models::size_basis::label(r.basis)).c_str(), terminal_text(r.root).c_str(),
                    terminal_text(r.file).c_str());
    }
    return 0;
}

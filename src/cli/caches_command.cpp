// kestrova-cli caches: the developer caches of a folder, as the reclaimable list shows them.
//
//   kestrova-cli caches PATH [--disable TAG]... [--json] [--disk-usage]
//   kestrova-cli caches TARGET [--ssh-command CMD] [--disable TAG]... [--json] [--disk-usage]
//
// Exit status: 0 on success, 1 when the walk fails (its text on standard error), 2 on a usage
// error.
#include "cli/commands.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/usage.h"
#include "core/models/settings.h"
#include "core/scanner/fs.h"
#include "core/scanner/known.h"
#include "core/utils/format.h"
#include "core/utils/json_text.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace {

namespace known = kestrova::scanner::known;
using kestrova::utils::terminal_text;
using kestrova::utils::format::format_bytes;

constexpr std::string_view kCachesUsage = kestrova::cli::usage::kCaches;

int caches_usage_error(const std::string& why) {
    std::cerr << "kestrova-cli: " << terminal_text(why) << "\n" << kCachesUsage;
    return 2;
}

// Compares the tag exactly, including case, against the scanner's own list, so a newly added
// ecosystem is accepted here without a change.
bool is_known_tag(std::string_view tag) {
    for (const known::EcosystemInfo& e : known::list_ecosystems()) {
        if (e.tag == tag) return true;
    }
    return false;
}

// Joins the tags with ", " for the error message; the separator goes in front of each tag but the
// first, so none trails.
std::string known_tags() {
    std::string out;
    for (const known::EcosystemInfo& e : known::list_ecosystems()) {
        if (!out.empty()) out += ", ";
        out += e.tag;
    }
    return out;
}

std::string hex_color(uint32_t rgb) {
    // Exactly enough for "#", six digits and the terminating zero. The mask keeps the value within
    // six digits: 0xFF12AB34 gives "#12AB34".
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    return buf;
}

}  // namespace

// Parses the arguments, fills one tree from either a remote or a local scan, then lists the
// matches. Everything after the scan works on that tree alone and does not depend on where it came
// from.
int kestrova::cli::run_caches(const std::vector<std::string_view>& args) {
    std::string path;
    bool have_path = false;
    bool json = false;
    auto basis = kestrova::models::size_basis::SizeBasis::Apparent;
    kestrova::models::settings::EcosystemSet disabled;
    std::optional<std::string> ssh_command;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--disk-usage") {
            basis = kestrova::models::size_basis::SizeBasis::OnDisk;
        } else if (a == "--disable") {
            if (i + 1 >= args.size()) return caches_usage_error("--disable needs a tag");
            // Advancing i consumes the value, so the loop does not read it as the PATH. It is
            // taken whatever it looks like: "--disable --json" fails as an unknown tag instead of
            // switching on JSON.
            const std::string_view tag = args[++i];
            // Tags are case-sensitive ("iOS"); a misspelt one would silently disable nothing.
            if (!is_known_tag(tag)) {
                return caches_usage_error("unknown ecosystem tag: " + std::string(tag) +
                                          " (known: " + known_tags() + ")");
            }
            // Repeated --disable options add up.
            disabled.emplace(tag);
        } else if (a == "--ssh-command") {
            if (i + 1 >= args.size()) return caches_usage_error("--ssh-command needs a command");
            // Given more than once, the last command wins. It is only stored here, because the
            // target that decides whether it applies may come later.
            ssh_command = std::string(args[++i]);
        } else if (kestrova::cli::is_help(a)) {
            return kestrova::cli::print_usage(kCachesUsage);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return caches_usage_error("unknown option: " + std::string(a));
        } else {
            // The argument after "--" is taken as the PATH even if it begins with a dash.
            if (a == "--" && i + 1 < args.size()) ++i;
            if (have_path) return caches_usage_error("only one PATH may be given");
            path = std::string(args[i]);
            have_path = true;
        }
    }
    if (!have_path) return caches_usage_error("missing PATH");
    if (path.empty()) return caches_usage_error("PATH is empty");
    kestrova::models::node::NodeArena tree;
    // Decided on the argument as typed; absolute_path() runs in the local branch only, since a
    // remote target is not a path on this machine.
    if (kestrova::cli::is_remote_target(path)) {
        kestrova::cli::RemoteTree remote = kestrova::cli::scan_remote(path, basis, ssh_command);
        if (!remote.tree) {
            // Status 2 is treated as a usage error and shows the usage text. Any other failure is
            // printed after the shown form of the target, and its status becomes the exit status.
            if (remote.status == 2) return caches_usage_error(remote.tree.error());
            std::cerr << "kestrova-cli: " << terminal_text(remote.shown) << ": "
                      << terminal_text(remote.tree.error()) << "\n";
            return remote.status;
        }
        // Moved, not copied: the arena holds the nodes of the whole scan.
        tree = std::move(remote.tree.value().arena);
    } else {
        // Can only be tested once the target is known to be local; rejecting the option tells the
        // user it would have no effect.
        if (ssh_command) return caches_usage_error("--ssh-command applies to a remote target only");
        path = kestrova::cli::absolute_path(std::move(path));
        auto result = kestrova::scanner::fs::scan_root_frac(path, {}, {}, basis);
        if (!result) {
            std::cerr << terminal_text(result.error().text()) << "\n";
            return 1;
        }
        tree = std::move(result.value());
    }
    // Stopped at a limit: the list covers the part scanned, and the exit status says so.
    const bool stopped = tree.stats.truncated;
    // The notice goes to standard error, away from the list. The matches found so far are still
    // printed, and the command then ends with status 3.
    if (stopped) std::cerr << kestrova::scanner::fs::stopped_text(tree.nodes.size()) << "\n";
    const int done = stopped ? 3 : 0;
    const std::vector<known::CleanupMatch> matches = known::scan_known_folders(tree, disabled);

    if (json) {
        // Starting from an explicit array makes an empty result print as [] rather than null.
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const known::CleanupMatch& m : matches) {
            out.push_back({{"name", m.name},
                           {"path", m.path},
                           {"label", m.label},
                           {"ecosystem", m.ecosystem},
                           {"size", m.size},
                           {"color", hex_color(m.color)}});
        }
        std::cout << kestrova::utils::json_text(out) << "\n";
        return done;
    }
    for (const known::CleanupMatch& m : matches) {
        // Widths are minimums, so a label longer than 32 characters shifts its row instead of
        // being cut. The path comes last because its length varies, and it passes through
        // terminal_text as file names can hold control characters.
        std::printf("%-4s %-32s %10s  %s\n", m.ecosystem.c_str(), m.label.c_str(),
                    format_bytes(m.size).c_str(), terminal_text(m.path).c_str());
    }
    return done;
}

// kestrova-cli dupes PATH [--min-size BYTES] [--json]: the duplicate finder over a fresh scan.
#include "cli/commands.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/usage.h"
#include "core/models/dedup.h"
#include "core/models/settings.h"
#include "core/scanner/dedup.h"
#include "core/scanner/fs.h"
#include "core/utils/format.h"
#include "core/utils/json_text.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace {

namespace dedup = kestrova::scanner::dedup;
using kestrova::models::dedup::copy_count;
using kestrova::models::dedup::copy_index;
using kestrova::models::dedup::DuplicateGroup;
using kestrova::models::dedup::reclaimable_bytes;
using kestrova::utils::terminal_text;
using kestrova::utils::format::format_bytes;

constexpr std::string_view kDupesUsage = kestrova::cli::usage::kDupes;

int dupes_usage_error(const std::string& why) {
    std::cerr << "kestrova-cli: " << terminal_text(why) << "\n" << kDupesUsage;
    return 2;
}

// Accepts decimal digits only: no sign, space or unit, so "1M" and "-1" give no value, as does an
// empty text or a number that does not fit 64 bits.
std::optional<uint64_t> parse_bytes(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests n * 10 + digit for overflow without computing it. With n = 1844674407370955161 a
        // digit of 5 gives exactly the largest value and passes, while a 6 is refused.
        if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

int kestrova::cli::run_dupes(const std::vector<std::string_view>& args) {
    std::optional<std::string> path;
    std::optional<uint64_t> min_size;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--min-size") {
            if (i + 1 >= args.size()) return dupes_usage_error("--min-size needs a number of bytes");
            min_size = parse_bytes(args[++i]);
            if (!min_size) return dupes_usage_error("--min-size needs a number of bytes, not " + std::string(args[i]));
        } else if (kestrova::cli::is_help(a)) {
            return kestrova::cli::print_usage(kDupesUsage);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return dupes_usage_error("unknown option: " + std::string(a));
        } else {
            if (a == "--") {
                if (i + 1 >= args.size()) break;
                ++i;
            }
            if (path) return dupes_usage_error("only one PATH may be given");
            path = std::string(args[i]);
        }
    }
    if (!path) return dupes_usage_error("missing PATH");
    if (path->empty()) return dupes_usage_error("PATH is empty");
    *path = kestrova::cli::absolute_path(std::move(*path));

    auto scanned = kestrova::scanner::fs::scan_root_frac(*path, {});
    if (!scanned) {
        std::cerr << terminal_text(scanned.error().text()) << "\n";
        return 1;
    }
    // Stopped at a limit: the list covers the part scanned, and the exit status says so.
    const bool stopped = scanned.value().stats.truncated;
    if (stopped) std::cerr << kestrova::scanner::fs::stopped_text(scanned.value().nodes.size()) << "\n";
    const int done = stopped ? 3 : 0;
    dedup::DedupFilter filter = dedup::DedupFilter::from_settings(kestrova::models::settings::AppSettings{});
    if (min_size) filter.min_size = *min_size;
    std::atomic<uint64_t> progress{0};
    auto found = dedup::find_duplicates(scanned.value(), filter, progress);
    if (!found) {
        std::cerr << terminal_text(found.error().text()) << "\n";
        return 1;
    }
    const std::vector<DuplicateGroup>& groups = found.value();

    if (json) {
        // One group at a time: the text of the whole array, and a JSON tree of it, would be
        // several times the size of the groups themselves.
        std::cout << '[';
        for (size_t n = 0; n < groups.size(); ++n) {
            const DuplicateGroup& g = groups[n];
            nlohmann::ordered_json paths = nlohmann::ordered_json::array();
            // The names of each copy: deleting every copy but the first frees "reclaimable".
            nlohmann::ordered_json copies = nlohmann::ordered_json::array();
            for (size_t i = 0; i < g.paths.size(); ++i) {
                paths.push_back(g.paths[i]);
                if (i == 0 || copy_index(g, i) != copy_index(g, i - 1))
                    copies.push_back(nlohmann::ordered_json::array());
                copies.back().push_back(g.paths[i]);
            }
            const nlohmann::ordered_json group = {{"hash", kestrova::models::dedup::to_hex(g.hash)},
                                                  {"size", g.size},
                                                  {"reclaimable", reclaimable_bytes(g)},
                                                  {"paths", std::move(paths)},
                                                  {"copies", std::move(copies)}};
            if (n > 0) std::cout << ',';
            std::cout << kestrova::utils::json_text(group);
        }
        std::cout << "]\n";
        return done;
    }
    uint64_t total = 0;
    for (const DuplicateGroup& g : groups) {
        const uint64_t reclaim = reclaimable_bytes(g);
        total = total > std::numeric_limits<uint64_t>::max() - reclaim ? std::numeric_limits<uint64_t>::max()
                                                                         : total + reclaim;
        const size_t copies = copy_count(g);
        std::printf("%s reclaimable: %zu copies of %s (%llu bytes)", format_bytes(reclaim).c_str(),
                    copies, format_bytes(g.size).c_str(), static_cast<unsigned long long>(g.size));
        if (copies != g.paths.size()) std::printf(", %zu names", g.paths.size());
        std::printf("\n");
        for (size_t i = 0; i < g.paths.size(); ++i) {
            const bool another_name = i > 0 && copy_index(g, i) == copy_index(g, i - 1);
            std::printf("  %s%s\n", another_name ? "= " : "", terminal_text(g.paths[i]).c_str());
        }
    }
    std::printf("%zu duplicate group%s, %s reclaimable (%llu bytes)\n", groups.size(),
                groups.size() == 1 ? "" : "s", format_bytes(total).c_str(), static_cast<unsigned long long>(total));
    return done;
}

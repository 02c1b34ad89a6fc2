// kestrova-cli ages: the bytes and files of a folder by year of last modification, as the
// window's age view shows them.
//
//   kestrova-cli ages PATH [--json] [--disk-usage]
//
// Exit status: 0 on success, 1 when the walk fails (its text on standard error), 2 on a usage
// error, 3 when the walk stopped at a limit (the years cover the part scanned).
#include "cli/commands.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/usage.h"
#include "core/panels/ages.h"
#include "core/scanner/fs.h"
#include "core/utils/format.h"
#include "core/utils/json_text.h"
#include "core/utils/saturating.h"
#include "core/utils/utf8.h"

namespace {

namespace ages = kestrova::panels::ages;
using kestrova::utils::terminal_text;
using kestrova::utils::format::format_bytes;

constexpr std::string_view kAgesUsage = kestrova::cli::usage::kAges;

// Prints the reason with the usage text and returns the exit status, so callers can return the
// call itself. The reason may quote an argument, hence terminal_text.
int ages_usage_error(const std::string& why) {
    std::cerr << "kestrova-cli: " << terminal_text(why) << "\n" << kAgesUsage;
    return 2;
}

}  // namespace

// Runs in three steps: parse all arguments, scan the folder, then print the yearly totals as JSON
// or as a table. Usage errors return before any scan starts, and a help option returns as soon as
// it is met.
int kestrova::cli::run_ages(const std::vector<std::string_view>& args) {
    std::string path;
    bool have_path = false;
    bool json = false;
    auto basis = kestrova::models::size_basis::SizeBasis::Apparent;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--disk-usage") {
            basis = kestrova::models::size_basis::SizeBasis::OnDisk;
        } else if (kestrova::cli::is_help(a)) {
            return kestrova::cli::print_usage(kAgesUsage);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            // A lone "-" has length one and is therefore taken as the PATH, not as an option.
            return ages_usage_error("unknown option: " + std::string(a));
        } else {
            // Steps over "--" and takes the next argument literally, so "-- --json" scans a folder
            // named "--json". Only that one argument is exempt; option parsing resumes after it.
            if (a == "--" && i + 1 < args.size()) ++i;
            if (have_path) return ages_usage_error("only one PATH may be given");
            path = std::string(args[i]);
            have_path = true;
        }
    }
    if (!have_path) return ages_usage_error("missing PATH");
    // An argument that is present but empty, such as a quoted shell variable with no value, passes
    // the test above and is caught here.
    if (path.empty()) return ages_usage_error("PATH is empty");
    path = kestrova::cli::absolute_path(std::move(path));

    auto result = kestrova::scanner::fs::scan_root_frac(path, {}, {}, basis);
    if (!result) {
        std::cerr << terminal_text(result.error().text()) << "\n";
        return 1;
    }
    const auto& tree = result.value();
    // Stopped at a limit: the years cover the part scanned, and the exit status says so.
    const bool stopped = tree.stats.truncated;
    // Goes to standard error so that the JSON on standard output stays parseable. The results are
    // still printed, and both output forms return done.
    if (stopped) std::cerr << kestrova::scanner::fs::stopped_text(tree.nodes.size()) << "\n";
    const int done = stopped ? 3 : 0;
    const std::vector<ages::YearTotal> years = ages::by_year(tree, tree.root);
    uint64_t bytes = 0, files = 0;
    for (const ages::YearTotal& y : years) {
        // The sums use sat_add because plain unsigned addition would wrap around to a small total
        // on overflow.
        bytes = kestrova::utils::sat_add(bytes, y.bytes);
        files = kestrova::utils::sat_add(files, y.files);
    }

    if (json) {
        // The ordered variant writes keys in the order they are added here; the default json type
        // would sort them.
        nlohmann::ordered_json out;
        out["root"] = tree.root_path;
        out["basis"] = kestrova::models::size_basis::label(basis);
        out["size"] = bytes;
        out["files"] = files;
        // Set explicitly so that a folder without any years gives [] instead of a missing key.
        out["years"] = nlohmann::ordered_json::array();
        for (const ages::YearTotal& y : years) {
            // A file time without a known year becomes null in JSON and "unknown" in the table.
            // Both arms are wrapped in the json type because the conditional needs one common
            // type.
            out["years"].push_back({{"year", y.year == ages::UNKNOWN_YEAR ? nlohmann::ordered_json(nullptr)
                                                                          : nlohmann::ordered_json(y.year)},
                                    {"bytes", y.bytes},
                                    {"files", y.files}});
        }
        std::cout << kestrova::utils::json_text(out) << "\n";
        return done;
    }
    std::printf("%s\n", terminal_text(tree.root_path).c_str());
    for (const ages::YearTotal& y : years) {
        const std::string year = y.year == ages::UNKNOWN_YEAR ? "unknown" : std::to_string(y.year);
        // The year is padded to 8 columns and the size right-aligned in 12. The cast matches %llu
        // whatever type uint64_t has on the platform. Counts of 0 and 2 read "files", 1 reads
        // "file".
        std::printf("  %-8s %12s  %llu %s\n", year.c_str(), format_bytes(y.bytes).c_str(),
                    static_cast<unsigned long long>(y.files), y.files == 1 ? "file" : "files");
    }
    return done;
}

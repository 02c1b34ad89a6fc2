// The subcommands of kestrova-cli that live beside main.cpp, and what they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/ncdu_format.h"

namespace kestrova::cli {

// Each takes the arguments after its own name and returns the exit status.
int run_caches(const std::vector<std::string_view>& args);
int run_ages(const std::vector<std::string_view>& args);
int run_dupes(const std::vector<std::string_view>& args);
int run_delete(const std::vector<std::string_view>& args);
int run_diff(const std::vector<std::string_view>& args);
int run_history(const std::vector<std::string_view>& args);

// A relative path is scanned (and named) as the absolute path it means here, its components
// as given (platform::absolute_path: a ".." is never collapsed as text); an absolute or empty
// path comes back as it is.
std::string absolute_path(std::string path);

// "--help" or "-h" among a command's options: the command prints its usage (print_usage) and
// does nothing else.
bool is_help(std::string_view arg);

// Writes usage to standard output; the exit status of a --help, 0.
int print_usage(std::string_view usage);

// Whether a PATH operand names a folder on another machine (remote::target::looks_remote).
bool is_remote_target(std::string_view path);

// A remote target's tree, read over ssh with a "Receiving… N entries" line on a terminal.
// status is the exit status for a failure: 2 for a target or --ssh-command that cannot be
// used (the error never repeats the target), 1 when the scan failed; shown is the target as
// the output names it.
struct RemoteTree {
    utils::Result<models::ncdu_format::Imported, std::string> tree;
    int status = 0;
    std::string shown;
};
RemoteTree scan_remote(std::string_view text, models::size_basis::SizeBasis basis,
                       const std::optional<std::string>& ssh_option);

}  // namespace kestrova::cli

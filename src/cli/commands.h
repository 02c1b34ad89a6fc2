// The subcommands of kestrova-cli that live beside main.cpp, and what they share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::cli {

// Each takes the arguments after its own name and returns the exit status.
int run_caches(const std::vector<std::string_view>& args);
int run_ages(const std::vector<std::string_view>& args);
int run_dupes(const std::vector<std::string_view>& args);
int run_delete(const std::vector<std::string_view>& args);

// A relative path is scanned (and named) as the absolute path it means here, its components
// as given (platform::absolute_path: a ".." is never collapsed as text); an absolute or empty
// path comes back as it is.
std::string absolute_path(std::string path);

// "--help" or "-h" among a command's options: the command prints its usage (print_usage) and
// does nothing else.
bool is_help(std::string_view arg);

// Writes usage to standard output; the exit status of a --help, 0.
int print_usage(std::string_view usage);

}  // namespace kestrova::cli

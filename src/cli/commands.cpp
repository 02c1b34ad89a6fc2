#include "cli/commands.h"

#include <iostream>

#include "platform/current_dir.h"

namespace kestrova::cli {

std::string absolute_path(std::string path) { return platform::absolute_path(path); }

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

int print_usage(std::string_view usage) {
    std::cout << usage;
    return 0;
}

}  // namespace kestrova::cli

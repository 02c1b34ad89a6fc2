#include "cli/commands.h"

#include "platform/current_dir.h"

namespace kestrova::cli {

std::string absolute_path(std::string path) { return platform::absolute_path(path); }

}  // namespace kestrova::cli

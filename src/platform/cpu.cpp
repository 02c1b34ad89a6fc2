/*
 * Counts physical cores by reading the online CPU list from sysfs and collecting each CPU's
 * package and core ids in a set, whose size is the answer.
 */
#include "platform/cpu.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace kestrova::platform {

namespace {

// Parses a CPU list such as "0-3,6,8-9".
std::set<int> parse_cpu_list(const std::string& text) {
    // A set, so overlapping ranges add a CPU once; "0-3,6" gives 0, 1, 2, 3 and 6.
    std::set<int> cpus;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(',', i);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(i, end - i);
        int a = 0, b = 0;
        if (std::sscanf(part.c_str(), "%d-%d", &a, &b) == 2) {
            for (int c = a; c <= b; ++c) cpus.insert(c);
        } else if (std::sscanf(part.c_str(), "%d", &a) == 1) {
            // Reached for a single number, where the range pattern converts just one value.
            cpus.insert(a);
        }
        i = end + 1;
    }
    return cpus;
}

bool read_int(const std::string& path, int& out) {
    std::ifstream in(path);
    return static_cast<bool>(in >> out);
}

}  // namespace

int physical_cpu_count() {
    std::ifstream online("/sys/devices/system/cpu/online");
    std::string list;
    if (!std::getline(online, list)) return 0;
    std::set<std::pair<int, int>> cores;
    for (int cpu : parse_cpu_list(list)) {
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        int package = 0, core = 0;
        // One unreadable CPU voids the whole count rather than giving a partial one.
        if (!read_int(base + "physical_package_id", package) || !read_int(base + "core_id", core)) {
            return 0;
        }
        // Core ids can repeat across packages, hence the pair. Two hardware threads of one core
        // share a pair and count once.
        cores.emplace(package, core);
    }
    return static_cast<int>(cores.size());
}

}  // namespace kestrova::platform

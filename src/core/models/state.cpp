#include "core/models/state.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

namespace kestrova::models::state {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Whether one entry of a "filesystems" list grants the whole host: "host" with no mode or
// any of the modes ":ro", ":rw" and ":create". "host-os" and "host-etc" grant system folders
// only, and a leading "!" takes a permission away.
bool grants_host(std::string_view entry) {
    if (entry.substr(0, 4) != "host") return false;
    const std::string_view mode = entry.substr(4);
    return mode.empty() || mode == ":ro" || mode == ":rw" || mode == ":create";
}

// Whether the "filesystems" key of the [Context] group of a sandbox description grants the
// whole host. The description is a key file: "[Group]" headers, "key=value" lines, lists
// separated by ";", comments starting with "#".
bool context_grants_host(std::istream& in) {
    bool in_context = false;
    bool granted = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view l = trim(line);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '[') {
            in_context = l == "[Context]";
            continue;
        }
        if (!in_context) continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos || trim(l.substr(0, eq)) != "filesystems") continue;
        // A repeated key replaces the earlier value.
        granted = false;
        std::string_view rest = l.substr(eq + 1);
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            if (grants_host(trim(rest.substr(0, semi)))) granted = true;
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    }
    return granted;
}

}  // namespace

std::optional<std::string> ScanLive::current() const {
    std::lock_guard lock(current_mu_);
    return current_;
}

void ScanLive::set_current(std::string_view name) {
    std::lock_guard lock(current_mu_);
    current_.emplace(name);
}

ScannerState::ScannerState(settings::AppSettings settings_in,
                           std::vector<utils::disks::DiskEntry> disks_in,
                           std::vector<cloud::accounts::CloudAccount> cloud_accounts_in,
                           bool full_disk_access_in)
    : settings(std::move(settings_in)),
      disks(std::move(disks_in)),
      cloud_accounts(std::move(cloud_accounts_in)),
      full_disk_access(full_disk_access_in),
      light(settings.light_mode),
      color_by_size(settings.color_mode_by_size),
      color_by_age(settings.color_mode_by_age),
      ring_depth(settings.ring_depth) {}

void ScannerState::refresh_disks() { disks = utils::disks::list_disks(); }

bool probe_full_disk_access(const std::string& flatpak_info) {
    struct stat st;
    if (::stat(flatpak_info.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    std::ifstream in(flatpak_info);
    if (!in) return false;
    return context_grants_host(in);
}

}  // namespace kestrova::models::state

#include "core/utils/disks.h"

#include <algorithm>
#include <ostream>
#include <unordered_map>

#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::utils::disks {

namespace {

using platform::MountRecord;

struct NetworkType {
    std::string_view fs_type;  // upper case
    std::string_view protocol;
};

constexpr NetworkType kNetworkTypes[] = {
    {"NFS", "NFS"},      {"NFS4", "NFS"},           {"CIFS", "SMB"},
    {"SMB3", "SMB"},     {"SMBFS", "SMB"},          {"AFPFS", "AFP"},
    {"DAVFS", "WebDAV"}, {"FUSE.DAVFS2", "WebDAV"}, {"WEBDAV", "WebDAV"},
};

// libmount counts these as pseudo file systems, but they are folders a virtual machine's
// host shares with it: real files worth scanning.
constexpr std::string_view kSharedFolderTypes[] = {"virtiofs", "vboxsf"};

constexpr std::string_view kSystemRoots[] = {"/proc", "/sys", "/dev", "/run", "/snap"};

std::string ascii_upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool is_root(std::string_view path) { return paths_equal(path, "/"); }

// Pseudo file systems hold no user data; the root is listed whatever its type (a live
// system or a container runs from overlay or tmpfs).
bool is_pseudo(const MountRecord& r) {
    if (!r.pseudo || is_root(r.mount_point)) return false;
    return std::find(std::begin(kSharedFolderTypes), std::end(kSharedFolderTypes), r.fs_type) ==
           std::end(kSharedFolderTypes);
}

std::string name_of(const MountRecord& r, const Probes& probes) {
    if (probes.label) {
        if (auto label = probes.label(r); label && !label->empty()) return to_utf8_lossy(*label);
    }
    if (auto last = file_name(r.mount_point)) return to_utf8_lossy(*last);
    if (is_root(r.mount_point) && probes.host_name) {
        if (std::string host = probes.host_name(); !host.empty()) return to_utf8_lossy(host);
    }
    return to_utf8_lossy(r.mount_point);
}

}  // namespace

std::string describe(const DriveKind& kind) {
    if (const auto* n = kind.network()) return "Network (" + n->protocol + ", " + n->source + ")";
    if (const auto* c = kind.cloud()) return "Cloud (" + c->provider + ")";
    return "Local";
}

std::ostream& operator<<(std::ostream& os, const DriveKind& kind) { return os << describe(kind); }

std::ostream& operator<<(std::ostream& os, const DiskEntry& e) {
    return os << '"' << e.name << "\" at " << display_path(e.mount_point) << ", " << e.fs_type
              << ", " << e.kind << ", " << e.total_bytes << " bytes, " << e.available_bytes
              << " available";
}

Probes Probes::system() {
    Probes p;
    p.is_directory = [](const std::string& path) { return platform::is_directory(path.c_str()); };
    p.sizes = [](const std::string& path) { return platform::fs_sizes(path.c_str()); };
    p.label = [](const MountRecord& r) { return platform::volume_label(r); };
    p.host_name = [] { return platform::host_name(); };
    return p;
}

DriveKind classify(std::string_view fs_type, std::string_view source) {
    const std::string upper = ascii_upper(std::string(fs_type));
    for (const NetworkType& t : kNetworkTypes) {
        if (upper == t.fs_type) {
            return DriveKind::Network{std::string(t.protocol), to_utf8_lossy(source)};
        }
    }
    return DriveKind::Local{};
}

bool is_system_mount_point(std::string_view path) {
    if (path_within(path, "/run/media")) return false;
    return std::any_of(std::begin(kSystemRoots), std::end(kSystemRoots),
                       [&](std::string_view root) { return path_within(path, root); });
}

std::vector<DiskEntry> list_disks() { return list_disks(platform::kMountTable); }

std::vector<DiskEntry> list_disks(const std::string& mount_table, const Probes& probes) {
    const auto table = platform::read_mount_table(mount_table.c_str());
    if (!table) return {};
    const std::vector<MountRecord>& mounts = *table;

    // A later mount on the same path covers an earlier one: only the top one is reachable
    // (and statvfs of the path would report it for both).
    std::unordered_map<std::string, size_t> top_at;
    for (size_t i = 0; i < mounts.size(); ++i) top_at[mounts[i].mount_point] = i;

    std::vector<const MountRecord*> kept;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const MountRecord& r = mounts[i];
        if (top_at[r.mount_point] != i) continue;
        if (is_system_mount_point(r.mount_point) || is_pseudo(r)) continue;
        // A bind-mounted file (containers bind /etc/hosts and the like) is not a volume.
        if (!probes.is_directory || !probes.is_directory(r.mount_point)) continue;
        kept.push_back(&r);
    }

    // One file system mounted in several places (bind mounts) is listed once: at the mount
    // showing the widest part of it, the first in table order among equals. Mounts of
    // disjoint parts (btrfs subvolumes such as /@ and /@home) are separate volumes.
    std::vector<const MountRecord*> unique;
    for (size_t i = 0; i < kept.size(); ++i) {
        const MountRecord& r = *kept[i];
        bool covered = false;
        for (size_t j = 0; j < kept.size() && !covered && r.device != 0; ++j) {
            const MountRecord& o = *kept[j];
            if (j == i || o.device != r.device || !path_within(r.root, o.root)) continue;
            covered = !paths_equal(r.root, o.root) || j < i;
        }
        if (!covered) unique.push_back(&r);
    }

    std::vector<DiskEntry> out;
    for (const MountRecord* r : unique) {
        DiskEntry e;
        e.mount_point = r->mount_point;
        e.fs_type = ascii_upper(to_utf8_lossy(r->fs_type));
        e.kind = classify(r->fs_type, r->source);
        // A failed query keeps the volume with zero sizes (an unreachable share still shows);
        // a file system that reports no blocks at all holds nothing to scan.
        if (auto sizes = probes.sizes ? probes.sizes(r->mount_point) : std::nullopt) {
            if (sizes->total_bytes == 0) continue;
            e.total_bytes = sizes->total_bytes;
            e.available_bytes = sizes->available_bytes;
            // A size source that knows no reserve: what is available is all that is free.
            e.free_bytes = std::max(sizes->free_bytes, sizes->available_bytes);
        }
        e.name = name_of(*r, probes);
        out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(), [](const DiskEntry& a, const DiskEntry& b) {
        return a.total_bytes > b.total_bytes;
    });
    return out;
}

}  // namespace kestrova::utils::disks

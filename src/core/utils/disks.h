// The mounted volumes offered as scan targets, read from the mount table.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/mounts.h"

namespace kestrova::utils::disks {

// The kind of a scan target. The alternatives keep this order (Local, Network, Cloud).
struct DriveKind {
    struct Local {
        bool operator==(const Local&) const = default;
    };
    struct Network {
        std::string protocol;  // "NFS", "SMB", "AFP" or "WebDAV"
        std::string source;    // the mounted-from name, e.g. "//server/share"
        bool operator==(const Network&) const = default;
    };
    // Produced by cloud scans only, never by list_disks.
    struct Cloud {
        std::string provider;  // the provider's display name
        bool operator==(const Cloud&) const = default;
    };

    std::variant<Local, Network, Cloud> value;

    DriveKind() = default;
    DriveKind(Local v) : value(v) {}
    DriveKind(Network v) : value(std::move(v)) {}
    DriveKind(Cloud v) : value(std::move(v)) {}

    bool is_local() const { return std::holds_alternative<Local>(value); }
    const Network* network() const { return std::get_if<Network>(&value); }
    const Cloud* cloud() const { return std::get_if<Cloud>(&value); }

    bool operator==(const DriveKind&) const = default;
};

// One mounted volume.
struct DiskEntry {
    std::string name;         // label, else last component of mount_point; lossy UTF-8
    std::string mount_point;  // raw path as the mount table gives it ("/" for the root)
    std::string fs_type;      // the type name upper-cased, e.g. "EXT4", "NFS4", "FUSE.SSHFS"
    DriveKind kind;
    uint64_t total_bytes = 0;      // 0 when the size query failed
    uint64_t available_bytes = 0;  // space an unprivileged user may still fill
    uint64_t free_bytes = 0;       // all free space, the blocks reserved for root included

    // What df calls used: total minus free, so that blocks reserved for root, which nobody
    // has filled, do not count as used.
    uint64_t used_bytes() const { return total_bytes > free_bytes ? total_bytes - free_bytes : 0; }

    bool operator==(const DiskEntry&) const = default;
};

// "Local", "Network (SMB, //server/share)", "Cloud (Dropbox)".
std::string describe(const DriveKind& kind);
// One line: name, mount point, type, kind and both sizes in bytes.
std::ostream& operator<<(std::ostream& os, const DriveKind& kind);
std::ostream& operator<<(std::ostream& os, const DiskEntry& entry);

// What list_disks asks of the system, replaceable so tests can feed fixed answers.
struct Probes {
    // Whether the path (following links, never triggering an automount) is a folder.
    std::function<bool(const std::string& path)> is_directory;
    // statvfs sizes; none when the query fails.
    std::function<std::optional<platform::FsSizes>(const std::string& path)> sizes;
    // The file-system label of a mount, raw bytes; none when it has none.
    std::function<std::optional<std::string>(const platform::MountRecord&)> label;
    std::function<std::string()> host_name;

    // The real system calls of src/platform.
    static Probes system();
};

// The kind list_disks gives a mount of this type: Network for the network file systems
// (type compared in any letter case), Local for everything else.
DriveKind classify(std::string_view fs_type, std::string_view source);

// Mount points that belong to the system and are never listed: /proc, /sys, /dev, /run
// (but not /run/media, where desktops mount removable media) and /snap, each with all it
// holds. Compared component by component.
bool is_system_mount_point(std::string_view path);

// Every mounted volume of this process's mount table, largest total size first (equal
// sizes keep table order). Never fails: an unreadable table gives an empty list. Blocks
// as long as statvfs of a mount does (an unreachable network share can hold it up).
std::vector<DiskEntry> list_disks();

// The same over another table in mountinfo format, with the given probes.
std::vector<DiskEntry> list_disks(const std::string& mount_table,
                                  const Probes& probes = Probes::system());

}  // namespace kestrova::utils::disks

// The mount table through libmount, volume labels through libblkid, file-system sizes
// through statvfs, and the kernel's mount-change events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform {

// The live mount table of this process's mount namespace.
inline constexpr const char* kMountTable = "/proc/self/mountinfo";

// One line of a mount table. Texts are raw bytes with the table's octal escapes (\040 and
// the like) already undone.
struct MountRecord {
    std::string mount_point;
    std::string fs_type;  // as the kernel names it, e.g. "ext4", "nfs4", "fuse.sshfs"
    std::string source;   // mounted-from name: "/dev/sda1", "//server/share"; may be empty
    std::string root;     // folder of the file system shown here: "/" for all of it, else
                          // the folder of a bind mount or a btrfs subvolume
    uint64_t device = 0;  // the mount's device number (makedev of the table's major:minor)
    bool pseudo = false;  // libmount counts the type as a pseudo file system (proc, tmpfs...)
};

// Parses a table in /proc/self/mountinfo format, in table order. Malformed lines are
// skipped; none when the file cannot be read.
std::optional<std::vector<MountRecord>> read_mount_table(const char* path);

struct FsSizes {
    uint64_t total_bytes = 0;      // fragment size x blocks (saturating)
    uint64_t available_bytes = 0;  // fragment size x blocks available to unprivileged users
    uint64_t free_bytes = 0;       // fragment size x free blocks, those reserved for root too
};

// statvfs of path; none when the call fails. May block on an unreachable network mount.
std::optional<FsSizes> fs_sizes(const char* path);

// True when path (following symbolic links, never triggering an automount) is a folder.
bool is_directory(const char* path);

// The file-system label of a mount's device: libblkid's probe of the source when it is a
// block device (needs read access to the device), else the /dev/disk/by-label link that
// resolves to the same device. Raw bytes; none when there is no label or it is unknown.
std::optional<std::string> volume_label(const MountRecord& mount);
// The same with another folder of label links in place of /dev/disk/by-label.
std::optional<std::string> volume_label(const MountRecord& mount, const char* by_label_dir);

// This machine's host name; empty when unknown.
std::string host_name();

// ----------------------------------------------------------------------------------------
// Mount-change events.

enum class MountWait {
    Changed,  // the mount table changed (something was mounted, unmounted or moved)
    Again,    // woke without a change (interrupted): wait again
    Failed,   // the event source is broken for good
};

// Blocking source of mount-table changes, used by one thread at a time.
class MountEvents {
  public:
    virtual ~MountEvents() = default;
    // Blocks until the next change; events that arrived together are reported once.
    virtual MountWait wait() = 0;
};

// libmount's kernel monitor of this process's mount namespace; null when it cannot be set up.
std::unique_ptr<MountEvents> open_mount_monitor();

}  // namespace kestrova::platform

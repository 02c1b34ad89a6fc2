/*
 * Reads mount records, file-system sizes and labels and waits for mount changes, turning library
 * handles into plain values the caller owns. A record from the table later selects its own label:
 * its source is probed as a block device first, and a folder of udev links is searched when that
 * yields nothing. Failed lookups come back as an empty optional, string or pointer. Only the
 * monitor object keeps a library handle beyond the call that made it.
 */
#include "platform/mounts.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <libmount/libmount.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/listing.h"

namespace kestrova::platform {

namespace {

// Constructing a std::string from a null pointer is undefined, so a text the table entry lacks
// becomes an empty string.
std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// A product beyond 64 bits becomes UINT64_MAX instead of wrapping to a small, believable size.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev names the links in /dev/disk/by-label with unsafe bytes written as \xNN.
std::string decode_udev_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        // An escape needs four characters, so i + 3 must still be inside the name. For
        // "My\x20Disk" the digits 2 and 0 give 2 * 16 + 0 = 32, a space; with a bad digit the
        // backslash is kept as it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = hex_digit(name[i + 2]);
            const int lo = hex_digit(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

// The device number of source when it names a block device by an absolute path.
std::optional<dev_t> block_device_of(const std::string& source) {
    struct stat st;
    // A network source such as "//server/share" also starts with '/', so the S_ISBLK test is what
    // really decides. stat follows links, which lets a symbolic link to a device node count as
    // that device.
    if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0 ||
        !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    return st.st_rdev;
}

std::optional<std::string> probe_label(const std::string& device_path) {
    blkid_probe pr = blkid_new_probe_from_filename(device_path.c_str());
    if (!pr) return std::nullopt;
    std::optional<std::string> label;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL);
    const char* data = nullptr;
    size_t len = 0;
    if (blkid_do_safeprobe(pr) == 0 && blkid_probe_lookup_value(pr, "LABEL", &data, &len) == 0 &&
        data) {
        // The text belongs to the probe, so it is copied before the probe is freed. strnlen cuts
        // it at the first NUL without reading past len.
        label.emplace(data, ::strnlen(data, len));
    }
    blkid_free_probe(pr);
    return label;
}

std::optional<std::string> by_label_link(const char* dir, std::optional<dev_t> source_dev,
                                         dev_t mount_dev) {
    DIR* d = ::opendir(dir);
    if (!d) return std::nullopt;
    std::optional<std::string> label;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = std::string(dir) + "/" + e->d_name;
        struct stat st;
        if (::stat(link.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        // Either number may match: some file systems, btrfs among them, report a mount device that
        // differs from the block device they lie on. Zero means the mount's device is unknown and
        // must not match.
        if ((source_dev && st.st_rdev == *source_dev) ||
            (mount_dev != 0 && st.st_rdev == mount_dev)) {
            label = decode_udev_name(e->d_name);
            break;
        }
    }
    ::closedir(d);
    return label;
}

// Owns the monitor handed to it and drops that reference on destruction.
class LibmountEvents final : public MountEvents {
  public:
    explicit LibmountEvents(libmnt_monitor* mn) : mn_(mn) {}
    ~LibmountEvents() override { mnt_unref_monitor(mn_); }

    MountWait wait() override {
        // A timeout of -1 waits without limit. Positive means a change, 0 or an interrupted call
        // sends the caller round again, and other errors end the event source.
        const int rc = mnt_monitor_wait(mn_, -1);
        if (rc > 0) {
            // Consume the change so that the next wait blocks until a new one.
            while (mnt_monitor_next_change(mn_, nullptr, nullptr) == 0) {
            }
            return MountWait::Changed;
        }
        if (rc == 0 || rc == -EINTR) return MountWait::Again;
        return MountWait::Failed;
    }

  private:
    libmnt_monitor* mn_;
};

}  // namespace

std::optional<std::vector<MountRecord>> read_mount_table(const char* path) {
    libmnt_table* tb = mnt_new_table();
    if (!tb) return std::nullopt;
    // Without a parser error callback libmount skips malformed lines and goes on.
    if (mnt_table_parse_file(tb, path) != 0) {
        mnt_unref_table(tb);
        return std::nullopt;
    }
    std::vector<MountRecord> out;
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(tb, it, &fs) == 0) {
        MountRecord r;
        // The getters return pointers into the table, so each text is copied before the table is
        // released below.
        r.mount_point = text_or_empty(mnt_fs_get_target(fs));
        r.fs_type = text_or_empty(mnt_fs_get_fstype(fs));
        r.source = text_or_empty(mnt_fs_get_source(fs));
        r.root = text_or_empty(mnt_fs_get_root(fs));
        r.device = mnt_fs_get_devno(fs);
        r.pseudo = mnt_fs_is_pseudofs(fs) != 0;
        // An entry without a mount point is left out, so callers can rely on mount_point being
        // non-empty.
        if (!r.mount_point.empty()) out.push_back(std::move(r));
    }
    mnt_free_iter(it);
    mnt_unref_table(tb);
    return out;
}

std::optional<FsSizes> fs_sizes(const char* path) {
    struct statvfs sv;
    std::memset(&sv, 0, sizeof sv);
    if (::statvfs(path, &sv) != 0) return std::nullopt;
    // f_blocks counts fragments; f_bsize is only the preferred I/O size on Linux.
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    return FsSizes{saturating_mul(unit, sv.f_blocks), saturating_mul(unit, sv.f_bavail),
                   saturating_mul(unit, sv.f_bfree)};
}

bool is_directory(const char* path) {
    EntryStat st;
    return stat_path(path, /*follow=*/true, st) == 0 && st.type == EntryType::Directory;
}

std::optional<std::string> volume_label(const MountRecord& mount) {
    return volume_label(mount, "/dev/disk/by-label");
}

std::optional<std::string> volume_label(const MountRecord& mount, const char* by_label_dir) {
    const std::optional<dev_t> dev = block_device_of(mount.source);
    if (dev) {
        // An empty label from the probe does not end the search; the links are still tried, as
        // they are when the device cannot be read.
        if (auto label = probe_label(mount.source); label && !label->empty()) return label;
    }
    // When the source is no block device, dev is empty and the links are compared with the mount's
    // own device number alone.
    auto label = by_label_link(by_label_dir, dev, static_cast<dev_t>(mount.device));
    if (label && label->empty()) return std::nullopt;
    return label;
}

std::string host_name() {
    char buf[HOST_NAME_MAX + 1];
    if (::gethostname(buf, sizeof buf) != 0) return {};
    // gethostname may leave a truncated name unterminated, so the last byte is set by hand.
    buf[HOST_NAME_MAX] = '\0';
    return buf;
}

std::unique_ptr<MountEvents> open_mount_monitor() {
    libmnt_monitor* mn = mnt_new_monitor();
    if (!mn) return nullptr;
    // Opening the descriptor now makes a broken set-up visible here, not at the first wait.
    if (mnt_monitor_enable_kernel(mn, 1) != 0 || mnt_monitor_get_fd(mn) < 0) {
        mnt_unref_monitor(mn);
        return nullptr;
    }
    // From here the returned object owns the monitor; the failure path above has to release it
    // itself.
    return std::make_unique<LibmountEvents>(mn);
}

}  // namespace kestrova::platform

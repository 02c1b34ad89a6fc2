/*
 * Opens folders, reads their raw entry records and fetches entry metadata, mostly by direct Linux
 * system calls. A DirHandle owns one descriptor: opening it drops the previous one and records the
 * folder's identity, after which read_batch can be called until it returns 0. The stat functions
 * need no handle and share fill to translate the kernel's answer. Failures come back as errno
 * values, positive except from read_batch, where a positive number is a byte count.
 */
#include "platform/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptors.h"
#include "platform/long_path.h"

namespace kestrova::platform {

// The kernel's record starts with an 8-byte inode, an 8-byte offset and a 2-byte length, so the
// type byte sits at 8 + 8 + 2 = 18.
static_assert(offsetof(DirentHeader, d_type) == 18, "linux_dirent64 layout");

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the message, possibly not in buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

// Symbolic links, sockets and devices all become Other. Unknown means the file system did not give
// a type, so only a stat can tell.
EntryType entry_type_from_dtype(unsigned char d_type) {
    switch (d_type) {
        case DT_REG:
            return EntryType::Regular;
        case DT_DIR:
            return EntryType::Directory;
        case DT_UNKNOWN:
            return EntryType::Unknown;
        default:
            return EntryType::Other;
    }
}

DirHandle::~DirHandle() { close(); }

// open and close go straight to the system: the C library's wrappers make them thread
// cancellation points, a measurable cost once per folder that the walk's pool threads, which
// are never cancelled, do not need.
void DirHandle::close() {
    // Descriptor 0 is valid, so -1 marks a closed handle and a second close does nothing.
    if (fd_ >= 0) {
        ::syscall(SYS_close, fd_);
        note_closed();
    }
    fd_ = -1;
}

// Both wait for a descriptor when the process has none to give (platform/descriptors.h).
int DirHandle::open(const std::string& path, bool follow) {
    close();
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow) flags |= O_NOFOLLOW;
    const int fd = open_waiting([&] {
        // Both branches yield a descriptor or a negative errno, which is turned positive for the
        // caller below.
        if (!fits_one_call(path.size())) return open_path(path.c_str(), path.size(), flags);
        const int got = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path.c_str(), flags));
        return got < 0 ? -errno : got;
    });
    if (fd < 0) return -fd;
    fd_ = fd;
    note_identity();
    return 0;
}

// parent_fd must not be this handle's own descriptor, because close() runs before the open. A
// symbolic link as name is refused.
int DirHandle::open_at(int parent_fd, const char* name) {
    close();
    const int fd = open_waiting([&] {
        const int got = static_cast<int>(
            ::syscall(SYS_openat, parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        return got < 0 ? -errno : got;
    });
    if (fd < 0) return -fd;
    fd_ = fd;
    note_identity();
    return 0;
}

// Asks the open descriptor rather than the path, so a rename in between cannot mix up two folders.
// If fstat fails the fields are 0 and the open still succeeds.
void DirHandle::note_identity() {
    struct stat st;
    const bool known = ::fstat(fd_, &st) == 0;
    dev_ = known ? static_cast<uint64_t>(st.st_dev) : 0;
    ino_ = known ? static_cast<uint64_t>(st.st_ino) : 0;
    blocks_ = known ? static_cast<uint64_t>(st.st_blocks) : 0;
    mtime_ = known ? static_cast<int64_t>(st.st_mtime) : 0;
}

long DirHandle::read_batch(char* buf, size_t len) {
    const long n = ::syscall(SYS_getdents64, fd_, buf, len);
    return n < 0 ? -errno : n;
}

namespace {

int fill(const struct statx& sx, EntryStat& out) {
    if (S_ISREG(sx.stx_mode)) {
        out.type = EntryType::Regular;
    } else if (S_ISDIR(sx.stx_mode)) {
        out.type = EntryType::Directory;
    } else {
        out.type = EntryType::Other;
    }
    out.size = sx.stx_size;
    out.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    // A file system may not supply a time; 0 then stands for none.
    out.mtime = (sx.stx_mask & STATX_MTIME) ? sx.stx_mtime.tv_sec : 0;
    return 0;
}

}  // namespace

// Without allocation, the allocated, inode and links fields of out are left as they were. On
// failure nothing in out is written.
int stat_at(int dirfd, const char* name, EntryStat& out, bool allocation) {
    struct statx sx;
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | (allocation ? STATX_BLOCKS | STATX_NLINK | STATX_INO : 0u);
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
        return errno;
    }
    fill(sx, out);
    if (allocation) {
        // statx counts 512-byte units whatever the file system's block size: 8 blocks are 4096
        // bytes.
        out.allocated = sx.stx_blocks * 512;
        out.inode = sx.stx_ino;
        out.links = sx.stx_nlink;
    }
    return 0;
}

int stat_path(const char* path, bool follow, EntryStat& out) {
    struct statx sx;
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;
    if (const int e = statx_path(path, std::strlen(path), flags, STATX_TYPE | STATX_SIZE | STATX_MTIME, sx)) return e;
    return fill(sx, out);
}

bool holds_bundles(const char* path) {
    struct statfs sf;
    if (::statfs(path, &sf) != 0) return false;
    // HFS+ and HFSX, and APFS as the Linux APFS driver reports it ("NXSB", "APSB").
    constexpr uint64_t kMagics[] = {0x482B, 0x4858, 0x4253584E, 0x42535041};
    // Narrowing to 32 bits first keeps a negative f_type from being sign-extended and missing its
    // match.
    const auto type = static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type));
    for (const uint64_t m : kMagics) {
        if (type == m) return true;
    }
    return false;
}

std::optional<uint64_t> used_inodes(const char* path) {
    struct statfs sf;
    if (::statfs(path, &sf) != 0) return std::nullopt;
    const auto files = static_cast<uint64_t>(sf.f_files);
    const auto ffree = static_cast<uint64_t>(sf.f_ffree);
    // With 1000 inodes and 400 free this gives 600. The comparison prevents unsigned wraparound,
    // and a file system reporting 0 for both yields 0, distinct from the empty result on failure.
    return files > ffree ? files - ffree : 0;
}

}  // namespace kestrova::platform

// Linux folder listing: getdents64 batches and statx where the directory entry does not
// already tell what is needed. All calls are relative to an open folder where possible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Size of the buffer one getdents64 call fills.
inline constexpr size_t kListingBufferBytes = 256 * 1024;

enum class EntryType : uint8_t { Regular, Directory, Other, Unknown };

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int err);

// An open folder. Closes on destruction.
class DirHandle {
public:
    DirHandle() = default;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    // The open folder changes hands; other is left closed.
    DirHandle(DirHandle&& other) noexcept { take(other); }
    DirHandle& operator=(DirHandle&& other) noexcept {
        if (this != &other) {
            close();
            take(other);
        }
        return *this;
    }
    ~DirHandle();

    // Opens the folder at path, of any length, for listing; a symbolic link as the last
    // component is followed only when follow is set. Returns 0 or an error number. Both opens
    // wait for a descriptor while the process is out of them (platform/descriptors.h): EMFILE
    // or ENFILE is returned only when none was given back for a while.
    int open(const std::string& path, bool follow);
    // Opens the entry name (one path component) of the open folder parent_fd, never
    // following a symbolic link. Costs one lookup however deep the folder lies, where open()
    // walks the whole path again. Returns 0 or an error number.
    int open_at(int parent_fd, const char* name);
    int fd() const { return fd_; }
    // Device of the open folder (0 when unknown).
    uint64_t device() const { return dev_; }
    // Inode of the open folder (0 when unknown).
    uint64_t inode() const { return ino_; }
    // Bytes allocated to the open folder itself (512-byte blocks, as du counts them).
    uint64_t allocated() const { return blocks_ * 512; }
    // Last modification of the open folder, seconds since the epoch (0 when unknown).
    int64_t mtime() const { return mtime_; }
    // Fills buf with the next batch of raw entries: bytes written, 0 at the end, or
    // -errno.
    long read_batch(char* buf, size_t len);
    void close();

private:
    // Device and own blocks of the folder just opened.
    void note_identity();
    void take(DirHandle& other) {
        fd_ = other.fd_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        blocks_ = other.blocks_;
        mtime_ = other.mtime_;
        other.fd_ = -1;
    }

    int fd_ = -1;
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
    uint64_t blocks_ = 0;
    int64_t mtime_ = 0;
};

struct RawEntry {
    std::string_view name;  // raw bytes, never "." or ".."
    EntryType type;
};

// Calls f(RawEntry) for every entry of one batch, in listing order.
template <typename F>
void for_each_entry(const char* buf, long len, F&& f);

struct EntryStat {
    EntryType type;
    uint64_t size;    // apparent length of a regular file's data
    uint64_t device;  // comparable with DirHandle::device()
    int64_t mtime = 0;  // last modification, seconds since the epoch
    // Only filled when asked for (allocation): bytes allocated (512-byte blocks), the inode
    // and its link count.
    uint64_t allocated = 0;
    uint64_t inode = 0;
    uint32_t links = 0;
};

// statx of name inside the open folder dirfd, without following links or automounts (type,
// size, device and modification time). name must be NUL-terminated in memory. allocation also asks for the allocated blocks, the
// inode and the link count. Returns 0 or an error number.
int stat_at(int dirfd, const char* name, EntryStat& out, bool allocation = false);

// statx of a whole path, of any length; follow decides whether a final symbolic link is
// followed.
int stat_path(const char* path, bool follow, EntryStat& out);

// Used inode count of the file system holding path (files minus free slots), if known.
std::optional<uint64_t> used_inodes(const char* path);

// Whether the file system holding path is one of the other desktop system's (HFS+, APFS),
// where application bundles and similar packages exist; false when it cannot be told.
bool holds_bundles(const char* path);

// ----------------------------------------------------------------------------------------
// Implementation detail of for_each_entry.
struct DirentHeader {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // char d_name[] follows
};
EntryType entry_type_from_dtype(unsigned char d_type);

template <typename F>
void for_each_entry(const char* buf, long len, F&& f) {
    long pos = 0;
    while (pos < len) {
        const auto* h = reinterpret_cast<const DirentHeader*>(buf + pos);
        const char* name = buf + pos + offsetof(DirentHeader, d_type) + 1;
        pos += h->d_reclen;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        f(RawEntry{std::string_view(name), entry_type_from_dtype(h->d_type)});
    }
}

}  // namespace kestrova::platform

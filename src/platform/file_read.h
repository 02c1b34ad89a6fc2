// Reading whole files without filling the system's page cache, for hashing many files in one
// pass (the duplicate finder). Each open file is advised as read once, front to back
// (POSIX_FADV_SEQUENTIAL), and its cached pages are dropped when it is closed
// (POSIX_FADV_DONTNEED), so hashing a disk does not evict what other programs use.
//
// FileOpener is the seam: the core reads through it, tests wrap it to count or fail reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::platform {

// One open regular file. Closing (destruction) drops its cached pages.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // Reads up to len bytes at the current position: the count read, 0 at the end of the file,
    // or -errno.
    virtual long read(void* buf, size_t len) = 0;
    // Reads up to len bytes at offset without moving the position: same results as read.
    virtual long read_at(void* buf, size_t len, uint64_t offset) = 0;
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Opens path read-only (symbolic links followed); none when it cannot be opened or is not
    // a regular file (folders, FIFOs and devices are refused, so a FIFO put in a file's place
    // cannot block the reader). Any thread.
    virtual std::unique_ptr<ReadableFile> open(const std::string& path) = 0;
    // The modification time of path (symbolic links followed) in nanoseconds since the Unix
    // epoch; none when it cannot be read. Any thread.
    virtual std::optional<int64_t> modified_ns(const std::string& path) = 0;
};

// The real file system.
FileOpener& system_files();

}  // namespace kestrova::platform

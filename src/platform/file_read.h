// Reading whole files without filling the system's page cache, for hashing many files in one
// pass (the duplicate finder). A file whose reads go to the disk is advised as read once, front
// to back (POSIX_FADV_SEQUENTIAL), and when it is closed what its reads brought into the cache
// is dropped again (POSIX_FADV_DONTNEED), so hashing a disk does not evict what other programs
// use. Only that: data the cache held already is read without waiting for the disk
// (RWF_NOWAIT) and stays cached, as does the unread rest of a file of which three samples were
// read. Dropping pages that were cached before would evict other programs' data, and costs
// about a fifth of a warm run.
//
// A whole file is read in place where the page cache holds it: mapped and handed over without
// a copy. A file that shrinks while mapped makes the pages behind its new end fault (SIGBUS);
// the reader catches that fault on its own thread and reports the file as changed, and passes
// any other SIGBUS on to the handler that was installed before it. Parts that are not cached
// are read with pread, which reads ahead better than page faults do.
//
// FileOpener is the seam: the core reads through it, tests wrap it to count or fail reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Which file a name leads to: names with equal ids are hard links of one file.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// Takes a file's bytes in order.
class ByteSink {
public:
    // The next len bytes. When the file shrinks under a read in place, this call is abandoned
    // midway: it must hold no lock, allocate nothing and own nothing a destructor would have to
    // release, and whatever it built up is to be thrown away.
    virtual void consume(const unsigned char* data, size_t len) = 0;

protected:
    ~ByteSink() = default;
};

// One open regular file. Closing (destruction) drops from the cache what it read.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // Reads up to len bytes at the current position: the count read, 0 at the end of the file,
    // or -errno.
    virtual long read(void* buf, size_t len) = 0;
    // Reads up to len bytes at offset without moving the position: same results as read.
    virtual long read_at(void* buf, size_t len, uint64_t offset) = 0;
    // Feeds the whole file, from its start, to sink; true when it held exactly expected_len
    // bytes. False when it had, or came to have, another length, or could not be read: the
    // sink's state is then void. Only on a file nothing has been read from yet; buffer holds
    // at least one byte.
    // The real files hand over what the page cache holds in place (mapped, not copied), in
    // windows of at most WHOLE_READ_WINDOW bytes, and copy the rest through buffer. This
    // default reads everything with read(): chunks of buffer's size, each filled by repeated
    // reads, partly filled ones included, up to the first chunk that gets no byte.
    virtual bool read_whole(uint64_t expected_len, ByteSink& sink, std::span<unsigned char> buffer);
    // The file's modification time, in nanoseconds since the Unix epoch, as of its opening;
    // none when it is not known (this default).
    virtual std::optional<int64_t> modified_ns() const { return std::nullopt; }
    // The open file's device and inode; none when not known (this default).
    virtual std::optional<FileId> id() const { return std::nullopt; }
    // The file's length in bytes as of its opening; none when not known (this default).
    virtual std::optional<uint64_t> length() const { return std::nullopt; }
};

// The largest part of a file read_whole maps at a time; windows from 2 to 32 MiB measured the
// same speed. Only the part of a window being hashed counts in the process's resident size: its
// pages are unmapped as the hash moves on, so a thread holds a few hundred KiB of them.
inline constexpr size_t WHOLE_READ_WINDOW = size_t{8} << 20;

// A folder held open so that the files in it are opened by name: for a small file, looking its
// whole path up again is a good part of the cost of opening it.
class OpenFolder {
public:
    virtual ~OpenFolder() = default;
};

// An open file, or why there is none: the error number of the open (0 when the name is not a
// regular file). The real files return EMFILE or ENFILE only after waiting for a descriptor
// while none was given back for a while (platform/descriptors.h): the reader is out of
// descriptors, which says nothing about the file.
struct OpenedFile {
    std::unique_ptr<ReadableFile> file;
    int error = 0;
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Opens path read-only (symbolic links followed); no file when it cannot be opened or is
    // not a regular file (folders, FIFOs and devices are refused, so a FIFO put in a file's
    // place cannot block the reader). Any thread.
    virtual OpenedFile open(const std::string& path) = 0;
    // The folder at path (of any length, symbolic links followed) held open for open_in; none
    // when it cannot be opened at once (it never waits for a descriptor: open_in does without
    // it) or the opener has no use for it (this default). Any thread.
    virtual std::unique_ptr<OpenFolder> open_folder(const std::string& path);
    // Opens the file path, whose last component is name (path ends with it), as open(path)
    // does, relative to folder when there is one: folder must be this opener's, opened from
    // path's folder. This default opens path. Any thread.
    virtual OpenedFile open_in(const OpenFolder* folder, std::string_view name, const std::string& path);
};

// The real file system.
FileOpener& system_files();

}  // namespace kestrova::platform

// Paths of any length. The system refuses a path of PATH_MAX (4096) bytes or more in one call,
// yet a file system holds folders at any depth. Such a path is resolved a part at a time: each
// part shorter than PATH_MAX and cut at a '/', opened relative to the folder the part before
// reached. At most two of those folders are open at once, one of them only for the moment
// the next is opened.
//
// Components before the last one are resolved as one call with the whole path would resolve
// them (symbolic links followed, search permission needed, read permission not); the caller's
// flags apply to the last component only.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova::platform {

// Whether the system takes a path of len bytes (the terminating NUL not counted) in one call.
inline bool fits_one_call(size_t len) { return len < PATH_MAX; }

// openat(AT_FDCWD, path, flags) for a NUL-terminated path of len bytes, of any length: a
// descriptor, or -errno. Only opens what exists (no O_CREAT, which would need a mode).
int open_path(const char* path, size_t len, int flags);

// statx(AT_FDCWD, path, flags, mask, &out) for a NUL-terminated path of len bytes, of any
// length: 0 or an error number.
int statx_path(const char* path, size_t len, int flags, unsigned mask, struct statx& out);

// statx_path for many paths in a row, each one a folder's entry, as a sorted list of changes
// gives them: a path inside a folder stated just before is stated through that folder's
// descriptor, so a chain thousands of folders deep costs one step per folder instead of a
// walk down its whole path each time. The last few folders stay open; any other path is
// stated by its full path. Not for use from several threads at once.
class StatCursor {
  public:
    StatCursor() = default;
    StatCursor(const StatCursor&) = delete;
    StatCursor& operator=(const StatCursor&) = delete;
    ~StatCursor();

    // statx(path, flags, mask): 0 or an error number.
    int stat(const std::string& path, int flags, unsigned mask, struct statx& out);

  private:
    struct Folder {
        std::string path;
        int fd = -1;  // opened once an entry inside it is stated
    };
    void pop_to(size_t size);
    std::vector<Folder> folders_;  // the last folders stated, each inside the one before it
};

}  // namespace kestrova::platform

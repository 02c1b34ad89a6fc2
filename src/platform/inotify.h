// Recursive file-system change watching. The Linux backend is inotify: one watch per folder
// of a watched tree, added when watching starts and whenever a folder appears inside it.
//
// Reported: entries created, removed or renamed, and files whose content was written
// (IN_MODIFY while a file is written, IN_CLOSE_WRITE when a writer closes it). Metadata and
// access events are never requested.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace kestrova::platform {

enum class FsEventKind {
    Create,  // an entry appeared
    Remove,  // an entry was deleted
    Rename,  // an entry got a new name or moved: paths hold the old and/or the new path
    Modify,  // a file's content was written (it may have grown or shrunk)
};

struct FsEvent {
    FsEventKind kind;
    // Full paths. A move inside the watched tree gives {old, new}; a move out of it {old};
    // a move into it {new}.
    std::vector<std::string> paths;
};

// A failure of the event stream, as text. With stale, changes were lost (the kernel's queue
// overflowed, or a folder's watch went away while the folder was still meant to be watched):
// whatever was built from the events no longer matches the disk.
struct FsEventError {
    std::string message;
    bool stale = false;
};

using FsEventOrError = std::variant<FsEvent, FsEventError>;

// Receives every event and error. Called on the watcher's own thread, never while watch or
// unwatch holds the watcher's lock, so it may do little more than queue the value.
using FsEventCallback = std::function<void(FsEventOrError)>;

class FsWatcher {
  public:
    virtual ~FsWatcher() = default;

    // Starts watching the folder path; with recursive, also every folder below it on the same
    // file system, now and as folders are created or moved in. Blocks while it walks the tree.
    // Folders that cannot be watched (unreadable, vanished) are skipped; the error of the
    // folder path itself is returned. Any thread.
    virtual std::error_code watch(const std::string& path, bool recursive) = 0;

    // Stops watching path and every folder below it. Events already read may still be
    // delivered. Any thread.
    virtual std::error_code unwatch(const std::string& path) = 0;
};

using FsWatcherFactory = std::function<std::unique_ptr<FsWatcher>(FsEventCallback)>;

// The inotify watcher. Its thread reads events and calls callback until the watcher is
// destroyed (which joins it). Folders created in a recursively watched tree are reported,
// and so is everything already inside them by the time their own watch is in place (so a
// burst of mkdir and file creation loses nothing); a folder moved in is reported alone.
// When the system's watch limit is reached it watches what fits and says so once on
// standard error. Null when inotify is unavailable.
std::unique_ptr<FsWatcher> create_inotify_watcher(FsEventCallback callback);

}  // namespace kestrova::platform

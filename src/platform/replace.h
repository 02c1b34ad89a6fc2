// Replacing a file's whole content so that readers see either the old file or the new one,
// never a part, and so that nothing planted beside the file can redirect the write.
//
// Every file the product rewrites (saved scans, settings, cloud accounts) goes through here.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

struct ReplaceOptions {
    // Permission bits of the new file, before the process's umask.
    mode_t mode = 0666;
    // When path already names a regular file, the new file takes that file's permission bits
    // instead of mode (the umask does not apply to them).
    bool keep_mode = false;
    // When path is a symbolic link, the link stays and the file it resolves to is replaced;
    // a link that does not resolve (dangling, a loop) is itself replaced by the new file.
    // Without this, a link at path is replaced like any other entry.
    bool through_link = false;
};

// Replaces the file at path (which need not exist yet) with exactly bytes.
//
// The bytes go to a new file in the folder of the file being replaced, named "." + its name +
// ".tmp-" + a random suffix and created exclusively without following links (another name is
// drawn when one is taken), so an entry planted beside the target, whatever its name, is
// never opened, written or followed. The new file is written in full (short and interrupted
// writes continue), flushed to disk, renamed over the target and the folder flushed, so a
// crash leaves the old or the new content. The folder must exist; it is not created.
//
// The temporary file holds an exclusive flock from its creation until it is renamed or
// removed, which tells other processes it is being written. A process killed before then
// leaves it behind, so each call first removes the target's own leftovers from its folder:
// an entry is removed only when it bears exactly such a name for this target (the 16 digits
// lower-case hexadecimal), is a regular file with one name, is owned by the effective user,
// was last modified before this process started, and its lock can be taken (the kernel drops
// a dead process's locks). Links, folders, FIFOs, other users' files, files being written and
// names that merely resemble the pattern are never touched. Every check is made relative to
// the open folder without following links, and the name is checked again to still be the
// file locked just before it is unlinked. The search lists the folder once; whatever goes
// wrong in it is ignored and never fails the save.
//
// Returns none on success. Otherwise the system's reason for the step that failed, as
// os_error_text gives it (e.g. "No space left on device (os error 28)", "Read-only file
// system (os error 30)"), and the temporary file is gone again: the target is then untouched.
// Once the rename has been done the replacement counts as made; a failed flush of the folder
// after it is not reported.
//
// Safe to call from any thread. Two calls for one path at the same time each complete with
// their own temporary file; the last rename wins.
std::optional<std::string> replace_file(const std::string& path, std::string_view bytes,
                                        const ReplaceOptions& options = {});

// replace_file with the content produced in pieces instead of held whole: produce is called
// once with a writer that takes the next piece and returns false once writing failed; produce
// returns false to abandon the file (the target is then untouched, the reason is the write's
// failure or "Operation canceled").
using PieceWriter = std::function<bool(std::string_view)>;
using ContentProducer = std::function<bool(const PieceWriter&)>;
std::optional<std::string> replace_file_streamed(const std::string& path, const ContentProducer& produce,
                                                 const ReplaceOptions& options = {});

// For tests: replace_file with the temporary names taken from next_name (called with the
// target's name once per attempt) instead of drawn at random, so that a test can plant
// entries at exactly the names a save will try.
using TempNameSource = std::function<std::string(std::string_view target_name)>;
std::optional<std::string> replace_file(const std::string& path, std::string_view bytes,
                                        const ReplaceOptions& options,
                                        const TempNameSource& next_name);

}  // namespace kestrova::platform

// The user's persistent preferences and their file, "settings.json" in the application-support
// folder.
//
// The live record belongs to ScannerState and is touched only on the user-interface thread;
// worker threads get copies. Reading never fails: a missing, unreadable or malformed file
// yields the defaults. The file is rewritten whole after every change, so the file always
// equals the live record after the last change (unless that save failed, which is silent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::models::settings {

// Ecosystem tags of the developer-cache table ("JS", "RS", ...). Ordered, so the file comes out
// the same for the same record; std::less<> lets callers look up string_views.
using EcosystemSet = std::set<std::string, std::less<>>;

inline constexpr size_t RING_DEPTH_MIN = 3;
inline constexpr size_t RING_DEPTH_MAX = 9;
inline constexpr size_t DEFAULT_RING_DEPTH = 6;
inline constexpr uint64_t DEFAULT_MIN_FILE_SIZE = 1048576;

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";

// The defaults of a Linux system, for a new file or one that leaves the key out; a file that
// holds a list keeps it. "so": shared libraries.
std::vector<std::string> default_dedup_exts();
// ".Trash", ".Trash-*" (the trash folders of a volume: ".Trash/1000", ".Trash-1000"),
// "lost+found", "/proc", "/sys" (the kernel's folders at the top of a scan of "/").
std::vector<std::string> default_dedup_folders();

// A folder on another machine scanned from the window, remembered as a sidebar card and
// offered again by the remote-scan dialog ("remote_targets": [{"target", "size",
// "scanned_at"}]).
struct RemoteCard {
    std::string target;        // as remote::target::display writes it
    uint64_t size = 0;         // the tree's total, bytes
    uint64_t scanned_at = 0;   // seconds since the Unix epoch
    friend bool operator==(const RemoteCard&, const RemoteCard&) = default;
};
// The most remote targets remembered; the oldest goes first.
inline constexpr size_t MAX_REMOTE_CARDS = 10;

// Fields in file order; a default-constructed record is the default settings.
struct AppSettings {
    EcosystemSet disabled_ecosystems;  // tags whose caches are not reported
    bool light_mode = false;
    bool color_mode_by_size = true;          // false: colour by kind
    size_t ring_depth = DEFAULT_RING_DEPTH;  // always within RING_DEPTH_MIN..RING_DEPTH_MAX
    // A bare name matches that folder anywhere; an entry holding '/', ':' or '\' is a path.
    std::vector<std::string> dedup_ignored_folders = default_dedup_folders();
    std::vector<std::string> dedup_ignored_exts = default_dedup_exts();  // without the dot
    uint64_t dedup_min_file_size = DEFAULT_MIN_FILE_SIZE;                // bytes
    bool dedup_skip_hidden = true;
    // Interface locale chosen by the user; none (or an unknown code) follows the system.
    std::optional<std::string> language;
    // Sizes on disk (allocated blocks, each inode once) instead of apparent sizes; optional in
    // the file, false when absent.
    bool size_on_disk = false;
    // Each finished local scan is recorded in the scan history (core/history); optional in the
    // file, true when absent.
    bool history = true;
    // The main window's size when it was last closed (logical pixels); optional in the file
    // ("window_size": [width, height], written only once known).
    std::optional<std::pair<uint32_t, uint32_t>> window_size;
    // Remote targets scanned from the window, the latest first; optional in the file, written
    // only when there is one.
    std::vector<RemoteCard> remote_targets;
    // The chart coloured by age, whatever color_mode_by_size says; optional in the file
    // ("color_mode_by_age", written only when set), false when absent.
    bool color_mode_by_age = false;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// --- The file -------------------------------------------------------------------------------

// dir joined with "settings.json".
std::string settings_path(std::string_view dir);

// The record a settings text holds, or none when the text is rejected: not valid UTF-8, not
// one JSON object (whitespace around it is allowed, anything else is not), a key given twice,
// one of disabled_ecosystems, light_mode, color_mode_by_size, ring_depth missing, or a value
// of the wrong type (null is accepted only for language). Unknown keys are skipped; absent
// optional keys take their defaults. A ring_depth outside 3..9 is brought into that range.
std::optional<AppSettings> parse_settings(std::string_view text);

// The file form: pretty-printed JSON, two-space indent, every key in field order, arrays one
// element per line ("[]" when empty), no line break after the closing brace. Strings that are
// not valid UTF-8 are written with the invalid bytes replaced, so the file always loads.
std::string serialize_settings(const AppSettings& s);

// The settings in dir/settings.json; the defaults when that file is missing, unreadable or
// rejected by parse_settings. Never fails; a bad file is left on disk as it is.
AppSettings load_settings(std::string_view dir);
// The same for utils::support_dir().
AppSettings load_settings();

// Writes s to dir/settings.json, creating dir (and its parents) if needed, through
// platform::replace_file: a fresh temporary file beside the file replaced, then a rename, so a
// save either puts the whole new content in place or leaves the old file untouched. A symbolic
// link named settings.json is kept and the file it resolves to replaced (the temporary file
// goes beside that file); the old file's permission bits are kept, a new file is 0666 before
// the umask. Errors are dropped silently, as the settings have no place to report them.
void save_settings(const AppSettings& s, std::string_view dir);
// The same for utils::support_dir().
void save_settings(const AppSettings& s);

// --- Mutations of the live record ----------------------------------------------------------
// Each changes s and then saves it to dir, except where it says that nothing is saved. The
// caller mirrors light_mode, color_mode_by_size and ring_depth into the view and redraws.

// Flips light_mode.
void toggle_theme(AppSettings& s, std::string_view dir);
// Sets color_mode_by_size (true: by size, false: by kind) and clears color_mode_by_age.
void set_color_by_size(AppSettings& s, bool by_size, std::string_view dir);
// Sets color_mode_by_age (color_mode_by_size stays for when it is cleared).
void set_color_by_age(AppSettings& s, std::string_view dir);
// ring_depth + 1 when it is at most 8; at 9 nothing changes and nothing is saved. Returns
// whether it changed.
bool ring_depth_up(AppSettings& s, std::string_view dir);
// ring_depth - 1 when it is at least 4; at 3 nothing changes and nothing is saved. Returns
// whether it changed.
bool ring_depth_down(AppSettings& s, std::string_view dir);
// Sets language to code. Switching the catalog's locale is the caller's part.
void choose_language(AppSettings& s, std::string_view code, std::string_view dir);
// A group of ecosystems (the package or the compilation caches) on: its tags leave
// disabled_ecosystems; off: they all enter it.
void set_ecosystem_group(AppSettings& s, std::span<const std::string_view> tags, bool on,
                         std::string_view dir);
void set_ecosystem_group(AppSettings& s, std::span<const std::string> tags, bool on,
                         std::string_view dir);
// Whether a group's switch shows on: at least one of its tags is enabled (an empty group is
// off).
bool ecosystem_group_on(const AppSettings& s, std::span<const std::string_view> tags);
bool ecosystem_group_on(const AppSettings& s, std::span<const std::string> tags);
// Sets dedup_min_file_size.
void choose_min_file_size(AppSettings& s, uint64_t bytes, std::string_view dir);
// Appends folder (invalid UTF-8 replaced) to dedup_ignored_folders unless the exact same text
// (case-sensitive) is already there, in which case nothing is saved. Returns whether it was
// added.
bool add_ignored_folder(AppSettings& s, std::string_view folder, std::string_view dir);
// Drops every entry equal to folder from dedup_ignored_folders.
void remove_ignored_folder(AppSettings& s, std::string_view folder, std::string_view dir);
// Removes the first occurrence of ext from dedup_ignored_exts, or appends it when absent.
void toggle_ignored_ext(AppSettings& s, std::string_view ext, std::string_view dir);
// Flips dedup_skip_hidden.
void toggle_skip_hidden(AppSettings& s, std::string_view dir);
// Sets size_on_disk. Switching what the shown tree measures is the caller's part.
void set_size_on_disk(AppSettings& s, bool on, std::string_view dir);
// Sets history. Clearing the recorded scans is the caller's part (history::clear).
void set_history(AppSettings& s, bool on, std::string_view dir);
// Puts the four duplicate-finder keys back to their defaults; the others stay as they are.
void reset_dedup_defaults(AppSettings& s, std::string_view dir);
// Puts card first in remote_targets, replacing an entry of the same target; beyond
// MAX_REMOTE_CARDS the oldest is dropped.
void remember_remote_target(AppSettings& s, RemoteCard card, std::string_view dir);
// Drops the entry of target (the card's "×"); nothing is saved when there is none.
void forget_remote_target(AppSettings& s, std::string_view target, std::string_view dir);

}  // namespace kestrova::models::settings

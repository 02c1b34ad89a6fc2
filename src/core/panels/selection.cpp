/*
 * Turns the scanner's state into the texts and numbers of the selection panel in two steps.
 * selection_inputs picks the tree, the node, the reference folder and the volumes out of the
 * state; describe_selection then formats one item from them, with hover details taking precedence
 * over the node. The small functions between them make single texts or numbers, and a dash stands
 * where a date or a percentage cannot be given. The inputs hold pointers into the state, so both
 * steps have to run before it changes.
 */
#include "core/panels/selection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::panels {

using models::node::FLAG_ADDED;
using models::node::FLAG_REMOVED;
using models::node::NodeArena;
using models::state::ScannerState;

namespace {

constexpr const char* kDash = "—";
constexpr std::string_view kReadOnlyProvider = "Google Drive";

// An empty tree fails for every id, so callers can pass its root without a separate test for
// emptiness.
bool valid(const NodeArena* tree, uint32_t id) { return tree != nullptr && id < tree->size(); }

// Removed is tested first, so an entry that carries both flags is drawn as gone.
Marking marking_of(uint8_t flags) {
    if (flags & FLAG_REMOVED) return Marking::Removed;
    if (flags & FLAG_ADDED) return Marking::Added;
    return Marking::Normal;
}

// Changes only the letters a to z: "jpeg" becomes "JPEG", while the bytes of a multi-byte UTF-8
// character lie outside that range and pass through whole, whatever the locale.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

SelectionInputs selection_inputs(const ScannerState& state) {
    SelectionInputs in;
    // Points at the value inside state.hover, so it dangles once the hover is cleared.
    in.details = state.hover ? &*state.hover : nullptr;
    // An unset drive kind and one without cloud data both end as null here, which leaves read_only
    // false.
    const auto* cloud = state.drive_kind ? state.drive_kind->cloud() : nullptr;
    in.read_only = cloud != nullptr && cloud->provider == kReadOnlyProvider;
    in.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

    // A saved scan's paths, or a cloud listing's (its root is a title), are not on these volumes.
    if (!state.snapshot_source && state.scan_root && utils::is_absolute(*state.scan_root)) {
        in.disks = &state.disks;
    }

    const NodeArena* arena = state.arena.get();
    std::optional<uint32_t> current;
    // The inner test keeps root from being read through a null arena; valid then rejects the tree
    // itself.
    if (valid(arena, arena ? arena->root : 0)) {
        current = arena->root;
        if (state.current_path) {
            // A path the index does not hold leaves the root in place as the current folder.
            if (auto id = arena->find(*state.current_path)) current = *id;
        }
        // Taken from the shown tree even while the other tree is open, so shares are always
        // measured against the current folder.
        in.reference_size = arena->nodes[*current].size;
        in.reference_name = utils::to_utf8_lossy(arena->name_bytes(arena->nodes[*current].name_id));
    }

    const NodeArena* other = state.other_arena.get();
    // An open other tree wins over the selection: selected_path is not consulted then.
    if (valid(other, other ? other->root : 0)) {
        in.tree = other;
        in.node = other->root;
    } else if (current) {
        in.tree = arena;
        // The current folder is the fallback; it is replaced only when the selected path is still
        // found in the tree.
        in.node = *current;
        if (state.selected_path) {
            if (auto id = arena->locate(*state.selected_path)) in.node = *id;
        }
    }
    return in;
}

std::string modified_text(uint32_t mtime, int64_t now) {
    // Tested before any arithmetic, since the marker would otherwise be formatted as a real date.
    if (mtime == models::node::NO_TIME) return kDash;
    const time_t t = static_cast<time_t>(mtime);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return kDash;
    // Ten characters and the terminator: 32-bit seconds end in the year 2106, so the year keeps
    // four digits.
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // Compared before subtracting, so a time in the future gives 0 days. These are full spans of
    // 24 hours, not calendar days: a file changed 23 hours ago reads "today" even if that was
    // yesterday.
    const int64_t days = now > int64_t{mtime} ? (now - int64_t{mtime}) / 86400 : 0;
    // Months and years of average length: a day more or less does not change what it says.
    const int64_t months = days * 100 / 3044;
    // Worked in hundredths of a day: 30 days give 3000 / 3044 = 0 months and 31 give 1. 365 days
    // give 36500 / 36525 = 0 years and 11 months; 366 give 1 year, so a count of 12 months is
    // never shown.
    const int64_t years = days * 100 / 36525;
    std::string age;
    // The singular has a catalog key of its own and takes no number; the plural key receives n.
    const auto count = [](const char* one, const char* many, int64_t n) {
        return n == 1 ? i18n::translate(one) : i18n::translate(many, {{"n", std::to_string(n)}});
    };
    // The tests run from the smallest unit up, so the first unit above the zero ones is used and
    // its count is at least 1.
    if (days == 0) {
        age = i18n::translate("panel.age.today");
    } else if (months == 0) {
        age = count("panel.age.day", "panel.age.days", days);
    } else if (years == 0) {
        age = count("panel.age.month", "panel.age.months", months);
    } else {
        age = count("panel.age.year", "panel.age.years", years);
    }
    return i18n::translate("panel.age.with_date", {{"age", age}, {"date", date}});
}

std::string percent_text(float fraction) {
    // Written as a negation so that NaN, for which every comparison is false, also gives the dash.
    if (!(fraction > 0.0f)) return kDash;
    const float pct = fraction * 100.0f;
    // std::to_chars ignores every locale: the point stays a point in all languages.
    std::array<char, 64> buf;
    // The largest float has 39 digits before the point, so 64 characters hold any finite value.
    // 0.125 becomes 12.5 and is written "12.50"; a tiny share above zero reads "0.00%", not a
    // dash.
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), pct, std::chars_format::fixed, 2);
    if (res.ec != std::errc()) return kDash;
    // std::to_chars writes no terminator, so the end of the text has to come from res.ptr.
    return std::string(buf.data(), res.ptr) + "%";
}

// The result points into disks and lasts only as long as that vector is unchanged.
const utils::disks::DiskEntry* volume_of(const std::vector<utils::disks::DiskEntry>& disks,
                                         std::string_view path) {
    const utils::disks::DiskEntry* best = nullptr;
    for (const utils::disks::DiskEntry& d : disks) {
        if (!utils::path_within(path, d.mount_point)) continue;
        // With "/" and "/home" mounted, "/home/a" lies in both and the longer "/home" wins.
        // Between equal lengths the earlier entry stays.
        if (best == nullptr || d.mount_point.size() > best->mount_point.size()) best = &d;
    }
    return best;
}

float share_fill(uint64_t size, uint64_t reference_size, float fraction) {
    if (reference_size == 0) return std::clamp(fraction, 0.0f, 1.0f);
    // A live change can make the item outgrow its folder for a moment: never past full.
    if (size >= reference_size) return 1.0f;
    // Divided as double, because a float cannot hold large byte counts exactly; 1 of 4 gives 0.25.
    return static_cast<float>(static_cast<double>(size) / static_cast<double>(reference_size));
}

std::string kind_text(bool is_dir, const std::optional<std::string>& path) {
    // Decided before the extension is looked at, so a folder named "photos.d" does not read as a
    // "D" file.
    if (is_dir) return i18n::translate("common.folder");
    if (path) {
        if (auto ext = utils::extension_of(*path)) {
            return i18n::translate("panel.ext_file", {{"ext", ascii_upper(*ext)}});
        }
    }
    return i18n::translate("common.file");
}

// The three branches below only settle what is described: name, path, size and type. The texts
// after them are then made the same way for a hovered item, a tree node or nothing.
SelectionView describe_selection(const SelectionInputs& in) {
    SelectionView v;
    const bool node_ok = valid(in.tree, in.node);
    // The tree node the counts come from: the described item's own.
    std::optional<uint32_t> counted;
    uint64_t size = 0;
    float fraction = 0.0f;
    bool is_dir = true;  // "Nothing selected" reads as a folder
    if (in.details) {
        const models::state::NodeInfo& d = *in.details;
        v.name = d.name;
        v.path_text = d.path_text;
        v.path = d.path;
        // The Other entry has no path of its own: it stands for part of the panel's node.
        if (!v.path && node_ok) v.path = in.tree->path_of(in.node);
        // Found by path, not by the node id: a deletion or a live change may have replaced the
        // tree since the pointer came to rest. The Other entry stands for many: no counts.
        if (d.path && in.tree != nullptr) counted = in.tree->locate(*d.path);
        size = d.size;
        fraction = d.fraction;
        is_dir = d.is_dir;
    } else if (node_ok) {
        const auto& n = in.tree->nodes[in.node];
        v.name = std::string(in.tree->name_of(in.node));
        v.path = in.tree->path_of(in.node);
        v.path_text = utils::display_path(*v.path);
        // Only this branch sets a marking; a hovered item and the empty panel keep Normal.
        v.marking = marking_of(n.flags);
        size = n.size;
        // Used by the bar only when the reference size is 0: the node then shows a full bar.
        fraction = 1.0f;
        is_dir = n.is_dir();
        counted = in.node;
    } else {
        v.name = i18n::translate("panel.nothing_selected");
        v.path_text = kDash;
    }

    v.size_text = utils::format::format_bytes(size);
    const utils::disks::DiskEntry* volume =
        in.disks != nullptr && v.path ? volume_of(*in.disks, *v.path) : nullptr;
    // A volume that reports no capacity gives the dash instead of a division by zero. An item of
    // 50 GB on a volume of 400 GB reads "12.50%".
    v.pct_text = volume != nullptr && volume->total_bytes > 0
                     ? percent_text(static_cast<float>(static_cast<double>(size) /
                                                       static_cast<double>(volume->total_bytes)))
                     : kDash;
    v.kind_text = kind_text(is_dir, v.path);
    // counted is set only where in.tree is known to be non-null, which is what allows the
    // dereference here and for the time below.
    if (counted && in.tree->nodes[*counted].is_dir()) {
        const auto& n = in.tree->nodes[*counted];
        // A folder's count includes itself; inside it are the others.
        v.folders_text = utils::format::format_count(n.dirs > 0 ? n.dirs - 1 : 0);
        v.files_text = utils::format::format_count(n.files);
    } else if (!in.details && !node_ok) {
        // Nothing selected reads as an empty folder, matching the initial is_dir, so it shows
        // zeros rather than dashes.
        v.folders_text = v.files_text = utils::format::format_count(0);
    } else {
        v.folders_text = v.files_text = kDash;
    }
    v.modified_text = counted ? modified_text(in.tree->nodes[*counted].mtime, in.now) : kDash;
    v.share_text = i18n::translate("panel.share_of", {{"name", in.reference_name}});
    // Not capped, unlike the bar: 300 bytes in a folder recorded with 200 read "150.00%" while the
    // bar stops at 1.
    v.share_pct_text =
        in.reference_size > 0
            ? percent_text(static_cast<float>(static_cast<double>(size) /
                                              static_cast<double>(in.reference_size)))
            : kDash;
    v.bar = share_fill(size, in.reference_size, fraction);
    v.read_only = in.read_only;
    return v;
}

}  // namespace kestrova::panels

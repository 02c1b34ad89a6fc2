/*
 * Narrows the developer-cache matches and duplicate groups to the current folder and builds the
 * texts shown for them. The scoping functions copy what they keep and leave their input lists
 * untouched. Their results then decide which panel appears: reclaim_show reads the scoped count,
 * dup_show whether any scoped group is left. Input order is kept throughout, so the row and group
 * limits cut off the tail of each list.
 */
#include "core/panels/scope.h"

#include <algorithm>
#include <cstdint>

#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"

namespace kestrova::panels {

using models::cleanup::CleanupMatch;
using models::dedup::DuplicateGroup;

bool in_scope(std::string_view path, const std::optional<std::string>& current) {
    return !current || utils::path_within(path, *current);
}

ReclaimScope scope_reclaimable(const std::vector<CleanupMatch>& matches,
                               const std::optional<std::string>& current) {
    ReclaimScope out;
    for (const CleanupMatch& m : matches) {
        if (!in_scope(m.path, current)) continue;
        // Counted before the row limit applies: 60 matches in scope give 50 rows, but count and
        // total cover all 60.
        ++out.count;
        out.total += m.size;  // a plain sum: unsigned overflow wraps
        if (out.rows.size() < RECLAIM_ROW_LIMIT) out.rows.push_back(m);
    }
    return out;
}

ReclaimShow reclaim_show(const ReclaimScope& scope, bool cleanup_running) {
    // Matches already found stay listed even while a search is running.
    if (scope.count != 0) return ReclaimShow::List;
    return cleanup_running ? ReclaimShow::Finding : ReclaimShow::Hidden;
}

std::string reclaim_summary(size_t count) {
    return i18n::translate("panel.reclaim_summary", {{"n", std::to_string(count)}});
}

std::string match_folder_text(const CleanupMatch& match) {
    const std::string folder = utils::parent_path(match.path).value_or(match.path);
    return utils::format::elide_start(utils::display_path(folder), RECLAIM_FOLDER_CHARS);
}

std::vector<DuplicateGroup> scope_duplicates(const std::vector<DuplicateGroup>& groups,
                                             const std::optional<std::string>& current,
                                             size_t limit) {
    std::vector<DuplicateGroup> out;
    std::vector<bool> inside;
    std::vector<uint8_t> where;  // per copy: names inside (1) and outside (2) the folder
    std::vector<size_t> kept;
    for (const DuplicateGroup& g : groups) {
        if (out.size() >= limit) break;
        // With no current folder a group passes whole, its paths neither filtered nor reordered.
        if (!current) {
            out.push_back(g);
            continue;
        }
        const size_t n = g.paths.size();
        inside.assign(n, false);
        where.assign(n, 0);  // copy numbers are below the number of paths
        for (size_t i = 0; i < n; ++i) {
            inside[i] = utils::path_within(g.paths[i], *current);
            where[models::dedup::copy_index(g, i)] |= inside[i] ? 1 : 2;
        }
        // Deleting the names inside of a copy that also has names outside frees nothing, so
        // such a copy can only be the one kept: the first of them leads, any other is left out.
        const auto pinned = std::find(where.begin(), where.end(), 3);
        // Paths with copy numbers 0, 0, 1, 2, 2, of which only the last lies outside, give where =
        // 1, 1, 3, 0, 0. Copy 2 is pinned, so kept becomes 3, then 0, 1, 2.
        kept.clear();
        if (pinned != where.end()) {
            const auto copy = static_cast<uint32_t>(pinned - where.begin());
            for (size_t i = 0; i < n; ++i) {
                if (inside[i] && models::dedup::copy_index(g, i) == copy) kept.push_back(i);
            }
        }
        for (size_t i = 0; i < n; ++i) {
            if (inside[i] && where[models::dedup::copy_index(g, i)] == 1) kept.push_back(i);
        }
        DuplicateGroup scoped = models::dedup::with_paths(g, kept);
        // Counts copies, not paths: two hard links to one file are a single copy, so a group left
        // with only those is dropped.
        if (models::dedup::copy_count(scoped) >= 2) out.push_back(std::move(scoped));
    }
    return out;
}

DupShow dup_show(bool dedup_done, const std::vector<DuplicateGroup>& scoped) {
    // Tested first, because an empty list means "no duplicates" only once a search has finished.
    if (!dedup_done) return DupShow::Hidden;
    return scoped.empty() ? DupShow::NoDuplicates : DupShow::Groups;
}

std::string copies_line(const DuplicateGroup& group) {
    return i18n::translate("panel.copies", {{"n", std::to_string(models::dedup::copy_count(group))},
                                            {"size", utils::format::format_bytes(group.size)}});
}

std::string dup_path_text(std::string_view path) {
    return utils::format::elide_start(utils::display_path(path), DUP_PATH_CHARS);
}

std::string dup_line_text(const DuplicateGroup& group, size_t i) {
    // The i > 0 test keeps i - 1 from wrapping on the first line.
    const bool another_name =
        i > 0 && models::dedup::copy_index(group, i) == models::dedup::copy_index(group, i - 1);
    return (another_name ? "= " : "") + i18n::bidi_path(dup_path_text(group.paths[i]));
}

}  // namespace kestrova::panels

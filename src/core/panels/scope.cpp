#include "core/panels/scope.h"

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
        ++out.count;
        out.total += m.size;  // a plain sum: unsigned overflow wraps
        if (out.rows.size() < RECLAIM_ROW_LIMIT) out.rows.push_back(m);
    }
    return out;
}

ReclaimShow reclaim_show(const ReclaimScope& scope, bool cleanup_running) {
    if (scope.count != 0) return ReclaimShow::List;
    return cleanup_running ? ReclaimShow::Finding : ReclaimShow::Hidden;
}

std::string reclaim_summary(size_t count) {
    return std::to_string(count) + " build caches · regenerable";
}

std::string match_folder_text(const CleanupMatch& match) {
    const std::string folder = utils::parent_path(match.path).value_or(match.path);
    return utils::format::elide_start(utils::display_path(folder), RECLAIM_FOLDER_CHARS);
}

std::vector<DuplicateGroup> scope_duplicates(const std::vector<DuplicateGroup>& groups,
                                             const std::optional<std::string>& current,
                                             size_t limit) {
    std::vector<DuplicateGroup> out;
    for (const DuplicateGroup& g : groups) {
        if (out.size() >= limit) break;
        if (!current) {
            out.push_back(g);
            continue;
        }
        DuplicateGroup kept{g.hash, {}, g.size};
        for (const std::string& p : g.paths) {
            if (utils::path_within(p, *current)) kept.paths.push_back(p);
        }
        if (kept.paths.size() >= 2) out.push_back(std::move(kept));
    }
    return out;
}

DupShow dup_show(bool dedup_done, const std::vector<DuplicateGroup>& scoped) {
    if (!dedup_done) return DupShow::Hidden;
    return scoped.empty() ? DupShow::NoDuplicates : DupShow::Groups;
}

std::string copies_line(const DuplicateGroup& group) {
    return std::to_string(group.paths.size()) + " copies × " +
           utils::format::format_bytes(group.size);
}

std::string dup_path_text(std::string_view path) {
    return utils::format::elide_start(utils::display_path(path), DUP_PATH_CHARS);
}

}  // namespace kestrova::panels

// What the reclaim panels of the right column list: the developer-cache matches and the
// duplicate groups that lie inside the folder the views are centred on, and the texts that
// describe them. Pure functions of their arguments; the panels call them on the
// user-interface thread, tests call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/cleanup.h"
#include "core/models/dedup.h"

namespace kestrova::panels {

// Rows of the reclaimable list and groups of the duplicates list shown at most. The finders
// sort largest first, so the first ones are the ones worth showing.
inline constexpr size_t RECLAIM_ROW_LIMIT = 50;
inline constexpr size_t DUP_GROUP_LIMIT = 50;

// Longest parent-folder text of a reclaimable row and path text of a duplicate row, in
// Unicode scalars, before they are shortened from the start.
inline constexpr size_t RECLAIM_FOLDER_CHARS = 30;
inline constexpr size_t DUP_PATH_CHARS = 34;

// Whether path lies inside current (component-wise, the folder itself included). Everything
// is in scope when there is no current folder.
bool in_scope(std::string_view path, const std::optional<std::string>& current);

// The developer-cache matches in scope.
struct ReclaimScope {
    // The first RECLAIM_ROW_LIMIT, in list order.
    std::vector<models::cleanup::CleanupMatch> rows;
    size_t count = 0;    // every match in scope
    uint64_t total = 0;  // sum of the sizes of every match in scope, wrapping
};
ReclaimScope scope_reclaimable(const std::vector<models::cleanup::CleanupMatch>& matches,
                               const std::optional<std::string>& current);

// What the reclaimable panel shows: nothing; only its heading and that a search runs; or the
// list.
enum class ReclaimShow { Hidden, Finding, List };
ReclaimShow reclaim_show(const ReclaimScope& scope, bool cleanup_running);

// count followed by " build caches · regenerable", in the current interface language.
std::string reclaim_summary(size_t count);

// The parent folder of a match as a path, shortened from the start to RECLAIM_FOLDER_CHARS
// (the match's own path when it has no parent); invalid UTF-8 shown replaced.
std::string match_folder_text(const models::cleanup::CleanupMatch& match);

// The duplicate groups in scope, in order, at most limit of them: each group reduced to its
// paths in scope (in their order), kept with its hash and size when at least two copies
// remain. A copy with names (hard links) both inside and outside the folder cannot be freed
// from inside it: the first such copy comes first, as the one to keep, and any other such
// copy is left out, so that "Queue dupes" frees what the row shows.
std::vector<models::dedup::DuplicateGroup> scope_duplicates(
    const std::vector<models::dedup::DuplicateGroup>& groups,
    const std::optional<std::string>& current, size_t limit = DUP_GROUP_LIMIT);

// Which duplicates panel is shown: none while no finished search is held (a search runs or
// its result was dismissed), the groups when any is in scope, else the no-duplicates panel.
enum class DupShow { Hidden, Groups, NoDuplicates };
DupShow dup_show(bool dedup_done, const std::vector<models::dedup::DuplicateGroup>& scoped);

// The copies line of a group row: the number of copies (a file with several names counts
// once), " copies × ", the size of one copy; in the current interface language.
std::string copies_line(const models::dedup::DuplicateGroup& group);

// A path of a group row, shortened from the start to DUP_PATH_CHARS; invalid UTF-8 replaced.
std::string dup_path_text(std::string_view path);

// Path i of a group row as dup_path_text shows it, after "= " when it is another name (hard
// link) of the copy on the line above.
std::string dup_line_text(const models::dedup::DuplicateGroup& group, size_t i);

}  // namespace kestrova::panels

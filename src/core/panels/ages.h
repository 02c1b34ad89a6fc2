// The age view of a folder: the bytes and files below it by calendar year of last
// modification (local time), and the largest files of one year. What the window's age view
// and `kestrova-cli ages` show. Each year counts files only, with their own sizes (a folder's
// time is its newest entry's, so folders would put all they hold in their latest year);
// entries marked removed count nothing. Pure functions over a finished tree; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/models/node.h"

namespace kestrova::panels::ages {

// The year of the files whose time is unknown (a saved scan or an export without times).
inline constexpr int UNKNOWN_YEAR = 0;

struct YearTotal {
    int year = 0;  // calendar year in local time, or UNKNOWN_YEAR
    uint64_t bytes = 0;
    uint64_t files = 0;
    friend bool operator==(const YearTotal&, const YearTotal&) = default;
};

// The local calendar year of a time (models::node::to_mtime); UNKNOWN_YEAR for NO_TIME.
int year_of(uint32_t mtime);

// The files below id (id itself when it is a file) by year: the years that hold any, oldest
// first, then one UNKNOWN_YEAR row when some file has no time. Sums saturate. Linear in the
// subtree, iterative at any depth.
std::vector<YearTotal> by_year(const models::node::NodeArena& tree, uint32_t id);

// The largest files below id last modified in year (UNKNOWN_YEAR: without a time), at most
// limit, largest first (equal sizes by id).
std::vector<uint32_t> largest_of_year(const models::node::NodeArena& tree, uint32_t id, int year,
                                      size_t limit);

}  // namespace kestrova::panels::ages

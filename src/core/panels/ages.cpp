#include "core/panels/ages.h"

#include <algorithm>
#include <ctime>

#include "core/utils/saturating.h"

namespace kestrova::panels::ages {

namespace {

using models::node::FLAG_REMOVED;
using models::node::NO_NODE;
using models::node::NO_TIME;
using models::node::Node;
using models::node::NodeArena;

constexpr int kFirstYear = 1969;  // a time zone west of Greenwich starts 1970 in 1969
constexpr int kLastYear = 2107;   // UINT32_MAX seconds fall in 2106

// The local start of every year that 32-bit times reach, as seconds since 1970: a time's year
// is then one binary search instead of a localtime call per file.
struct YearStarts {
    std::vector<int64_t> starts;  // starts[i]: the first second of kFirstYear + i
    YearStarts() {
        for (int y = kFirstYear; y <= kLastYear + 1; ++y) {
            std::tm tm{};
            tm.tm_year = y - 1900;
            tm.tm_mday = 1;
            tm.tm_isdst = -1;
            starts.push_back(static_cast<int64_t>(std::mktime(&tm)));
        }
    }
    int year(uint32_t t) const {
        const auto it = std::upper_bound(starts.begin(), starts.end(), int64_t{t});
        return kFirstYear + static_cast<int>(it - starts.begin()) - 1;
    }
};

const YearStarts& year_starts() {
    // Built once per process; the time zone is the one the process started with.
    static const YearStarts starts;
    return starts;
}

// Calls f(id, node) for every live file at or below id.
template <typename F>
void for_each_file(const NodeArena& tree, uint32_t id, F&& f) {
    if (id >= tree.nodes.size()) return;
    std::vector<uint32_t> stack{id};
    while (!stack.empty()) {
        const uint32_t cur = stack.back();
        stack.pop_back();
        const Node n = tree.nodes[cur];
        if (n.flags & FLAG_REMOVED) continue;
        if (!n.is_dir()) {
            f(cur, n);
            continue;
        }
        for (uint32_t c = n.first_child; c != NO_NODE; c = tree.nodes[c].next_sibling) stack.push_back(c);
    }
}

}  // namespace

int year_of(uint32_t mtime) { return mtime == NO_TIME ? UNKNOWN_YEAR : year_starts().year(mtime); }

std::vector<YearTotal> by_year(const NodeArena& tree, uint32_t id) {
    const YearStarts& starts = year_starts();
    std::vector<YearTotal> rows(starts.starts.size());
    YearTotal unknown{UNKNOWN_YEAR, 0, 0};
    for_each_file(tree, id, [&](uint32_t, const Node& n) {
        YearTotal& row = n.mtime == NO_TIME ? unknown : rows[static_cast<size_t>(starts.year(n.mtime) - kFirstYear)];
        row.bytes = utils::sat_add(row.bytes, n.size);
        row.files = utils::sat_add(row.files, 1);
    });
    std::vector<YearTotal> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].files == 0) continue;
        rows[i].year = kFirstYear + static_cast<int>(i);
        out.push_back(rows[i]);
    }
    if (unknown.files > 0) out.push_back(unknown);
    return out;
}

std::vector<uint32_t> largest_of_year(const NodeArena& tree, uint32_t id, int year, size_t limit) {
    std::vector<std::pair<uint64_t, uint32_t>> found;  // (size, id)
    for_each_file(tree, id, [&](uint32_t file, const Node& n) {
        if (year_of(n.mtime) == year) found.emplace_back(n.size, file);
    });
    const auto order = [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; };
    const size_t n = std::min(limit, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<ptrdiff_t>(n), found.end(), order);
    std::vector<uint32_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(found[i].second);
    return out;
}

}  // namespace kestrova::panels::ages

/*
 * Walks pairs of matched folders from an explicit stack, looks up each new child by name in a
 * table of the old folder's children, and offers changes to four bounded heaps. Old children left
 * unmarked after that pass are the removed ones. Once the walk ends, the surviving ids become full
 * entries with paths and are sorted. old_id, filled during the walk, is what change_of and
 * delta_of read later, so they need the same two trees that compare was given.
 */
#include "core/compare/compare.h"

#include <xxhash.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "core/utils/saturating.h"

namespace kestrova::compare {

using models::node::FLAG_REMOVED;
using models::node::NO_NODE;
using models::node::NodeArena;

namespace {

// Subtracts the smaller size from the larger, so the unsigned difference cannot wrap, then clamps
// it before applying the sign: 10 to 4 gives 6, then -6. The lowest result is -INT64_MAX, so the
// negation cannot overflow.
int64_t signed_delta(uint64_t old_size, uint64_t new_size) {
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (new_size >= old_size) return static_cast<int64_t>(std::min(new_size - old_size, kMax));
    return -static_cast<int64_t>(std::min(old_size - new_size, kMax));
}

// Negates in unsigned arithmetic, which is defined even for INT64_MIN, where -d would overflow.
uint64_t magnitude(int64_t d) { return d < 0 ? uint64_t(0) - static_cast<uint64_t>(d) : static_cast<uint64_t>(d); }

bool present(const NodeArena& t, uint32_t id) { return (t.nodes[id].flags & FLAG_REMOVED) == 0; }

// The largest `limit` candidates seen, by (amount, then lower id), in a min-heap.
class TopList {
public:
    explicit TopList(size_t limit) : limit_(limit) {}
    void offer(uint64_t amount, uint32_t id) {
        // With a limit of 0 the heap stays empty, and the front() below would read an element that
        // does not exist.
        if (limit_ == 0) return;
        const Item item{amount, id};
        if (heap_.size() < limit_) {
            heap_.push_back(item);
            std::push_heap(heap_.begin(), heap_.end(), worse_first);
        } else if (better(item, heap_.front())) {
            // pop_heap moves the worst item to the back, where the new one overwrites it. With
            // limit 2 and amounts 5, 9, 7, the 7 replaces the 5.
            std::pop_heap(heap_.begin(), heap_.end(), worse_first);
            heap_.back() = item;
            std::push_heap(heap_.begin(), heap_.end(), worse_first);
        }
    }
    // Visits in heap order, not by size; callers that need an order must sort.
    template <typename Fn>
    void for_each(Fn&& fn) const {
        for (const Item& i : heap_) fn(i.id);
    }

private:
    struct Item {
        uint64_t amount;
        uint32_t id;
    };
    // Breaking ties by id makes the kept set independent of the order of offers, given distinct
    // ids.
    static bool better(const Item& a, const Item& b) { return a.amount != b.amount ? a.amount > b.amount : a.id < b.id; }
    // Heap order that keeps the worst item at the front.
    static bool worse_first(const Item& a, const Item& b) { return better(a, b); }
    size_t limit_;
    std::vector<Item> heap_;
};

// The old folder's children by name, reused from folder to folder: open addressing over a
// power-of-two table holding each child's id and the low half of its name's hash.
class ChildTable {
public:
    // Replaces the previous folder's contents; it must run before find, and find must get the same
    // tree.
    void fill(const NodeArena& tree, uint32_t dir) {
        size_t count = 0;
        for (const uint32_t c : tree.children(dir)) count += present(tree, c) ? 1 : 0;
        // At most half the slots are filled, so an empty one always remains to end the probe loops
        // here and in find. Five children give 16 slots, none give 8.
        size_t cap = 8;
        while (cap < count * 2) cap *= 2;
        mask_ = cap - 1;
        ids_.assign(cap, NO_NODE);
        // Tags from an earlier folder may remain; they are harmless because a tag is read only
        // where ids_ holds a child, and it is written along with that id.
        hashes_.resize(cap);
        for (const uint32_t c : tree.children(dir)) {
            if (!present(tree, c)) continue;
            const std::string_view name = tree.disk_name_of(c);
            // The low bits choose the slot and the upper 32 bits become the tag, so names that
            // land in one slot can still differ by tag.
            const uint64_t h = XXH3_64bits(name.data(), name.size());
            size_t i = h & mask_;
            while (ids_[i] != NO_NODE) i = (i + 1) & mask_;
            ids_[i] = c;
            hashes_[i] = static_cast<uint32_t>(h >> 32);
        }
    }
    // The child named name, or NO_NODE.
    uint32_t find(const NodeArena& tree, std::string_view name) const {
        const uint64_t h = XXH3_64bits(name.data(), name.size());
        const auto tag = static_cast<uint32_t>(h >> 32);
        // Nothing is ever deleted singly, so the first empty slot proves that the name is absent.
        for (size_t i = h & mask_; ids_[i] != NO_NODE; i = (i + 1) & mask_) {
            // The tag spares most name reads, but the name comparison decides, so a hash collision
            // cannot produce a false match.
            if (hashes_[i] == tag && tree.disk_name_of(ids_[i]) == name) return ids_[i];
        }
        return NO_NODE;
    }

private:
    std::vector<uint32_t> ids_;
    std::vector<uint32_t> hashes_;
    size_t mask_ = 0;
};

std::vector<Entry> entries_of(const TopList& top, EntryKind kind, const NodeArena& tree, const Comparison& c,
                              const NodeArena& old_tree) {
    // Removed ids belong to the old tree, while old_id is indexed by new ids, so it must not be
    // consulted for them.
    const bool in_old = kind == EntryKind::Removed;
    std::vector<Entry> out;
    top.for_each([&](uint32_t id) {
        Entry e;
        e.kind = kind;
        e.path = tree.path_of(id);
        e.node = id;
        e.is_dir = tree.nodes[id].is_dir();
        e.mtime = tree.nodes[id].mtime;
        if (in_old) {
            e.old_size = tree.nodes[id].size;
        } else {
            e.new_size = tree.nodes[id].size;
            if (c.old_id[id] != NO_NODE) e.old_size = old_tree.nodes[c.old_id[id]].size;
        }
        out.push_back(std::move(e));
    });
    return out;
}

bool larger_change(const Entry& a, const Entry& b) {
    const uint64_t ma = magnitude(a.delta()), mb = magnitude(b.delta());
    if (ma != mb) return ma > mb;
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.path < b.path;
}

}  // namespace

int64_t Entry::delta() const { return signed_delta(old_size, new_size); }

int64_t Comparison::total_delta() const { return signed_delta(old_total, new_total); }

Comparison compare(const NodeArena& old_tree, const NodeArena& new_tree, const Options& options) {
    const size_t limit = options.limit;
    const auto unrecorded = [&](const models::node::Node& n) { return !n.is_dir() && n.size < options.min_file_size; };
    Comparison c;
    if (!old_tree.empty()) c.old_total = old_tree.nodes[old_tree.root].size;
    if (new_tree.empty()) return c;
    c.new_total = new_tree.nodes[new_tree.root].size;
    c.old_id.assign(new_tree.size(), NO_NODE);
    // Without an old tree the whole new tree counts as one new entry; the lists stay empty and
    // every old_id stays NO_NODE.
    if (old_tree.empty()) {
        c.new_count = 1;
        c.new_bytes = c.new_total;
        return c;
    }
    c.old_id[new_tree.root] = old_tree.root;

    TopList grown(limit), shrunk(limit), added(limit), removed(limit);
    std::vector<bool> matched(old_tree.size(), false);
    ChildTable table;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{old_tree.root, new_tree.root}};
    while (!stack.empty()) {
        const auto [o, n] = stack.back();
        stack.pop_back();
        table.fill(old_tree, o);
        uint64_t top_growth = 0;  // the largest share of this folder's growth one child holds
        uint64_t top_shrink = 0;
        for (const uint32_t child : new_tree.children(n)) {
            if (!present(new_tree, child)) continue;
            const auto& nc = new_tree.nodes[child];
            const uint32_t match = table.find(old_tree, new_tree.disk_name_of(child));
            // Applies only when the name is absent altogether; a small file whose name was a
            // folder before still counts as new below.
            if (match == NO_NODE && unrecorded(nc)) {
                c.old_id[child] = UNRECORDED;
                continue;
            }
            // A name match of the other kind is left unmarked in matched, so the old child is
            // still examined in the second loop.
            if (match == NO_NODE || old_tree.nodes[match].is_dir() != nc.is_dir()) {
                c.new_count += 1;
                c.new_bytes = utils::sat_add(c.new_bytes, nc.size);
                added.offer(nc.size, child);
                top_growth = std::max(top_growth, uint64_t{nc.size});
                continue;
            }
            c.old_id[child] = match;
            matched[match] = true;
            const int64_t d = signed_delta(old_tree.nodes[match].size, nc.size);
            if (d > 0) top_growth = std::max(top_growth, magnitude(d));
            if (d < 0) top_shrink = std::max(top_shrink, magnitude(d));
            if (nc.is_dir()) {
                // Pushed even when the size is unchanged, since growth and shrinking inside can
                // cancel out. New folders are not pushed, so nothing below them is counted again.
                stack.emplace_back(match, child);
            } else if (d > 0) {
                grown.offer(magnitude(d), child);
            } else if (d < 0) {
                shrunk.offer(magnitude(d), child);
            }
        }
        // Must follow the loop over new children, which completes the marks for this folder.
        for (const uint32_t child : old_tree.children(o)) {
            if (!present(old_tree, child) || matched[child]) continue;
            if (unrecorded(old_tree.nodes[child])) continue;
            const uint64_t size = old_tree.nodes[child].size;
            c.removed.push_back(child);
            c.removed_bytes = utils::sat_add(c.removed_bytes, size);
            removed.offer(size, child);
            top_shrink = std::max(top_shrink, size);
        }
        if (n == new_tree.root) continue;
        const int64_t d = signed_delta(old_tree.nodes[o].size, new_tree.nodes[n].size);
        const double amount = static_cast<double>(magnitude(d));
        // If a folder grew by 100 and its largest child gain is 70, the folder is listed; if that
        // gain is 85, it is not.
        if (d > 0 && static_cast<double>(top_growth) < LOCATE_SHARE * amount) grown.offer(magnitude(d), n);
        if (d < 0 && static_cast<double>(top_shrink) < LOCATE_SHARE * amount) shrunk.offer(magnitude(d), n);
    }

    c.grown = entries_of(grown, EntryKind::Grown, new_tree, c, old_tree);
    c.shrunk = entries_of(shrunk, EntryKind::Shrunk, new_tree, c, old_tree);
    c.added = entries_of(added, EntryKind::New, new_tree, c, old_tree);
    c.removed_list = entries_of(removed, EntryKind::Removed, old_tree, c, old_tree);
    for (auto* list : {&c.grown, &c.shrunk, &c.added, &c.removed_list}) {
        std::sort(list->begin(), list->end(), larger_change);
    }
    return c;
}

Change change_of(const Comparison& c, const NodeArena& old_tree, const NodeArena& new_tree, uint32_t id) {
    // Tested first because UNRECORDED is a marker, not a node id, and would index far outside the
    // old tree below.
    if (id < c.old_id.size() && c.old_id[id] == UNRECORDED) return Change::Unchanged;
    if (id >= c.old_id.size() || c.old_id[id] == NO_NODE) return Change::New;
    const uint64_t before = old_tree.nodes[c.old_id[id]].size;
    const uint64_t now = new_tree.nodes[id].size;
    return now > before ? Change::Grown : now < before ? Change::Shrunk : Change::Unchanged;
}

int64_t delta_of(const Comparison& c, const NodeArena& old_tree, const NodeArena& new_tree, uint32_t id) {
    const uint64_t now = new_tree.nodes[id].size;
    if (id < c.old_id.size() && c.old_id[id] == UNRECORDED) return 0;
    if (id >= c.old_id.size() || c.old_id[id] == NO_NODE) return signed_delta(0, now);
    return signed_delta(old_tree.nodes[c.old_id[id]].size, now);
}

// Draws only on what compare kept: lists bounded at 20 yield at most 80 entries, even for a limit
// of 100.
std::vector<Entry> largest_changes(const Comparison& c, size_t limit) {
    std::vector<Entry> all;
    all.reserve(c.grown.size() + c.shrunk.size() + c.added.size() + c.removed_list.size());
    for (const auto* list : {&c.grown, &c.shrunk, &c.added, &c.removed_list}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    std::sort(all.begin(), all.end(), larger_change);
    if (all.size() > limit) all.resize(limit);
    return all;
}

}  // namespace kestrova::compare

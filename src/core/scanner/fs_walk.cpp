// The fast walk behind scan_root_frac.
//
// It yields exactly the tree of the plain construction (scan_root_plain: each subfolder in its
// own arena, grafted into its parent in listing order, names deduplicated afterwards), but
// writes every node only once:
//
// 1. Walk. Each folder task lists its folder and writes one record per kept entry into a
//    block of consecutive slots of one shared, growable node array ("scan order"). A folder's
//    record temporarily holds its block (first_child = start, next_sibling = count) and,
//    once its subtree is done, its subtree node count (parent). Names are interned in one
//    shared table, so a record holds a reference to its name instead of its own bytes.
// 2. Order. One pass over the folders computes each record's final id (pre-order, entries in
//    listing order), the final links, and a permutation; the records are then moved to
//    their final places in the same array, in place, following the permutation's cycles.
// 3. Names. Interned names are renumbered in order of first appearance by final id, which is
//    what deduplicating the plain construction's names gives.
//
// A folder that turns out to be a mount point is only known once it is opened; its slot is
// marked and dropped in step 2.
#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <xxhash.h>

#include "core/scanner/fs.h"
#include "core/scanner/fs_internal.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"

namespace kestrova::scanner::fs {

using models::node::FLAG_DIR;
using models::node::NO_NODE;
using models::node::Node;
using models::node::path_key;
using utils::err;
using namespace internal;

namespace {

constexpr uint8_t kDropped = 0x80;  // scan-time only: a mount point found when opened

// Every distinct name of a walk, once. Shared by the pool threads: a name's hash picks one of
// 64 shards, each behind its own lock, so threads rarely meet. A name is referred to as
// (local id << 6) | shard.
class NameTable {
public:
    static constexpr unsigned kShardBits = 6;
    static constexpr uint32_t kShardMask = (1u << kShardBits) - 1;

    static uint64_t hash(std::string_view s) { return XXH3_64bits(s.data(), s.size()); }
    uint32_t intern(std::string_view s) { return intern(s, hash(s)); }
    // h is hash(s).
    uint32_t intern(std::string_view s, uint64_t h) {
        const auto shard_index = static_cast<uint32_t>(h >> (64 - kShardBits));
        Shard& shard = shards_[shard_index];
        std::lock_guard lock(shard.mutex);
        return (shard.intern(s, static_cast<uint32_t>(h)) << kShardBits) | shard_index;
    }
    // Asks the processor to fetch the slot where a name of hash h would be looked up, so that
    // a later intern finds it in cache. Reads no shared state that could be torn down: a
    // stale snapshot only prefetches a useless address, which never faults.
    void prefetch(uint64_t h) const {
        const Shard& shard = shards_[h >> (64 - kShardBits)];
        const uint64_t* base = shard.slot_base.load(std::memory_order_relaxed);
        const size_t mask = shard.slot_mask.load(std::memory_order_relaxed);
        if (base != nullptr) __builtin_prefetch(base + (static_cast<uint32_t>(h) & mask));
    }
    // Not to be called while other threads intern.
    std::string_view get(uint32_t ref) const { return shards_[ref & kShardMask].get(ref >> kShardBits); }
    size_t shard_size(size_t shard) const { return shards_[shard].ends.size(); }
    // Drops the lookup structure; names stay readable.
    void drop_index() {
        for (Shard& shard : shards_) {
            shard.slot_base.store(nullptr);
            shard.slots = {};
        }
    }

private:
    struct alignas(64) Shard {
        std::mutex mutex;
        utils::PodVector<char> bytes;
        utils::PodVector<uint32_t> ends;
        // (low half of the hash << 32) | (id + 1); 0 = empty. The slot index is taken from the
        // same bits, so growing needs no rehashing.
        utils::PodVector<uint64_t> slots;
        std::atomic<const uint64_t*> slot_base{nullptr};  // for prefetch only
        std::atomic<size_t> slot_mask{0};

        std::string_view get(uint32_t id) const {
            const uint32_t b = id == 0 ? 0 : ends[id - 1];
            return std::string_view(bytes.data() + b, ends[id] - b);
        }
        uint32_t intern(std::string_view s, uint32_t tag) {
            if ((ends.size() + 1) * 4 > slots.size() * 3) grow();
            const size_t mask = slots.size() - 1;
            for (size_t i = tag & mask;; i = (i + 1) & mask) {
                const uint64_t slot = slots[i];
                if (slot == 0) {
                    const auto id = static_cast<uint32_t>(ends.size());
                    bytes.append(s.data(), s.size());
                    ends.push_back(static_cast<uint32_t>(bytes.size()));
                    slots[i] = (uint64_t{tag} << 32) | (id + 1);
                    return id;
                }
                if (static_cast<uint32_t>(slot >> 32) == tag) {
                    const auto id = static_cast<uint32_t>(slot) - 1;
                    if (get(id) == s) return id;
                }
            }
        }
        void grow() {
            utils::PodVector<uint64_t> old = std::move(slots);
            slots = {};
            slots.resize(old.empty() ? 256 : old.size() * 2);
            const size_t mask = slots.size() - 1;
            for (const uint64_t slot : old) {
                if (slot == 0) continue;
                size_t i = (slot >> 32) & mask;
                while (slots[i] != 0) i = (i + 1) & mask;
                slots[i] = slot;
            }
            slot_base.store(slots.data(), std::memory_order_relaxed);
            slot_mask.store(mask, std::memory_order_relaxed);
        }
    };
    std::array<Shard, size_t{1} << kShardBits> shards_;
};

enum class Kind : uint8_t { File, Dir, Bundle };

struct Listed {
    uint32_t name_ref;
    Kind kind;
    uint64_t size;
    uint32_t raw_begin, raw_end;  // raw name bytes in ThreadState::raw
};

// One entry of the batch being read.
struct BatchEntry {
    std::string_view name;  // raw, inside the listing buffer
    platform::EntryType type;
    uint64_t hash;  // of the name's UTF-8 text; 0 when it is not UTF-8
};

struct alignas(64) ThreadState {
    std::vector<BatchEntry> batch;
    std::vector<Listed> listed;
    std::string raw;  // raw names of the listed entries, back to back
    std::string lossy;
    std::vector<std::pair<uint64_t, uint32_t>> dir_keys;  // path key, scan-order slot
};

// A folder or bundle of a listed folder, waiting for its own walk.
struct Pending {
    uint32_t slot;
    Kind kind;
    std::string name;  // bundles: the name progress reports
    std::string path;
};

class Walk {
public:
    Walk(const ProgressFn& progress, size_t capacity)
        : progress_(progress),
          states_(static_cast<size_t>(utils::pool::global().max_concurrency())),
          names_(std::make_unique<NameTable>()) {
        nodes_.reserve(capacity);
        capacity_ = capacity;
    }

    // Both run inside the pool.
    void run(const std::string& root_path);
    NodeArena finish(const std::string& root_path);

    std::atomic<uint64_t> dirs_scanned{0};
    std::atomic<uint64_t> bulk_reads{0};
    std::atomic<uint64_t> unreadable_dirs{0};

private:
    ThreadState& state() {
        const int i = oneapi::tbb::this_task_arena::current_thread_index();
        return states_[static_cast<size_t>(i)];
    }
    // The name as the tree holds it: raw itself when it is UTF-8, else its lossy form in
    // scratch.
    static std::string_view text_of(std::string_view raw, std::string& scratch) {
        if (utils::is_valid_utf8(raw)) return raw;
        scratch.clear();
        utils::append_utf8_lossy(scratch, raw);
        return scratch;
    }

    // A block of n consecutive slots of the node array.
    uint32_t reserve(uint32_t n) {
        const uint64_t start = next_.fetch_add(n);
        if (start + n > capacity_.load(std::memory_order_acquire)) {
            std::unique_lock lock(grow_);
            size_t cap = capacity_.load();
            if (start + n > cap) {
                while (cap < start + n) cap += cap / 2 + 4096;
                nodes_.reserve(cap);
                capacity_.store(cap, std::memory_order_release);
            }
        }
        return static_cast<uint32_t>(start);
    }

    void walk_folder(const std::string& path, uint32_t self, uint16_t depth, uint64_t parent_dev,
                     bool is_root);
    // Records a folder's totals and, until the tree is put in order, its block of entries
    // (first_child, next_sibling) and its subtree node count (parent).
    void finish_folder(uint32_t self, uint32_t start, uint32_t count, uint64_t size,
                       uint32_t files, uint32_t dirs, uint32_t span) {
        std::shared_lock lock(grow_);
        Node& n = nodes_.data()[self];
        n.size = size;
        n.files = files;
        n.dirs = dirs;
        n.first_child = start;
        n.next_sibling = count;
        n.parent = span;
    }
    void drop(uint32_t self) {
        std::shared_lock lock(grow_);
        nodes_.data()[self].flags |= kDropped;
    }

    const ProgressFn& progress_;
    std::vector<ThreadState> states_;
    std::unique_ptr<NameTable> names_;

    std::shared_mutex grow_;  // shared: reading or writing records; exclusive: growing
    utils::PodVector<Node> nodes_;
    std::atomic<uint64_t> next_{0};
    std::atomic<size_t> capacity_{0};
};

void Walk::run(const std::string& root_path) {
    const uint32_t root = reserve(1);
    Node r;
    r.name_id = names_->intern(root_name(root_path));
    r.flags = FLAG_DIR;
    {
        std::shared_lock lock(grow_);
        nodes_.data()[root] = r;
    }
    walk_folder(root_path, root, 0, 0, true);
}

void Walk::walk_folder(const std::string& path, uint32_t self, uint16_t depth, uint64_t parent_dev,
                       bool is_root) {
    ThreadState& ts = state();
    platform::DirHandle dir;
    const bool volumes = is_volumes_folder(path);
    const int open_error = volumes ? 0 : dir.open(path.c_str(), is_root);
    if (!is_root) {
        // A sub-folder on another device is a mount point and is left out entirely; so is
        // one that vanished since its parent was listed.
        uint64_t dev = dir.device();
        if (volumes || open_error != 0) {
            platform::EntryStat st;
            const int e = platform::stat_path(path.c_str(), false, st);
            if (e == ENOENT) return drop(self);
            dev = e == 0 ? st.device : parent_dev;
        }
        if (dev != parent_dev) return drop(self);
    }
    dirs_scanned.fetch_add(1);
    ts.dir_keys.emplace_back(path_key(path), self);
    if (volumes) return finish_folder(self, 0, 0, 0, 0, 1, 1);
    if (open_error != 0) {
        unreadable_dirs.fetch_add(1);
        return finish_folder(self, 0, 0, 0, 0, 0, 1);
    }

    ts.listed.clear();
    ts.raw.clear();
    char* buf = listing_buffer();
    for (;;) {
        const long n = dir.read_batch(buf, platform::kListingBufferBytes);
        if (n < 0) {
            unreadable_dirs.fetch_add(1);
            return finish_folder(self, 0, 0, 0, 0, 0, 1);
        }
        if (n == 0) break;
        bulk_reads.fetch_add(1);
        ts.batch.clear();
        platform::for_each_entry(buf, n, [&](const platform::RawEntry& e) {
            if (e.type == platform::EntryType::Other) return;
            const bool utf8 = utils::is_valid_utf8(e.name);
            ts.batch.push_back({e.name, e.type, utf8 ? NameTable::hash(e.name) : 0});
        });
        // The name table is far larger than the caches: fetch each entry's slot a few entries
        // ahead, while the system call for the entry before it runs.
        constexpr size_t kAhead = 3;
        for (size_t i = 0; i < std::min(kAhead, ts.batch.size()); ++i) names_->prefetch(ts.batch[i].hash);
        for (size_t i = 0; i < ts.batch.size(); ++i) {
            if (i + kAhead < ts.batch.size()) names_->prefetch(ts.batch[i + kAhead].hash);
            const BatchEntry& e = ts.batch[i];
            Kind kind = Kind::Dir;
            uint64_t size = 0;
            if (e.type != platform::EntryType::Directory) {
                platform::EntryStat st;
                if (platform::stat_at(dir.fd(), e.name.data(), st) != 0) continue;  // gone
                if (st.type == platform::EntryType::Regular) {
                    kind = Kind::File;
                    size = st.size;
                } else if (st.type != platform::EntryType::Directory || st.device != dir.device()) {
                    continue;
                }
            }
            if (kind == Kind::Dir && is_bundle_path(e.name)) kind = Kind::Bundle;
            const auto raw_begin = static_cast<uint32_t>(ts.raw.size());
            ts.raw.append(e.name);
            const uint32_t name = e.hash != 0 || utils::is_valid_utf8(e.name)
                                      ? names_->intern(e.name, e.hash)
                                      : names_->intern(text_of(e.name, ts.lossy));
            ts.listed.push_back({name, kind, size, raw_begin, static_cast<uint32_t>(ts.raw.size())});
        }
    }
    const uint64_t dev = dir.device();
    dir.close();

    const auto count = static_cast<uint32_t>(ts.listed.size());
    const uint32_t start = count ? reserve(count) : 0;
    const uint16_t child_depth = depth == 65535 ? depth : static_cast<uint16_t>(depth + 1);
    std::vector<Pending> pending;
    {
        std::shared_lock lock(grow_);
        Node* block = nodes_.data() + start;
        for (uint32_t i = 0; i < count; ++i) {
            const Listed& l = ts.listed[i];
            Node n;
            n.size = l.size;
            n.name_id = l.name_ref;
            n.depth = child_depth;
            n.flags = l.kind == Kind::Dir ? FLAG_DIR : 0;
            block[i] = n;
            if (l.kind == Kind::File) continue;
            const std::string_view raw(ts.raw.data() + l.raw_begin, l.raw_end - l.raw_begin);
            Pending p{start + i, l.kind, {}, utils::path_join(path, raw)};
            if (l.kind == Kind::Bundle) p.name = text_of(raw, ts.lossy);
            pending.push_back(std::move(p));
        }
    }
    if (progress_) {
        for (const Listed& l : ts.listed) {
            if (l.kind != Kind::File) continue;
            const std::string_view raw(ts.raw.data() + l.raw_begin, l.raw_end - l.raw_begin);
            progress_(text_of(raw, ts.lossy), l.size);
        }
    }

    // From here on ts.listed and ts.raw belong to the sub-folders this thread walks.
    const auto visit = [&](Pending& p) {
        if (p.kind == Kind::Dir) return walk_folder(p.path, p.slot, child_depth, dev, false);
        const uint64_t total = walk_size(p.path).size;
        {
            std::shared_lock lock(grow_);
            nodes_.data()[p.slot].size = total;
        }
        if (progress_) progress_(p.name, total);
    };
    if (pending.size() >= 2) {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<size_t>(0, pending.size(), 1),
            [&](const oneapi::tbb::blocked_range<size_t>& r) {
                for (size_t i = r.begin(); i != r.end(); ++i) visit(pending[i]);
            },
            oneapi::tbb::simple_partitioner());
    } else if (!pending.empty()) {
        visit(pending[0]);
    }

    uint64_t size = 0;
    uint32_t files = 0, dirs = 0, span = 1;
    {
        std::shared_lock lock(grow_);
        const Node* block = nodes_.data() + start;
        for (uint32_t i = 0; i < count; ++i) {
            const Node& c = block[i];
            if (c.flags & kDropped) continue;
            size = sat_add(size, c.size);
            if (c.flags & FLAG_DIR) {
                files = sat_add32(files, c.files);
                dirs = sat_add32(dirs, c.dirs);
                span += c.parent;
            } else {
                files = sat_add32(files, 1);
                span += 1;
            }
        }
    }
    finish_folder(self, start, count, size, files, sat_add32(dirs, 1), span);
}

NodeArena Walk::finish(const std::string& root_path) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const auto total = static_cast<uint32_t>(next_.load());
    nodes_.resize_uninitialized(total);
    Node* nodes = nodes_.data();
    const uint32_t kept = nodes[0].parent;
    names_->drop_index();

    // Final ids: pre-order, each folder's entries in listing order; final links on the way.
    utils::PodVector<uint32_t> perm;
    perm.resize_uninitialized(total);
    std::fill(perm.begin(), perm.end(), kNone);
    struct Frame {
        uint32_t slot, id, block, count;
    };
    std::vector<Frame> stack{{0, 0, nodes[0].first_child, nodes[0].next_sibling}};
    perm[0] = 0;
    nodes[0].parent = NO_NODE;
    nodes[0].next_sibling = NO_NODE;
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        uint32_t next_id = f.id + 1, prev = NO_NODE;
        for (uint32_t slot = f.block; slot < f.block + f.count; ++slot) {
            Node& c = nodes[slot];
            if (c.flags & kDropped) continue;
            perm[slot] = next_id;
            uint32_t span = 1;
            if (c.flags & FLAG_DIR) {
                stack.push_back({slot, next_id, c.first_child, c.next_sibling});
                span = c.parent;
            }
            c.parent = f.id;
            c.next_sibling = prev;  // children run from the last listed to the first
            prev = next_id;
            next_id += span;
        }
        nodes[f.slot].first_child = prev;
    }
    // Dropped slots go to the end, where they are cut off.
    uint32_t spare = kept;
    for (uint32_t& p : perm) {
        if (p == kNone) p = spare++;
    }

    // Folder index; on equal keys the later id wins, as grafting in order would leave it.
    NodeArena arena;
    size_t key_count = 0;
    for (const ThreadState& ts : states_) key_count += ts.dir_keys.size();
    arena.dir_index.reserve(key_count);
    for (ThreadState& ts : states_) {
        for (const auto& [key, slot] : ts.dir_keys) {
            const uint32_t id = perm[slot];
            const auto old = arena.dir_index.find(key);
            if (!old || *old < id) arena.dir_index.insert_or_assign(key, id);
        }
        ts.dir_keys = {};
    }

    // Move every record to its final place, cycle by cycle.
    for (uint32_t s = 0; s < total; ++s) {
        if (perm[s] == kNone) continue;
        Node cur = nodes[s];
        uint32_t dst = perm[s];
        perm[s] = kNone;
        while (dst != s) {
            const Node displaced = nodes[dst];
            nodes[dst] = cur;
            cur = displaced;
            const uint32_t next = perm[dst];
            perm[dst] = kNone;
            dst = next;
        }
        nodes[s] = cur;
    }
    perm = {};
    nodes_.resize_uninitialized(kept);
    nodes_.shrink_to_fit();

    // Names in order of first appearance.
    std::array<utils::PodVector<uint32_t>, size_t{1} << NameTable::kShardBits> remap;
    for (size_t shard = 0; shard < remap.size(); ++shard) {
        remap[shard].resize_uninitialized(names_->shard_size(shard));
        std::fill(remap[shard].begin(), remap[shard].end(), kNone);
    }
    for (Node& n : nodes_) {
        uint32_t& id = remap[n.name_id & NameTable::kShardMask][n.name_id >> NameTable::kShardBits];
        if (id == kNone) id = arena.append_name(names_->get(n.name_id));
        n.name_id = id;
    }
    arena.names.shrink_to_fit();
    arena.name_ends.shrink_to_fit();
    names_.reset();

    arena.nodes = std::move(nodes_);
    arena.root_path = root_path;
    arena.root = 0;
    arena.stats = {dirs_scanned.load(), bulk_reads.load(), unreadable_dirs.load()};
    return arena;
}

}  // namespace

utils::Result<NodeArena, ScanError> scan_root_frac(std::string_view path_in,
                                                   const ProgressFn& progress,
                                                   const PhaseFn& phase) {
    const std::string path(path_in);
    if (auto e = check_root(path)) return err(std::move(*e));
    if (phase) phase(0);
    return utils::pool::global().execute([&] {
        Walk walk(progress, capacity_estimate(path));
        walk.run(path);
        return walk.finish(path);
    });
}

}  // namespace kestrova::scanner::fs

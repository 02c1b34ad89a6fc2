// The fast walk behind scan_root_frac.
//
// It yields exactly the tree of the plain construction (scan_root_plain: each subfolder in its
// own arena, grafted into its parent in listing order, names deduplicated afterwards), but
// writes every node only once and never waits for a subtree:
//
// 1. Walk. Each folder is one pool task. It lists its folder, writes one record per kept
//    entry into a block of consecutive slots of one node array ("scan order"), and hands its
//    sub-folders to the pool as new tasks. Until the tree is put in order, a folder's record
//    holds its block (first_child = start, next_sibling = count) and the key of its path
//    (files, dirs). Names go into per-thread tables, so a record holds a reference to its
//    name instead of its bytes.
// 2. Totals. A folder's block is always taken after its own slot, so every folder lies after
//    its parent in scan order: one pass from the last slot to the first totals every folder
//    after all of its sub-folders, and also counts its subtree's nodes (kept in parent). The
//    names met by several threads are merged meanwhile (step 4).
// 3. Order. One pass over the folders computes each record's final id (pre-order, entries in
//    listing order), the final links, and a permutation; the records are then moved to
//    their final places in the same array, in place, following the permutation's cycles.
// 4. Names. A name met by several threads is in several tables; each is pointed at its copy
//    in the lowest table. Names are then numbered in order of first appearance by final id,
//    which is what deduplicating the plain construction's names gives.
//
// A folder that turns out to be a mount point is only known once it is opened; its slot is
// marked and dropped in step 3.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>
#include <xxhash.h>

#include "core/scanner/fs.h"
#include "core/scanner/fs_internal.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"
#include "platform/memory.h"

namespace kestrova::scanner::fs {

using models::node::FLAG_DIR;
using models::node::NO_NODE;
using models::node::Node;
using models::node::path_key;
using utils::err;
using namespace internal;

namespace {

// Walk-time marks in a record's flags, cleared before the tree is published.
constexpr uint8_t kDropped = 0x80;     // a mount point (or vanished) found when opened
constexpr uint8_t kUnreadable = 0x40;  // a folder that could not be listed: counts no folder

// The distinct names one thread met, written by that thread only. Each entry is
// [u32 word][length: one byte, or 0xFF and two bytes][bytes] and is known by its offset; the
// word links it to its canonical copy and, at the end, holds its final id.
class NameTable {
public:
    static uint64_t hash(std::string_view s) { return XXH3_64bits(s.data(), s.size()); }
    static size_t entry_size(std::string_view s) { return 4 + (s.size() < 255 ? 1 : 3) + s.size(); }

    size_t bytes_used() const { return bytes_.size(); }

    // The entry of s (hash h), added with word `self(offset)` if new.
    template <typename Self>
    uint32_t intern(std::string_view s, uint64_t h, Self&& self) {
        const auto tag = static_cast<uint32_t>(h);
        if ((count_ + 1) * 8 > slots_.size() * 7) grow();  // at most 7/8 full: tags keep probes cheap
        for (size_t i = home(tag);; i = next(i)) {
            const uint64_t slot = slots_[i];
            if (slot == 0) {
                const auto off = static_cast<uint32_t>(bytes_.size());
                append(s, self(off));
                slots_[i] = (uint64_t{tag} << 32) | (uint64_t{off} + 1);
                ++count_;
                return off;
            }
            if (static_cast<uint32_t>(slot >> 32) == tag) {
                const auto off = static_cast<uint32_t>(slot) - 1;
                if (get(off) == s) return off;
            }
        }
    }
    std::optional<uint32_t> find(std::string_view s, uint32_t tag) const {
        if (slots_.empty()) return std::nullopt;
        for (size_t i = home(tag);; i = next(i)) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return std::nullopt;
            if (static_cast<uint32_t>(slot >> 32) == tag) {
                const auto off = static_cast<uint32_t>(slot) - 1;
                if (get(off) == s) return off;
            }
        }
    }
    // Fetches the slot a name of hash h would be looked up in, ahead of its lookup.
    void prefetch(uint64_t h) const {
        if (!slots_.empty()) __builtin_prefetch(slots_.data() + home(static_cast<uint32_t>(h)));
    }
    // Calls f(tag, offset) for every entry.
    template <typename F>
    void for_each(F&& f) const {
        for (const uint64_t slot : slots_) {
            if (slot != 0) f(static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(slot) - 1);
        }
    }
    void drop_index() { slots_ = {}; }

    std::string_view get(uint32_t off) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + off + 4;
        size_t len = p[0];
        if (len == 0xFF) return std::string_view(reinterpret_cast<const char*>(p + 3), p[1] | (size_t{p[2]} << 8));
        return std::string_view(reinterpret_cast<const char*>(p + 1), len);
    }
    void prefetch_entry(uint32_t off) const { __builtin_prefetch(bytes_.data() + off); }
    uint32_t word(uint32_t off) const {
        uint32_t w;
        std::memcpy(&w, bytes_.data() + off, 4);
        return w;
    }
    void set_word(uint32_t off, uint32_t w) { std::memcpy(bytes_.data() + off, &w, 4); }

private:
    void append(std::string_view s, uint32_t word) {
        char head[7];
        std::memcpy(head, &word, 4);
        size_t n = 5;
        if (s.size() < 255) {
            head[4] = static_cast<char>(s.size());
        } else {
            head[4] = static_cast<char>(0xFF);
            head[5] = static_cast<char>(s.size() & 0xFF);
            head[6] = static_cast<char>(s.size() >> 8);
            n = 7;
        }
        bytes_.append(head, n);
        bytes_.append(s.data(), s.size());
    }
    // The slot a tag starts its probe at: the tag scaled to the table, so that any table size
    // works and growing needs only the tags, not the names.
    size_t home(uint32_t tag) const { return static_cast<size_t>((uint64_t{tag} * slots_.size()) >> 32); }
    size_t next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    void grow() {
        utils::PodVector<uint64_t> old = std::move(slots_);
        slots_ = {};
        slots_.resize(old.empty() ? 1024 : old.size() + old.size() / 4);  // small steps: memory
        for (const uint64_t slot : old) {
            if (slot == 0) continue;
            size_t i = home(static_cast<uint32_t>(slot >> 32));
            while (slots_[i] != 0) i = next(i);
            slots_[i] = slot;
        }
    }

    utils::PodVector<char> bytes_;
    utils::PodVector<uint64_t> slots_;  // (hash low half << 32) | (offset + 1); 0 = empty
    size_t count_ = 0;
};

enum class Kind : uint8_t { File, Dir, Bundle };

// One kept entry of the folder being listed; 16 bytes, as a folder may hold many thousands.
struct Listed {
    uint64_t size;       // files: their size; folders: 0, bundles: 1
    uint32_t name_ref;   // name references stay below 2^31: the top bit marks folders and bundles
    uint32_t raw_begin;  // where its raw name starts in ThreadState::raw

    static constexpr uint32_t kFolderLike = 0x80000000u;
    Listed(uint32_t name, Kind kind, uint64_t bytes, uint32_t raw)
        : size(kind == Kind::File ? bytes : kind == Kind::Bundle ? 1 : 0),
          name_ref(name | (kind == Kind::File ? 0 : kFolderLike)),
          raw_begin(raw) {}
    Kind kind() const {
        if (!(name_ref & kFolderLike)) return Kind::File;
        return size == 1 ? Kind::Bundle : Kind::Dir;
    }
    uint32_t name() const { return name_ref & ~kFolderLike; }
    uint64_t file_size() const { return kind() == Kind::File ? size : 0; }
};

// One entry of the batch being read.
struct BatchEntry {
    std::string_view name;  // raw, inside the listing buffer
    platform::EntryType type;
    bool utf8;
    uint64_t hash;  // of the name when it is UTF-8
};

#pragma pack(push, 1)
struct DirKey {
    uint64_t key;   // path_key of the folder's path
    uint32_t slot;  // its slot in scan order, later its final id
};
#pragma pack(pop)

struct alignas(64) ThreadState {
    uint32_t table = 0;  // the name table this thread fills
    models::node::ScanStats stats;  // this thread's share of the walk's counters
    std::vector<BatchEntry> batch;
    std::vector<Listed> listed;
    std::string raw;  // raw names of the listed entries, back to back
    std::string lossy;
    // The listing buffer, owned by the walk so that it is gone before the tree is finished.
    std::unique_ptr<char[]> buffer;

    // Scratch sized for a huge folder is given back rather than kept for the rest of the walk.
    void trim_scratch() {
        constexpr size_t kKeep = 4096;
        if (batch.capacity() > kKeep) std::vector<BatchEntry>().swap(batch);
        if (listed.capacity() > kKeep) std::vector<Listed>().swap(listed);
        if (raw.capacity() > kKeep * 16) std::string().swap(raw);
    }
};

// A folder waiting to be listed.
struct Work {
    std::string path;
    uint32_t slot;
    uint16_t depth;
    uint64_t parent_dev;
    bool is_root;
};

class Walk {
public:
    static constexpr size_t kMaxNodes = size_t{1} << 31;

    Walk(const ProgressFn& progress, size_t capacity)
        : progress_(progress), states_(static_cast<size_t>(utils::pool::global().max_concurrency())) {
        // Spare tables for threads that fill theirs.
        const size_t tables = std::bit_ceil(std::max<size_t>(2, 2 * states_.size()));
        table_bits_ = static_cast<unsigned>(std::countr_zero(tables));
        tables_.resize(tables);
        for (size_t i = 0; i < states_.size(); ++i) states_[i].table = static_cast<uint32_t>(i);
        next_table_ = static_cast<uint32_t>(states_.size());
        // Other threads write into the array while it fills, so it must never move: take
        // address space for more nodes than any disk holds up front (only written pages cost
        // memory), or as much as the system grants.
        if (!nodes_.reserve_address_space(kMaxNodes, capacity)) throw std::bad_alloc();
    }

    // Both run inside the pool.
    void run(const std::string& root_path);
    NodeArena finish(const std::string& root_path);


private:
    static constexpr uint32_t kFinal = 0x80000000u;  // a name word holding a final id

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

    // Name references: (offset << table_bits) | table, below kFinal.
    uint32_t ref(uint32_t table, uint32_t off) const { return (off << table_bits_) | table; }
    NameTable& table_of(uint32_t r) { return tables_[r & ((1u << table_bits_) - 1)]; }
    uint32_t offset_of(uint32_t r) const { return r >> table_bits_; }
    std::string_view name_of_ref(uint32_t r) { return table_of(r).get(offset_of(r)); }

    uint32_t intern(ThreadState& ts, std::string_view s, uint64_t h) {
        const size_t limit = size_t{1} << (31 - table_bits_);
        if (tables_[ts.table].bytes_used() + NameTable::entry_size(s) > limit) {
            ts.table = next_table_.fetch_add(1);
            if (ts.table >= tables_.size()) throw std::bad_alloc();
        }
        const uint32_t t = ts.table;
        const uint32_t off = tables_[t].intern(s, h, [&](uint32_t o) { return ref(t, o); });
        return ref(t, off);
    }

    // A block of n consecutive slots of the node array.
    uint32_t reserve(uint32_t n) {
        const uint64_t start = next_.fetch_add(n, std::memory_order_relaxed);
        if (start + n > nodes_.capacity()) throw std::bad_alloc();
        return static_cast<uint32_t>(start);
    }
    Node* slots() { return nodes_.data(); }

    void list_folder(Work& work, oneapi::tbb::feeder<Work>& feeder);
    void total_folders(uint32_t total);
    void canonicalize_names();
    void number_names(NodeArena& arena);

    const ProgressFn& progress_;
    std::vector<ThreadState> states_;
    std::vector<NameTable> tables_;
    unsigned table_bits_ = 0;
    std::atomic<uint32_t> next_table_{0};

    utils::PodVector<Node> nodes_;  // records in scan order; never moves while the walk runs
    std::atomic<uint64_t> next_{0};
    utils::PodVector<DirKey> keys_;  // every listed folder's path key, by slot, then by id
};

void Walk::run(const std::string& root_path) {
    const uint32_t root = reserve(1);
    Node r;
    r.flags = FLAG_DIR;
    const std::string name = root_name(root_path);  // already UTF-8
    r.name_id = intern(state(), name, NameTable::hash(name));
    slots()[root] = r;
    std::vector<Work> roots{Work{root_path, root, 0, 0, true}};
    oneapi::tbb::parallel_for_each(roots.begin(), roots.end(),
                                   [this](Work& w, oneapi::tbb::feeder<Work>& feeder) { list_folder(w, feeder); });
}

void Walk::list_folder(Work& work, oneapi::tbb::feeder<Work>& feeder) {
    ThreadState& ts = state();
    const std::string& path = work.path;
    Node& self = slots()[work.slot];
    platform::DirHandle dir;
    const bool volumes = is_volumes_folder(path);
    const int open_error = volumes ? 0 : dir.open(path.c_str(), work.is_root);
    if (!work.is_root) {
        // A sub-folder on another device is a mount point and is left out entirely; so is
        // one that vanished since its parent was listed.
        uint64_t dev = dir.device();
        if (volumes || open_error != 0) {
            platform::EntryStat st;
            const int e = platform::stat_path(path.c_str(), false, st);
            if (e == ENOENT) {
                self.flags |= kDropped;
                return;
            }
            dev = e == 0 ? st.device : work.parent_dev;
        }
        if (dev != work.parent_dev) {
            self.flags |= kDropped;
            return;
        }
    }
    ++ts.stats.dirs_scanned;
    // Until the totals, a folder's files and dirs hold the key of its path.
    const uint64_t key = path_key(path);
    self.files = static_cast<uint32_t>(key);
    self.dirs = static_cast<uint32_t>(key >> 32);
    self.first_child = 0;
    self.next_sibling = 0;
    if (volumes) return;  // an empty folder that counts itself
    if (open_error != 0) {
        ++ts.stats.unreadable_dirs;
        self.flags |= kUnreadable;
        return;
    }

    ts.listed.clear();
    ts.raw.clear();
    if (!ts.buffer) ts.buffer.reset(new char[platform::kListingBufferBytes]);
    char* buf = ts.buffer.get();
    for (;;) {
        const long n = dir.read_batch(buf, platform::kListingBufferBytes);
        if (n < 0) {
            ++ts.stats.unreadable_dirs;
            self.flags |= kUnreadable;
            return;
        }
        if (n == 0) break;
        ++ts.stats.bulk_reads;
        ts.batch.clear();
        platform::for_each_entry(buf, n, [&](const platform::RawEntry& e) {
            if (e.type == platform::EntryType::Other) return;
            const bool utf8 = utils::is_valid_utf8(e.name);
            ts.batch.push_back({e.name, e.type, utf8, utf8 ? NameTable::hash(e.name) : 0});
        });
        // Name tables are larger than the caches: fetch each entry's slot a few entries
        // ahead, while the system call for the entry before it runs.
        constexpr size_t kAhead = 3;
        const NameTable& table = tables_[ts.table];
        for (size_t i = 0; i < std::min(kAhead, ts.batch.size()); ++i) table.prefetch(ts.batch[i].hash);
        for (size_t i = 0; i < ts.batch.size(); ++i) {
            if (i + kAhead < ts.batch.size()) table.prefetch(ts.batch[i + kAhead].hash);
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
            uint32_t name;
            if (e.utf8) {
                name = intern(ts, e.name, e.hash);
            } else {
                const std::string_view text = text_of(e.name, ts.lossy);
                name = intern(ts, text, NameTable::hash(text));
            }
            ts.listed.emplace_back(name, kind, size, raw_begin);
        }
    }
    const uint64_t dev = dir.device();
    dir.close();

    const auto count = static_cast<uint32_t>(ts.listed.size());
    const uint32_t start = count ? reserve(count) : 0;
    self.first_child = start;
    self.next_sibling = count;
    const uint16_t child_depth = work.depth == 65535 ? work.depth : static_cast<uint16_t>(work.depth + 1);
    Node* block = slots() + start;
    for (uint32_t i = 0; i < count; ++i) {
        const Listed& l = ts.listed[i];
        Node n;
        n.size = l.file_size();
        n.name_id = l.name();
        n.depth = child_depth;
        n.flags = l.kind() == Kind::Dir ? FLAG_DIR : 0;
        block[i] = n;
    }
    struct Bundle {
        uint32_t slot;
        std::string raw;
    };
    std::vector<Bundle> bundles;
    for (uint32_t i = 0; i < count; ++i) {
        const Listed& l = ts.listed[i];
        const uint32_t raw_end = i + 1 < count ? ts.listed[i + 1].raw_begin : static_cast<uint32_t>(ts.raw.size());
        const std::string_view raw(ts.raw.data() + l.raw_begin, raw_end - l.raw_begin);
        if (l.kind() == Kind::File) {
            if (progress_) progress_(text_of(raw, ts.lossy), l.file_size());
        } else if (l.kind() == Kind::Dir) {
            feeder.add(Work{utils::path_join(path, raw), start + i, child_depth, dev, false});
        } else {
            bundles.push_back({start + i, std::string(raw)});
        }
    }
    ts.trim_scratch();
    // Measuring a bundle runs nested pool work, which may reuse this thread's scratch lists:
    // they are not touched past this point.
    for (const Bundle& b : bundles) {
        const uint64_t total = walk_size(utils::path_join(path, b.raw)).size;
        slots()[b.slot].size = total;
        if (progress_) {
            std::string scratch;
            progress_(text_of(b.raw, scratch), total);
        }
    }
}

// Totals every folder after all of its sub-folders (see the top of this file) and takes each
// folder's path key out of its record before the totals overwrite it.
void Walk::total_folders(uint32_t total) {
    Node* nodes = slots();
    for (uint32_t s = total; s-- > 0;) {
        Node& n = nodes[s];
        if (!(n.flags & FLAG_DIR) || (n.flags & kDropped)) continue;
        keys_.push_back({uint64_t{n.files} | (uint64_t{n.dirs} << 32), s});  // before the totals
        uint64_t size = 0;
        uint32_t files = 0, dirs = 0, span = 1;
        const Node* block = nodes + n.first_child;
        for (uint32_t i = 0; i < n.next_sibling; ++i) {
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
        n.size = size;
        n.files = files;
        n.dirs = (n.flags & kUnreadable) ? 0 : sat_add32(dirs, 1);
        n.flags &= static_cast<uint8_t>(~kUnreadable);
        n.parent = span;
    }
}

void Walk::canonicalize_names() {
    // A name that several threads met lives in several tables: point every copy at the one in
    // the lowest table. Tables are only read here, but for each one's own words.
    oneapi::tbb::parallel_for(size_t{1}, tables_.size(), [&](size_t t) {
        NameTable& mine = tables_[t];
        mine.for_each([&](uint32_t tag, uint32_t off) {
            const std::string_view s = mine.get(off);
            for (size_t u = 0; u < t; ++u) {
                if (const auto hit = tables_[u].find(s, tag)) {
                    mine.set_word(off, ref(static_cast<uint32_t>(u), *hit));
                    return;
                }
            }
        });
    });
    for (NameTable& t : tables_) t.drop_index();
}

void Walk::number_names(NodeArena& arena) {
    constexpr size_t kAhead = 8;
    const size_t count = nodes_.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            const uint32_t ahead = nodes_[i + kAhead].name_id;
            table_of(ahead).prefetch_entry(offset_of(ahead));
        }
        Node& n = nodes_[i];
        const uint32_t r = n.name_id;
        NameTable& table = table_of(r);
        const uint32_t w = table.word(offset_of(r));
        if (w & kFinal) {
            n.name_id = w & ~kFinal;
            continue;
        }
        // w is the canonical copy (r itself, or the copy in a lower table).
        NameTable& canon = table_of(w);
        const uint32_t cw = canon.word(offset_of(w));
        uint32_t id;
        if (cw & kFinal) {
            id = cw & ~kFinal;
        } else {
            id = arena.append_name(canon.get(offset_of(w)));
            canon.set_word(offset_of(w), kFinal | id);
        }
        table.set_word(offset_of(r), kFinal | id);
        n.name_id = id;
    }
}

NodeArena Walk::finish(const std::string& root_path) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const auto total = static_cast<uint32_t>(next_.load());
    for (ThreadState& ts : states_) {
        ts.batch = {};
        ts.listed = {};
        ts.raw = {};
        ts.buffer.reset();
    }
    // The walk's many small path strings and lists are gone; give their pages back before
    // the final tables are built.
    platform::release_free_memory();
    nodes_.resize_uninitialized(total);
    // Independent: one reads and writes only the name tables, the other only the records.
    oneapi::tbb::parallel_invoke([&] { canonicalize_names(); }, [&] { total_folders(total); });
    Node* nodes = nodes_.data();
    const uint32_t kept = nodes[0].parent;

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
            } else {
                c.first_child = NO_NODE;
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

    for (DirKey& k : keys_) k.slot = perm[k.slot];

    // Move every record to its final place, cycle by cycle.
    for (uint32_t s = 0; s < total; ++s) {
        if (perm[s] == kNone) continue;
        Node cur = nodes[s];
        uint32_t dst = perm[s];
        perm[s] = kNone;
        while (dst != s) {
            // The chain runs through perm, which stays in cache; fetch the record two steps
            // ahead so that its miss overlaps the moves before it.
            const uint32_t next1 = perm[dst];
            if (next1 != kNone) {
                const uint32_t next2 = perm[next1];
                if (next2 != kNone) __builtin_prefetch(nodes + next2, 1);
            }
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

    NodeArena arena;
    number_names(arena);
    arena.names.shrink_to_fit();
    arena.name_ends.shrink_to_fit();
    tables_.clear();

    // Folder index; on equal keys the later id wins, as grafting in order would leave it.
    arena.dir_index.reserve(keys_.size());
    for (const DirKey& k : keys_) {
        const auto old = arena.dir_index.find(k.key);
        if (!old || *old < k.slot) arena.dir_index.insert_or_assign(k.key, k.slot);
    }
    keys_ = {};

    arena.nodes = std::move(nodes_);
    arena.root_path = root_path;
    arena.root = 0;
    for (const ThreadState& ts : states_) {
        arena.stats.dirs_scanned += ts.stats.dirs_scanned;
        arena.stats.bulk_reads += ts.stats.bulk_reads;
        arena.stats.unreadable_dirs += ts.stats.unreadable_dirs;
    }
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

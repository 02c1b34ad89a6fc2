// The fast walk behind scan_root_frac.
//
// It yields exactly the tree of the plain construction (scan_root_plain: each subfolder in its
// own arena, grafted into its parent in listing order, names deduplicated afterwards), but
// never waits for a subtree and writes every final node only once:
//
// 1. Walk. Each folder is one pool task. It lists its folder, writes one 12-byte record per
//    kept entry (a leaf's size or a sub-folder's number, and a name reference) into a block of
//    consecutive slots, and hands its sub-folders to the pool as new tasks. Sub-folders are
//    numbered when their parent lists them, so a folder's number is always above its
//    parent's; each has a row in the folder table. Blocks come from regions each thread takes
//    for itself and fills in the order it works, depth first, which is close to the final
//    order. Each thread appends the names it meets to its own log, sorted into parts by hash;
//    nothing is looked up while the walk runs. The statx calls of a very large folder are
//    shared out to idle threads.
// 2. Totals, also while the walk runs. A folder is totalled by whichever thread finishes the
//    last of its sub-folders (or the folder itself): its size and counts, the number of nodes
//    in its subtree, and the place of each sub-folder's subtree after the entries listed
//    before it.
// 3. Order. Final ids are pre-order with each folder's entries in listing order, so a folder's
//    id is its parent's plus its place: one forward pass over the folder table gives every
//    folder its id. Meanwhile the names are deduplicated one part at a time, in parallel,
//    each part in a table that stays in cache.
// 4. Names. Names are numbered in order of first appearance by final id, which is what
//    deduplicating the plain construction's names gives; in parallel, from the lowest id that
//    names each distinct text.
// 5. Nodes. Every folder writes the final nodes of its entries straight to their ids, in
//    parallel and in order of ids; each piece of records (96 KiB) is given back as soon as all
//    of its records are used.
//
// A folder that turns out to be a mount point is only known once it is opened; its row is
// marked and its record skipped in every later step.
//
// Cancel: every folder, and every batch of a listing, looks at the caller's flag first; once
// it is set, folders are no longer listed and the one being listed keeps none of its entries,
// so the tree the later steps see is an ordinary one, only smaller (or, asked to discard it,
// the walk fails without building it).
//
// Out of descriptors: an open waits for other threads to give one back (DirHandle); when none
// comes, the walk fails (Walk::fail) instead of counting a readable folder as unreadable.
//
// Limits: records come out of the node budget where a thread takes a region of them, and
// names out of the name budget where a thread takes a chunk of the store, so the check costs
// nothing per entry. A folder that cannot get its records (or folder numbers) keeps no
// entries, an entry whose name no longer fits is left out, and from then on folders are not
// listed at all: every later step sees an ordinary tree, only smaller. The tables are reserved
// for the tree's own limits where the system grants that much address space; under an
// address-space limit they hold fewer nodes (reserve_tables), and a walk that fills them stops
// the same way but fails for want of memory instead of returning the smaller tree.
//
// Size on disk: a file's record holds its allocated bytes and a folder's row starts from its
// own (from the fstat made when it is opened). Each inode counts once, at its first name in
// order of final ids, which is only known after step 3: the walk notes every file with more
// than one name (24 bytes each; nothing for other files, nothing at all under apparent
// sizes), and between steps 3 and 5 the later names of each inode drop to 0 and their bytes
// leave every folder above them.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>
#include <xxhash.h>

#include "core/scanner/fs.h"
#include "core/scanner/fs_internal.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "core/utils/siphash.h"
#include "core/utils/utf8.h"
#include "platform/descriptors.h"
#include "platform/listing.h"
#include "platform/memory.h"

namespace kestrova::scanner::fs {

using models::node::FLAG_DIR;
using models::node::FLAG_LINKED;
using models::node::NO_NODE;
using models::node::Node;
using utils::err;
using namespace internal;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// A logged name: [u32 word][length: one byte, or 0xFF and two bytes][bytes]. The word holds
// the top half of the name's hash until deduplication points it at the entry's canonical copy;
// numbering then puts the final id there.
namespace entry {
inline size_t size(std::string_view s) { return 4 + (s.size() < 255 ? 1 : 3) + s.size(); }
inline uint32_t word(const char* e) {
    uint32_t w;
    std::memcpy(&w, e, 4);
    return w;
}
inline void set_word(char* e, uint32_t w) { std::memcpy(e, &w, 4); }
inline std::string_view text(const char* e) {
    const auto* p = reinterpret_cast<const unsigned char*>(e) + 4;
    if (p[0] != 0xFF) return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
    return std::string_view(reinterpret_cast<const char*>(p + 3), p[1] | (size_t{p[2]} << 8));
}
// Writes the entry of s at out (entry::size(s) bytes).
inline void write(char* out, std::string_view s, uint32_t word) {
    std::memcpy(out, &word, 4);
    auto* p = reinterpret_cast<unsigned char*>(out) + 4;
    if (s.size() < 255) {
        *p++ = static_cast<unsigned char>(s.size());
    } else {
        *p++ = 0xFF;
        *p++ = static_cast<unsigned char>(s.size() & 0xFF);
        *p++ = static_cast<unsigned char>(s.size() >> 8);
    }
    std::memcpy(p, s.data(), s.size());
}
}  // namespace entry

// Every logged name of the walk, in 1 KiB chunks of one region; an entry is known by its
// position there (below 2^31). A chunk starts with [u32 next chunk + 1][u32 bytes used].
// Chunks are small because each thread keeps one partly filled per part: with 4 KiB, 23
// threads held about 3 MiB of unused chunk space.
class NameStore {
public:
    static constexpr unsigned kChunkBits = 10;
    static constexpr uint32_t kChunk = uint32_t{1} << kChunkBits;
    static constexpr uint32_t kHead = 8;
    // A name of NAME_MAX bytes, none of them UTF-8 (each becomes a 3-byte U+FFFD), fits a
    // chunk. Only longer names (FUSE passes on up to 1,024 bytes) need a run of chunks.
    static_assert(kHead + 4 + 3 + 3 * 255 <= kChunk);
    static constexpr size_t kSmallPagesBytes = size_t{8} << 20;

    // Takes address space for bytes of names (whole chunks, at least one, at most
    // MAX_NAME_LOG_BYTES) and holds at most max_bytes of them (at least one chunk); false, with
    // nothing taken, when the system refuses the address space.
    bool reserve(uint64_t bytes, uint64_t max_bytes) {
        bytes = std::clamp<uint64_t>(bytes, kChunk, models::node::MAX_NAME_LOG_BYTES) >> kChunkBits << kChunkBits;
        if (!region_.reserve_address_space(bytes, bytes)) return false;
        // Read all over when names are numbered. The first megabytes stay on small pages: a
        // tree of 100,000 entries logs about 2 MiB of names, spread over a chunk per part and
        // thread, which 2 MiB pages would round up to twice that.
        region_.advise_huge_pages(kSmallPagesBytes);
        const uint64_t limit = std::max<uint64_t>(1, max_bytes >> kChunkBits);
        max_chunks_ = static_cast<uint32_t>(std::min<uint64_t>(limit, bytes >> kChunkBits));
        short_ = max_chunks_ < limit;
        return true;
    }
    void release() { region_ = {}; }
    // Whether the store fills before max_bytes: full, it is out of memory, not at its limit.
    bool short_of_limit() const { return short_; }
    // The number (from 1) of the first of n new consecutive chunks; 0 when the store is full.
    uint32_t new_chunks(uint32_t n) {
        if (chunks_.load(std::memory_order_relaxed) + n > max_chunks_) return 0;
        const uint32_t c = chunks_.fetch_add(n, std::memory_order_relaxed) + 1;
        return c + (n - 1) <= max_chunks_ ? c : 0;
    }
    // Chunks that an entry of n bytes needs to itself.
    static uint32_t chunks_for(uint32_t n) { return (kHead + n + kChunk - 1) >> kChunkBits; }
    char* chunk(uint32_t c) { return region_.data() + (size_t{c - 1} << kChunkBits); }
    char* at(uint32_t pos) { return region_.data() + pos; }
    static uint32_t pos(uint32_t c, uint32_t off) { return ((c - 1) << kChunkBits) + off; }

private:
    utils::PodVector<char> region_;
    uint32_t max_chunks_ = 0;
    bool short_ = false;
    std::atomic<uint32_t> chunks_{0};
};

// The names one thread met, written by that thread only, sorted as they come into parts by
// hash: deduplication then takes one part at a time, in a table that stays in cache, reading
// the part's entries front to back. Each part is a chain of chunks of the store.
class alignas(64) NameLog {
public:
    static constexpr unsigned kPartBits = 6;
    static constexpr size_t kParts = size_t{1} << kPartBits;

    static uint64_t hash(std::string_view s) { return XXH3_64bits(s.data(), s.size()); }
    static uint32_t part_of(uint64_t h) { return static_cast<uint32_t>(h >> (64 - kPartBits)); }

    static constexpr uint32_t kFull = 0xFFFFFFFFu;

    // Appends the entry of s (hash h) to its part; returns its position in the store, or kFull
    // (nothing changed) when the store has no room left.
    uint32_t append(NameStore& store, std::string_view s, uint64_t h) {
        const uint32_t part = part_of(h);
        const auto n = static_cast<uint32_t>(entry::size(s));
        if (cur_[part] == 0 || used_[part] + n > NameStore::kChunk) {
            // An entry longer than a chunk gets a run of chunks (consecutive in the store) as
            // its part's current chunk; being over-full, the run takes no further entry.
            const uint32_t c = store.new_chunks(NameStore::chunks_for(n));
            if (c == 0) return kFull;
            if (cur_[part] != 0) {
                set_head(store, cur_[part], 0, c);
                set_head(store, cur_[part], 4, used_[part]);
            } else {
                first_[part] = c;
            }
            set_head(store, c, 0, 0);
            cur_[part] = c;
            used_[part] = NameStore::kHead;
        }
        const uint32_t pos = NameStore::pos(cur_[part], used_[part]);
        entry::write(store.at(pos), s, static_cast<uint32_t>(h >> 32));
        used_[part] += n;
        ++count_[part];
        return pos;
    }
    size_t count(uint32_t part) const { return count_[part]; }
    // Calls f(position, entry) for every entry of a part, in order (after the walk).
    template <typename F>
    void for_each(NameStore& store, uint32_t part, F&& f) const {
        for (uint32_t c = first_[part]; c != 0;) {
            char* chunk = store.chunk(c);
            const uint32_t used = c == cur_[part] ? used_[part] : head(store, c, 4);
            for (uint32_t off = NameStore::kHead; off < used;) {
                f(NameStore::pos(c, off), chunk + off);
                off += static_cast<uint32_t>(entry::size(entry::text(chunk + off)));
            }
            c = head(store, c, 0);
        }
    }

private:
    static uint32_t head(NameStore& store, uint32_t c, uint32_t field) {
        uint32_t v;
        std::memcpy(&v, store.chunk(c) + field, 4);
        return v;
    }
    static void set_head(NameStore& store, uint32_t c, uint32_t field, uint32_t v) {
        std::memcpy(store.chunk(c) + field, &v, 4);
    }

    uint32_t first_[kParts] = {};  // each part's first and current chunk (0: none)
    uint32_t cur_[kParts] = {};
    uint32_t used_[kParts] = {};  // bytes used in the current chunk
    uint32_t count_[kParts] = {};  // entries in each part
};

enum class Kind : uint8_t { File, Dir, Bundle, Skip };

// One kept entry during the walk: a leaf's size or a folder's number, and its name reference
// (later its final name id). 12 bytes: the walk holds one per entry of the whole tree.
#pragma pack(push, 1)
struct Rec {
    static constexpr uint32_t kDirBit = 0x80000000u;  // name references stay below 2^31
    uint64_t value;
    uint32_t name;

    bool is_dir() const { return (name & kDirBit) != 0; }
    uint32_t name_ref() const { return name & ~kDirBit; }
};
#pragma pack(pop)
static_assert(sizeof(Rec) == 12);

// Walk-time marks of a folder.
constexpr uint8_t kLive = 1;        // a row in use (rows a thread took but did not use stay 0)
constexpr uint8_t kDropped = 2;     // a mount point (or vanished) found when opened
constexpr uint8_t kUnreadable = 4;  // could not be listed: counts no folder
constexpr uint8_t kRawNames = 8;    // lists entries whose names are not valid UTF-8

// Whether a row is a folder of the tree.
bool kept(uint8_t flags) { return (flags & (kLive | kDropped)) == kLive; }

// Empties a standard container and gives its storage back. `c = {}` would not: it picks the
// initializer-list assignment, which keeps the capacity.
template <typename C>
void free_storage(C& c) {
    C().swap(c);
}

// One folder's row: its block of records while the walk runs, then its totals and ids. 44
// bytes (4-byte aligned): a deep tree has a row for every five entries, all of them held
// until the last node is written.
#pragma pack(push, 4)
struct Folder {
    uint64_t size;
    uint32_t start, count;  // its block of records
    uint32_t parent;        // the parent's number
    uint32_t files, dirs;
    uint32_t span;   // nodes of its subtree, itself included
    uint32_t pos;    // offset of its id from its parent's, then its final id
    union {
        // Its sub-folders not yet totalled, plus 1 while it is being listed; done with once
        // it reaches 0, when the folder is totalled and `first` takes its place.
        uint32_t pending;
        // Offset of its last listed kept entry from its id (kNone: none), then that entry's id.
        uint32_t first;
    };
    uint16_t depth;
    uint8_t flags;
};
#pragma pack(pop)
static_assert(sizeof(Folder) == 44);

// One kept entry of the folder being listed; 16 bytes, as a folder may hold many thousands.
struct Listed {
    uint64_t size;       // files and bundles
    uint32_t name;       // name reference
    uint32_t raw_begin;  // where its raw name starts in ThreadState::raw
    Kind kind;
    bool lossy;  // its name is not valid UTF-8: the tree keeps its raw bytes too
};

// One entry of the batch being read.
struct BatchEntry {
    std::string_view name;  // raw, inside the listing buffer
    uint64_t size;
    uint32_t name_ref;
    platform::EntryType type;
    Kind kind;
    bool lossy;
    bool linked;  // size on disk: a file with more than one name
    uint64_t device, inode;  // when linked
    uint64_t own;  // size on disk: the blocks of a link, FIFO, socket or device, its folder's
};

// A file with more than one name, met under size on disk: its inode and its record.
struct Link {
    uint64_t device, inode;
    uint32_t folder, rec;
};

struct alignas(64) ThreadState {
    uint32_t log = 0;  // this thread's name log
    uint32_t region_next = 0, region_end = 0;  // the rest of this thread's region of records
    uint32_t folder_next = 0, folder_end = 0;  // the rest of this thread's folder numbers
    models::node::ScanStats stats;  // this thread's share of the walk's counters
    std::vector<BatchEntry> batch;
    std::vector<Listed> listed;
    std::string raw;  // raw names of the listed folders and bundles (and of files that are not UTF-8)
    std::string lossy;
    // Raw names that are not valid UTF-8, by the record of their entry (rare).
    std::vector<std::pair<uint32_t, std::string>> raw_names;
    // Size on disk: files with more than one name, of the folder being listed (by its place
    // in listed; record unknown yet) and of the folders listed before.
    std::vector<Link> listed_links;
    std::vector<Link> links;
    // The listing buffer, owned by the walk so that it is gone before the tree is finished.
    std::unique_ptr<char[]> buffer;

    // Scratch sized for a huge folder is given back rather than kept for the rest of the walk.
    void trim_scratch() {
        constexpr size_t kKeep = 4096;
        if (batch.capacity() > kKeep) free_storage(batch);
        if (listed.capacity() > kKeep) free_storage(listed);
        if (raw.capacity() > kKeep * 16) free_storage(raw);
    }
};

// The folder index key of a path, built piece by piece: a sub-folder's key continues from
// its parent's (the same bytes path_key hashes, without going over the whole path again).
struct KeyState {
    utils::SipHasher13 hasher;
    uint64_t total = 0;  // running length total of the pieces

    static KeyState of(std::string_view path) {
        KeyState k;
        utils::for_each_piece(path, [&](std::string_view piece) { k.add(piece); });
        return k;
    }
    void add(std::string_view piece) {
        hasher.update(piece);
        total = std::rotr(total + piece.size(), 2);
    }
    uint64_t key() const {
        unsigned char tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(total >> (8 * i));
        utils::SipHasher13 h = hasher;
        h.update(tail, 8);
        return h.finish();
    }
};

// A folder waiting to be listed.
struct Work {
    std::string path;
    KeyState key;
    uint32_t folder;
    uint64_t parent_dev;
    bool is_root;
};

// Whether a directory entry's name marks a package measured as one leaf (is_bundle_path of
// the entry's path, without going over the path).
bool is_bundle_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (const std::string_view b : {"app", "kext", "bundle", "plugin", "docset", "framework"}) {
        if (ext == b) return true;
    }
    return false;
}

// Whether s is plain ASCII (then also valid UTF-8), eight bytes at a time.
bool is_ascii(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t bits = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        bits |= w;
    }
    for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ULL) == 0;
}

class Walk {
public:
    // Records, folder numbers and name references stay below 2^31 (the top bit of each word
    // marks a folder or a final id).
    static constexpr size_t kMaxNodes = models::node::MAX_NODES;
    // Records are handed out in regions of this many (384 KiB, whole pages), each filled by
    // one thread.
    static constexpr uint32_t kRegion = 32768;
    // Once the walk is over, records go back to the system in pieces of this many (96 KiB,
    // whole pages), each as soon as all of its records are written as nodes. A thread fills
    // its region in the order it works, and after taking work from another thread it goes on
    // far away in the final order: whole regions would then stay until their last stretch is
    // written, longer the more threads there are; a piece mostly holds one stretch.
    static constexpr uint32_t kPiece = 8192;
    static_assert(kRegion % kPiece == 0 && kPiece * sizeof(Rec) % 4096 == 0);
    // Folder numbers are handed out in runs of this many, each used by one thread (whole
    // cache lines of rows and keys). A thread drops the rest of its run whenever it lists a
    // folder numbered above it, more often the more threads there are: short runs leave few
    // numbers unused, whose rows and keys still cost pages and every pass over the table (at
    // 23 threads on a deep tree, 6 % of the numbers instead of 30 %).
    static constexpr uint32_t kFolderRun = 64;
    static_assert(kFolderRun * sizeof(Folder) % 64 == 0 && kFolderRun * sizeof(uint64_t) % 64 == 0);
    // A batch with at least this many entries shares its statx calls out to idle threads.
    static constexpr size_t kShareBatch = 1024;

    // Address space per node of tables reserved for fewer nodes than the tree's limits: a
    // record, a folder's row and key (a tree of folders alone has one per node), and names of
    // up to 32 bytes on average (an entry is 5 bytes and the name).
    static constexpr uint64_t kNameBytesPerNode = 32;
    static constexpr uint64_t kBytesPerNode = sizeof(Rec) + sizeof(Folder) + sizeof(uint64_t) + kNameBytesPerNode;
    // The share of the address space left under a limit that the tables may take: the tree
    // built from them afterwards takes about as much again, and the pool's stacks a quarter.
    static constexpr uint64_t kShareFifths = 2;

    // Throws std::bad_alloc when not even tables for no nodes can be had.
    Walk(const ProgressFn& progress, SizeBasis basis, const ScanLimits& limits, bool bundles,
         const ScanControl& control)
        : progress_(progress),
          cancel_(control.cancel),
          folders_met_(control.folders),
          on_disk_(basis == SizeBasis::OnDisk),
          bundles_(bundles),
          states_(static_cast<size_t>(utils::pool::global().max_concurrency())),
          store_(std::make_unique<NameStore>()) {
        logs_.resize(states_.size());
        for (size_t i = 0; i < states_.size(); ++i) states_[i].log = static_cast<uint32_t>(i);
        // A record per node but the root.
        budget_ = std::min<uint64_t>(limits.nodes > 0 ? limits.nodes - 1 : 0, models::node::MAX_NODES - 1);
        reserve_tables(limits);
    }

    // Both run inside the pool.
    void run(const std::string& root_path);
    NodeArena finish(const std::string& root_path);
    // Whether the walk stopped because its tables were full before the limits were reached:
    // the tree is then not finished, the scan fails for want of memory.
    bool short_of_memory() const { return short_of_memory_.load(); }
    // Whether a cancel left folders out (unlisted, or cut short and kept empty): the tree is
    // then only part of the folder.
    bool cut() const { return cut_.load(); }
    // What else failed the walk after run, if anything did: only running out of descriptors
    // does.
    std::optional<ScanError> failure() {
        const std::lock_guard lock(failure_mutex_);
        return failure_;
    }

private:
    static constexpr uint32_t kFinal = 0x80000000u;  // a name word holding a final id

    ThreadState& state() {
        const int i = oneapi::tbb::this_task_arena::current_thread_index();
        return states_[static_cast<size_t>(i)];
    }
    // The name as the tree holds it: raw itself when it is UTF-8, else its lossy form in
    // scratch.
    static std::string_view text_of(std::string_view raw, std::string& scratch) {
        if (is_ascii(raw) || utils::is_valid_utf8(raw)) return raw;
        scratch.clear();
        utils::append_utf8_lossy(scratch, raw);
        return scratch;
    }

    // A name reference is the entry's position in the store.
    char* entry_of(uint32_t r) { return store_->at(r); }
    uint32_t add_name(ThreadState& ts, std::string_view s) {
        return logs_[ts.log].append(*store_, s, NameLog::hash(s));
    }
    // A limit was reached, or with short_of_memory a table reserved smaller than the limits
    // was full: take nothing more in.
    void stop(bool short_of_memory = false) {
        if (short_of_memory) short_of_memory_.store(true, std::memory_order_relaxed);
        stopped_.store(true, std::memory_order_relaxed);
    }
    // The caller asked the walk to stop: one relaxed load, made at every folder and every
    // batch of a listing.
    bool cancelled() const {
        return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed) != Cancel::None;
    }
    void reserve_tables(const ScanLimits& limits);
    bool try_tables(uint64_t nodes, const ScanLimits& limits);
    // Descriptors ran out (none given back for a while): a folder left out for that
    // would be a wrong total, so the whole walk fails, with the first such error, and nothing
    // more is listed.
    void fail(ScanError e) {
        const std::lock_guard lock(failure_mutex_);
        if (!failure_) failure_ = std::move(e);
        failed_.store(true, std::memory_order_relaxed);
    }

    // Takes from n up to want records of the node budget: less than want as the budget runs
    // low, so that the threads share what is left instead of one of them holding it all. 0
    // when n do not fit.
    uint64_t take_budget(uint64_t n, uint64_t want) {
        uint64_t left = budget_.load(std::memory_order_relaxed);
        for (;;) {
            if (left < n) return 0;
            const uint64_t grant = std::clamp<uint64_t>(left / (2 * states_.size()), n, std::min(want, left));
            if (budget_.compare_exchange_weak(left, left - grant, std::memory_order_relaxed)) return grant;
        }
    }
    // A block of n consecutive records, from this thread's region when it has room. Each
    // region is filled by one thread and holds as many records as the budget granted it;
    // kNone when the block does not fit.
    uint32_t reserve_block(ThreadState& ts, uint32_t n) {
        if (n <= ts.region_end - ts.region_next) {
            const uint32_t start = ts.region_next;
            ts.region_next += n;
            return start;
        }
        // A large block gets whole regions of its own; the thread keeps its region.
        const bool own = n > kRegion / 4;
        const uint64_t grant = take_budget(n, own ? n : kRegion);
        if (grant == 0) {
            stop(records_short_);
            return kNone;
        }
        // A region of the full tables spans kRegion records whatever its grant (address space
        // is free there); tables reserved smaller than the limits hold exactly what the budget
        // grants, or their records could run out before the budget does.
        const uint64_t take = !full_ ? grant : own ? (uint64_t{n} + kRegion - 1) / kRegion * kRegion : kRegion;
        const uint64_t start = next_rec_.fetch_add(take, std::memory_order_relaxed);
        if (start + take > recs_.capacity()) return kNone;
        if (!own) {
            ts.region_next = static_cast<uint32_t>(start + n);
            ts.region_end = static_cast<uint32_t>(start + grant);
        }
        return static_cast<uint32_t>(start);
    }
    // Numbers for n new sub-folders of folder `parent`, from this thread's own run of numbers
    // (so that rows a thread writes share no cache lines with other threads' rows) when it
    // has room and its numbers are still above the parent's. kNone when they do not fit.
    uint32_t reserve_folders(ThreadState& ts, uint32_t n, uint32_t parent) {
        if (n <= ts.folder_end - ts.folder_next && ts.folder_next > parent) {
            const uint32_t first = ts.folder_next;
            ts.folder_next += n;
            return first;
        }
        const uint32_t take = std::max(n, kFolderRun);
        const uint64_t first = next_folder_.fetch_add(take, std::memory_order_relaxed);
        if (first + take > folders_.capacity() || first + take > keys_.capacity()) {
            stop(!full_);
            return kNone;
        }
        ts.folder_next = static_cast<uint32_t>(first + n);
        ts.folder_end = static_cast<uint32_t>(first + take);
        return static_cast<uint32_t>(first);
    }
    Rec* recs() { return recs_.data(); }
    Folder& folder(uint32_t f) { return folders_.data()[f]; }

    void list_folder(Work& first, oneapi::tbb::feeder<Work>& feeder);
    void list_one(Work& work, oneapi::tbb::feeder<Work>& feeder, std::optional<Work>& next,
                  platform::DirHandle& dir, const platform::DirHandle* parent);
    void classify(BatchEntry* entries, size_t n, int dirfd, uint64_t dev);
    void release(uint32_t f);
    void total(Folder& p);
    void assign_ids();
    void count_inodes_once();
    void deduplicate_names();
    uint32_t text_number(uint32_t r);
    template <typename F>
    void each_record(F&& f);
    void lay_out_names();
    void number_names(NodeArena& arena);
    void build_index(NodeArena& arena);
    void write_entries(Node* nodes, const Folder& p, NodeArena& arena);
    void write_nodes(NodeArena& arena);

    const ProgressFn& progress_;
    const std::atomic<Cancel>* const cancel_;
    std::atomic<uint64_t>* const folders_met_;
    std::atomic<bool> cut_{false};  // a cancel left folders out
    const bool on_disk_;
    const bool bundles_;  // packages are leaves (bundles_below the root)
    std::vector<ThreadState> states_;
    std::unique_ptr<NameStore> store_;
    std::vector<NameLog> logs_;  // one per thread
    uint32_t root_name_ = 0;
    uint32_t texts_ = 0;  // distinct names, once deduplicated

    utils::PodVector<Rec> recs_;  // records by block; never moves while the walk runs
    std::atomic<uint64_t> next_rec_{0};
    std::atomic<uint64_t> budget_{0};  // records not yet granted to a region: the node budget
    std::atomic<bool> stopped_{false};  // a limit was reached
    std::atomic<bool> short_of_memory_{false};  // a table was full before the limits
    bool full_ = false;  // the tables were reserved for the tree's own limits
    bool records_short_ = false;  // the node budget is the records' table, not the limit
    std::atomic<bool> failed_{false};   // descriptors ran out: the walk fails
    std::mutex failure_mutex_;
    std::optional<ScanError> failure_;
    utils::PodVector<Folder> folders_;  // folder table by number; never moves while the walk runs
    utils::PodVector<uint64_t> keys_;   // path key of every listed folder, by number
    std::atomic<uint64_t> next_folder_{0};
    utils::PodVector<uint32_t> by_id_;  // the folders of the tree in order of their ids
    utils::PodVector<uint32_t> order_;  // name of each final id: a reference, then its final id
    utils::PodVector<uint32_t> unused_;  // records of each piece not yet written as nodes
    std::unordered_map<uint32_t, std::string> raw_by_rec_;  // raw names by record, while writing
    std::vector<uint32_t> linked_ids_;  // size on disk: the names of inodes met more than once
    uint64_t linked_files_ = 0;         // size on disk: files met with more than one name
    std::mutex raw_mutex_;  // guards the arena's raw names while nodes are written
};

// Other threads write into the tables while they fill, so they must never move. Address space
// for more entries than any disk holds is taken up front (only written pages cost memory)
// where the system grants it, which costs one mapping a table. Where it does not (under an
// address-space limit, `ulimit -v`, or where the kernel does not overcommit), the tables are
// reserved for as many nodes as kShareFifths of the address space left holds (at most the
// limits), halved until the system grants them. Growing them instead would move them under
// the threads writing into them. A walk that then needs more than its tables hold stops as at
// a limit, but fails for want of memory instead of passing for a tree stopped at its limits.
void Walk::reserve_tables(const ScanLimits& limits) {
    if (limits.reserve_bytes == 0 && try_tables(kMaxNodes, limits)) return;
    uint64_t room = limits.reserve_bytes != 0 ? limits.reserve_bytes : ~uint64_t{0};
    if (const auto left = platform::address_space_left()) room = std::min(room, *left / 5 * kShareFifths);
    uint64_t nodes = std::min<uint64_t>({limits.nodes, kMaxNodes, room / kBytesPerNode});
    for (;; nodes /= 2) {
        if (try_tables(nodes, limits)) return;
        if (nodes == 0) throw std::bad_alloc();
    }
}

// Reserves the tables for nodes nodes (all of them for kMaxNodes), plus what each thread may
// hold unused: a partly filled chunk of names for each part of its log, the rest of its run of
// folder numbers. False, with nothing reserved, when the system refuses.
bool Walk::try_tables(uint64_t nodes, const ScanLimits& limits) {
    full_ = nodes >= kMaxNodes;
    const uint64_t threads = states_.size();
    const uint64_t names = full_ ? models::node::MAX_NAME_LOG_BYTES
                                 : nodes * kNameBytesPerNode + threads * NameLog::kParts * NameStore::kChunk;
    const uint64_t rows = full_ ? kMaxNodes : nodes + threads * kFolderRun;
    const uint64_t recs = full_ ? kMaxNodes : nodes;
    if (store_->reserve(names, limits.name_log_bytes) && recs_.reserve_address_space(recs, recs) &&
        folders_.reserve_address_space(rows, rows) && keys_.reserve_address_space(rows, rows)) {
        if (!full_ && recs < budget_) {
            // The records' table is the node budget: a block is refused before it overflows.
            budget_ = recs;
            records_short_ = true;
        }
        return true;
    }
    store_->release();
    recs_ = {};
    folders_ = {};
    keys_ = {};
    return false;
}

void Walk::run(const std::string& root_path) {
    const uint32_t root = 0;
    next_folder_ = 1;
    Folder& r = folder(root);
    r = Folder{};
    r.parent = kNone;
    r.flags = kLive;
    r.pending = 1;
    root_name_ = add_name(state(), root_name(root_path));  // already UTF-8
    std::vector<Work> roots{Work{root_path, KeyState::of(root_path), root, 0, true}};
    oneapi::tbb::parallel_for_each(roots.begin(), roots.end(),
                                   [this](Work& w, oneapi::tbb::feeder<Work>& feeder) { list_folder(w, feeder); });
}

// Decides what each entry of a batch is (statx where the directory entry does not tell) and
// logs its name with the calling thread.
void Walk::classify(BatchEntry* entries, size_t n, int dirfd, uint64_t dev) {
    ThreadState& ts = state();
    for (size_t i = 0; i < n; ++i) {
        BatchEntry& e = entries[i];
        e.kind = Kind::Dir;
        e.size = 0;
        e.linked = false;
        e.own = 0;
        if (e.type != platform::EntryType::Directory) {
            platform::EntryStat st;
            if (platform::stat_at(dirfd, e.name.data(), st, on_disk_) != 0) {  // gone
                e.kind = Kind::Skip;
                continue;
            }
            // Not an entry of the tree, but its blocks are the folder's, as du counts them.
            if (st.type == platform::EntryType::Other) e.own = st.allocated;
            if (st.type == platform::EntryType::Regular) {
                e.kind = Kind::File;
                e.size = st.size;
                if (on_disk_) {
                    e.size = st.allocated;
                    e.linked = st.links > 1;
                    e.device = st.device;
                    e.inode = st.inode;
                }
            } else if (st.type != platform::EntryType::Directory || st.device != dev) {
                e.kind = Kind::Skip;
                continue;
            }
        }
        if (bundles_ && e.kind == Kind::Dir && is_bundle_name(e.name)) e.kind = Kind::Bundle;
        const std::string_view text = text_of(e.name, ts.lossy);
        e.lossy = text.data() != e.name.data();
        e.name_ref = add_name(ts, text);
        if (e.name_ref == NameLog::kFull) {
            e.kind = Kind::Skip;
            stop(store_->short_of_limit());
        }
    }
}

// Lists a folder, then goes on with its first sub-folder itself (as the pool would hand it to
// this thread next anyway), which spares a task and its bookkeeping for every folder that has
// sub-folders.
void Walk::list_folder(Work& first, oneapi::tbb::feeder<Work>& feeder) {
    Work work = std::move(first);
    std::optional<Work> next;
    // The folder just listed stays open while its first sub-folder is listed, which is then
    // opened relative to it: one lookup per folder, where opening by path costs a lookup per
    // component (quadratic down a deep chain of folders).
    platform::DirHandle dirs[2];
    const platform::DirHandle* parent = nullptr;
    for (int cur = 0;; cur ^= 1) {
        list_one(work, feeder, next, dirs[cur], parent);
        if (!next) return;
        parent = &dirs[cur];
        work = std::move(*next);
        next.reset();
    }
}

// Lists one folder; its first sub-folder goes to next, the others to the pool.
void Walk::list_one(Work& work, oneapi::tbb::feeder<Work>& feeder, std::optional<Work>& next,
                    platform::DirHandle& dir, const platform::DirHandle* parent) {
    ThreadState& ts = state();
    // Done with this folder, whichever way the function returns.
    struct Release {
        Walk& walk;
        uint32_t folder;
        ~Release() { walk.release(folder); }
    } release{*this, work.folder};
    const std::string& path = work.path;
    Folder& self = folder(work.folder);
    dir.close();
    if (failed_.load(std::memory_order_relaxed)) return;  // nothing more matters
    if (stopped_.load(std::memory_order_relaxed) || cancelled()) {
        // Past a limit or cancelled: the folder stays in its parent, empty and unlisted.
        if (!stopped_.load(std::memory_order_relaxed)) cut_.store(true, std::memory_order_relaxed);
        keys_.data()[work.folder] = work.key.key();
        return;
    }
    const bool volumes = is_volumes_folder(path);
    int open_error = 0;
    if (!volumes) {
        const size_t slash = path.rfind('/');
        if (!work.is_root && parent != nullptr && parent->fd() >= 0 && slash != std::string::npos) {
            open_error = dir.open_at(parent->fd(), path.c_str() + slash + 1);
        } else {
            open_error = dir.open(path, work.is_root);
        }
    }
    // Not the folder's fault: the process had no descriptor to give, even after waiting.
    if (platform::lacks_descriptors(open_error)) {
        fail(ScanError::io(utils::display_path(path), platform::os_error_text(open_error)));
        return;
    }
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
    keys_.data()[work.folder] = work.key.key();
    if (volumes) return;  // an empty folder that counts itself
    if (open_error != 0) {
        ++ts.stats.unreadable_dirs;
        self.flags |= kUnreadable;
        return;
    }

    ts.listed.clear();
    ts.listed_links.clear();
    ts.raw.clear();
    if (!ts.buffer) ts.buffer.reset(new char[platform::kListingBufferBytes]);
    char* buf = ts.buffer.get();
    const uint64_t dev = dir.device();
    uint32_t dirs = 0;
    uint64_t others_own = 0;
    bool cut_short = false;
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
            // Under size on disk a link's or a FIFO's blocks count: it is stated too.
            if (e.type == platform::EntryType::Other && !on_disk_) return;
            BatchEntry b;
            b.name = e.name;
            b.type = e.type;
            ts.batch.push_back(b);
        });
        BatchEntry* entries = ts.batch.data();
        const size_t count = ts.batch.size();
        if (count < kShareBatch) {
            classify(entries, count, dir.fd(), dev);
        } else {
            // Isolated, so that this thread waits only for these pieces, never starting another
            // folder on top of its half-listed one.
            oneapi::tbb::this_task_arena::isolate([&] {
                oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, count, 256),
                                          [&](const oneapi::tbb::blocked_range<size_t>& r) {
                                              classify(entries + r.begin(), r.size(), dir.fd(), dev);
                                          });
            });
        }
        uint32_t batch_dirs = 0;
        for (size_t i = 0; i < count; ++i) {
            const BatchEntry& e = entries[i];
            others_own += e.own;
            if (e.kind == Kind::Skip) continue;
            if (e.linked) {
                ts.listed_links.push_back({e.device, e.inode, work.folder, static_cast<uint32_t>(ts.listed.size())});
            }
            const auto raw_begin = static_cast<uint32_t>(ts.raw.size());
            if (e.kind != Kind::File || e.lossy) ts.raw.append(e.name);
            ts.listed.push_back({e.size, e.name_ref, raw_begin, e.kind, e.lossy});
            batch_dirs += e.kind == Kind::Dir;
            // Reported batch by batch, so that the counts keep moving through a huge folder.
            if (e.kind == Kind::File && progress_) progress_(text_of(e.name, ts.lossy), e.size);
        }
        dirs += batch_dirs;
        if (folders_met_ != nullptr && batch_dirs != 0) folders_met_->fetch_add(batch_dirs, std::memory_order_relaxed);
        if (cancelled()) {
            // Cut short: the folder keeps none of its entries, as past the node budget.
            cut_short = true;
            break;
        }
    }
    if (cut_short) {
        cut_.store(true, std::memory_order_relaxed);
        dirs = 0;
        ts.listed.clear();
        ts.listed_links.clear();
    }
    // Totalling adds the entries to it.
    if (on_disk_) self.size = utils::sat_add(dir.allocated(), others_own);
    // Kept open only for the first sub-folder, which this thread opens next relative to it.
    if (dirs == 0) dir.close();

    auto count = static_cast<uint32_t>(ts.listed.size());
    // Folder numbers first: numbers taken for a block that then does not fit stay unused rows.
    uint32_t first_dir = dirs ? reserve_folders(ts, dirs, work.folder) : 0;
    uint32_t start = count && first_dir != kNone ? reserve_block(ts, count) : 0;
    if (first_dir == kNone || start == kNone) {
        // Past the node budget: the folder keeps none of its entries.
        stop();
        count = dirs = first_dir = start = 0;
        ts.listed.clear();
        ts.listed_links.clear();
        dir.close();
    }
    for (Link l : ts.listed_links) {
        l.rec += start;
        ts.links.push_back(l);
    }
    self.start = start;
    self.count = count;
    self.pending += dirs;  // before any sub-folder can be done
    const uint16_t child_depth = self.depth == 65535 ? self.depth : static_cast<uint16_t>(self.depth + 1);
    auto raw_of = [&](uint32_t i) {
        const Listed& l = ts.listed[i];
        const uint32_t end = i + 1 < count ? ts.listed[i + 1].raw_begin : static_cast<uint32_t>(ts.raw.size());
        return std::string_view(ts.raw.data() + l.raw_begin, end - l.raw_begin);
    };
    Rec* block = recs() + start;
    uint32_t f = first_dir;
    for (uint32_t i = 0; i < count; ++i) {
        const Listed& l = ts.listed[i];
        if (l.kind == Kind::Dir) {
            Folder& sub = folder(f);
            sub = Folder{};
            sub.parent = work.folder;
            sub.depth = child_depth;
            sub.flags = kLive;
            sub.pending = 1;
            block[i] = {f++, l.name | Rec::kDirBit};
        } else {
            block[i] = {l.kind == Kind::File ? l.size : 0, l.name};
        }
        if (l.lossy) {
            ts.raw_names.emplace_back(start + i, std::string(raw_of(i)));
            self.flags |= kRawNames;
        }
    }
    // Sub-folders are fed last to first: this thread takes the newest first, so it walks them
    // in listing order, depth first, as the final order runs.
    for (uint32_t i = count; i-- > 0;) {
        if (ts.listed[i].kind != Kind::Dir) continue;
        const std::string_view raw = raw_of(i);
        KeyState key = work.key;
        key.add(raw);
        Work sub{utils::path_join(path, raw), key, --f, dev, false};
        if (f == first_dir) {
            next = std::move(sub);
        } else {
            feeder.add(std::move(sub));
        }
    }
    struct Bundle {
        uint32_t rec;
        std::string raw;
    };
    std::vector<Bundle> bundles;
    for (uint32_t i = 0; i < count; ++i) {
        if (ts.listed[i].kind == Kind::Bundle) bundles.push_back({start + i, std::string(raw_of(i))});
    }
    ts.trim_scratch();
    // Measuring a bundle runs nested pool work, which may reuse this thread's scratch lists:
    // they are not touched past this point.
    for (const Bundle& b : bundles) {
        const std::string bundle = utils::path_join(path, b.raw);
        auto measured = try_walk_size(bundle, on_disk_ ? SizeBasis::OnDisk : SizeBasis::Apparent);
        if (!measured) {
            fail(measured.error());
            return;
        }
        const uint64_t total = measured.value().size;
        recs()[b.rec].value = total;
        if (progress_) {
            std::string scratch;
            progress_(text_of(b.raw, scratch), total);
        }
    }
}

// A folder is totalled as soon as it is listed and all of its sub-folders are totalled, by
// whichever thread gets there last, so that no pass over the whole tree is left for the end.
// Totalling counts its subtree's nodes and places every sub-folder relative to it.
void Walk::release(uint32_t f) {
    while (std::atomic_ref<uint32_t>(folder(f).pending).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Folder& p = folder(f);
        if (kept(p.flags)) total(p);
        if (p.parent == kNone) return;
        f = p.parent;
    }
}

void Walk::total(Folder& p) {
    uint64_t size = p.size;  // the folder's own blocks under size on disk, else 0
    uint32_t files = 0, dirs = 0, offset = 1, last = kNone;
    const Rec* block = recs() + p.start;
    for (uint32_t i = 0; i < p.count; ++i) {
        const Rec& r = block[i];
        if (r.is_dir()) {
            Folder& c = folder(static_cast<uint32_t>(r.value));
            if (c.flags & kDropped) continue;
            size = sat_add(size, c.size);
            files = sat_add32(files, c.files);
            dirs = sat_add32(dirs, c.dirs);
            c.pos = offset;
            last = offset;
            offset += c.span;
        } else {
            size = sat_add(size, r.value);
            files = sat_add32(files, 1);
            last = offset;
            offset += 1;
        }
    }
    p.size = size;
    p.files = files;
    p.dirs = (p.flags & kUnreadable) ? 0 : sat_add32(dirs, 1);
    p.span = offset;
    p.first = last;
}

// Final ids, parents before children; then the folders in order of their ids.
void Walk::assign_ids() {
    const size_t folders = folders_.size();
    Folder& root = folder(0);
    root.pos = 0;
    root.first = root.first == kNone ? NO_NODE : root.first;
    for (uint32_t f = 1; f < folders; ++f) {
        Folder& c = folder(f);
        if (!kept(c.flags)) continue;
        c.pos += folder(c.parent).pos;
        c.first = c.first == kNone ? NO_NODE : c.pos + c.first;
    }
    // Ids are distinct: mark the folders' ids in a bitmap, and a folder's place is the count of
    // marks below its id.
    std::vector<uint64_t> marks((size_t{root.span} + 63) / 64);
    for (uint32_t f = 0; f < folders; ++f) {
        const Folder& c = folder(f);
        if (kept(c.flags)) marks[c.pos >> 6] |= uint64_t{1} << (c.pos & 63);
    }
    std::vector<uint32_t> below(marks.size());
    uint32_t total = 0;
    for (size_t w = 0; w < marks.size(); ++w) {
        below[w] = total;
        total += static_cast<uint32_t>(std::popcount(marks[w]));
    }
    by_id_.resize_uninitialized(total);
    for (uint32_t f = 0; f < folders; ++f) {
        const Folder& c = folder(f);
        if (!kept(c.flags)) continue;
        const uint64_t lower = marks[c.pos >> 6] & ((uint64_t{1} << (c.pos & 63)) - 1);
        by_id_[below[c.pos >> 6] + static_cast<uint32_t>(std::popcount(lower))] = f;
    }
}

// Size on disk: every inode counts at its first name in order of ids; a later name's record
// drops to 0 and its bytes leave every folder above it. Needs the final ids; runs before the
// nodes are written. Costs a sort of the files with more than one name.
void Walk::count_inodes_once() {
    std::vector<Link> links;
    for (ThreadState& ts : states_) {
        links.insert(links.end(), ts.links.begin(), ts.links.end());
        free_storage(ts.links);
        free_storage(ts.listed_links);
    }
    auto by_inode = [](const Link& a, const Link& b) {
        return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
    };
    linked_files_ = links.size();
    std::sort(links.begin(), links.end(), by_inode);
    // Only inodes met more than once matter.
    std::vector<Link> shared;
    for (size_t i = 0; i < links.size();) {
        size_t j = i + 1;
        while (j < links.size() && !by_inode(links[i], links[j])) ++j;
        if (j - i > 1) shared.insert(shared.end(), links.begin() + i, links.begin() + j);
        i = j;
    }
    free_storage(links);
    if (shared.empty()) return;
    // The final id of each name, one pass over each folder that holds some; it replaces the
    // record's folder number in `folder` for the sort below.
    std::vector<uint32_t> ids(shared.size());
    std::vector<size_t> by_rec(shared.size());
    for (size_t i = 0; i < by_rec.size(); ++i) by_rec[i] = i;
    std::sort(by_rec.begin(), by_rec.end(), [&](size_t a, size_t b) { return shared[a].rec < shared[b].rec; });
    for (size_t k = 0; k < by_rec.size();) {
        const size_t before = k;
        const Folder& p = folder(shared[by_rec[k]].folder);
        uint32_t id = p.pos + 1;
        const Rec* block = recs() + p.start;
        for (uint32_t i = 0; i < p.count && k < by_rec.size(); ++i) {
            const Rec& r = block[i];
            if (r.is_dir()) {
                const Folder& c = folder(static_cast<uint32_t>(r.value));
                if (!(c.flags & kDropped)) id += c.span;
                continue;
            }
            if (p.start + i == shared[by_rec[k]].rec) ids[by_rec[k++]] = id;
            ++id;
        }
        if (k == before) ++k;  // never expected: a record outside its folder's block
    }
    linked_ids_ = ids;  // every name of a shared inode is marked once the nodes exist
    std::vector<size_t> order(shared.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tie(shared[a].device, shared[a].inode, ids[a]) < std::tie(shared[b].device, shared[b].inode, ids[b]);
    });
    for (size_t k = 1; k < order.size(); ++k) {
        const Link& l = shared[order[k]];
        if (by_inode(shared[order[k - 1]], l)) continue;  // the first name of its inode
        const uint64_t size = recs()[l.rec].value;
        recs()[l.rec].value = 0;
        for (uint32_t f = l.folder; f != kNone; f = folder(f).parent) {
            Folder& a = folder(f);
            a.size = a.size > size ? a.size - size : 0;
        }
    }
}

// Points the word of every logged name at the canonical copy of its text (the first one met
// in its part), whose own word then holds kFinal and the text's number: the texts of each part
// are numbered in a row, the parts one after another. Parts are independent.
void Walk::deduplicate_names() {
    const auto logs = static_cast<uint32_t>(logs_.size());
    std::vector<uint32_t> texts(NameLog::kParts, 0);  // distinct texts of each part
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint32_t>(0, NameLog::kParts, 1),
                              [&](const oneapi::tbb::blocked_range<uint32_t>& range) {
        utils::PodVector<uint64_t> table;  // (tag << 32) | (name reference + 1); 0 = empty
        for (uint32_t p = range.begin(); p != range.end(); ++p) {
            size_t n = 0;
            for (uint32_t l = 0; l < logs; ++l) n += logs_[l].count(p);
            if (n == 0) continue;
            // At most three quarters full: every thread holds a table at once here, and at 23
            // threads tables half empty or more were the peak of a deep tree's scan.
            const unsigned bits = static_cast<unsigned>(std::bit_width(n + n / 3));
            table.clear();
            table.resize(size_t{1} << bits);
            const size_t mask = table.size() - 1;
            for (uint32_t l = 0; l < logs; ++l) {
                logs_[l].for_each(*store_, p, [&](uint32_t r, char* e) {
                    const uint32_t tag = entry::word(e);
                    uint32_t canon = r;
                    for (size_t h = (tag * 0x9E3779B1u) >> (32 - bits);; h = (h + 1) & mask) {
                        const uint64_t slot = table[h];
                        if (slot == 0) {
                            table[h] = (uint64_t{tag} << 32) | (uint64_t{r} + 1);
                            ++texts[p];
                            break;
                        }
                        if (static_cast<uint32_t>(slot >> 32) == tag) {
                            const auto other = static_cast<uint32_t>(slot) - 1;
                            if (entry::text(entry_of(other)) == entry::text(e)) {
                                canon = other;
                                break;
                            }
                        }
                    }
                    entry::set_word(e, canon);
                });
            }
        }
    });
    // Below 2^31 in all: each text has an entry of its own, and references stay below 2^31.
    std::vector<uint32_t> first_text(NameLog::kParts, 0);
    uint32_t total = 0;
    for (uint32_t p = 0; p < NameLog::kParts; ++p) {
        first_text[p] = total;
        total += texts[p];
    }
    texts_ = total;
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint32_t>(0, NameLog::kParts, 1),
                              [&](const oneapi::tbb::blocked_range<uint32_t>& range) {
        for (uint32_t p = range.begin(); p != range.end(); ++p) {
            uint32_t next = first_text[p];
            for (uint32_t l = 0; l < logs; ++l) {
                logs_[l].for_each(*store_, p, [&](uint32_t r, char* e) {
                    if (entry::word(e) == r) entry::set_word(e, kFinal | next++);
                });
            }
        }
    });
}

// The number of the text of the name behind reference r (after deduplication).
uint32_t Walk::text_number(uint32_t r) {
    uint32_t w = entry::word(entry_of(r));
    if (!(w & kFinal)) w = entry::word(entry_of(w));
    return w & ~kFinal;
}

// Calls f(record, id) for every kept record of folder p, in listing order, with its final id.
template <typename F>
void for_each_kept(Folder* folders, Rec* all, const Folder& p, F&& f) {
    uint32_t id = p.pos + 1;
    Rec* block = all + p.start;
    for (uint32_t i = 0; i < p.count; ++i) {
        Rec& r = block[i];
        if (!r.is_dir()) {
            f(r, id++);
            continue;
        }
        const Folder& c = folders[r.value];
        if (c.flags & kDropped) continue;
        f(r, id);
        id += c.span;
    }
}

// Calls f(record, id) for every kept record of the tree, in parallel.
template <typename F>
void Walk::each_record(F&& f) {
    Folder* rows = folders_.data();
    Rec* all = recs();
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, by_id_.size(), 256),
                              [&](const oneapi::tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) for_each_kept(rows, all, rows[by_id_[i]], f);
    });
}

// The name references in final order, so that the numbering reads them front to back and
// fetches their entries well ahead.
void Walk::lay_out_names() {
    order_.resize_uninitialized(folder(0).span);
    order_[0] = root_name_;
    each_record([&](const Rec& r, uint32_t id) { order_[id] = r.name_ref(); });
}

// Numbers the names in order of first appearance by final id and puts the final ids in the
// records, in parallel: the first appearance of each text is the lowest final id that names it
// (an atomic minimum per text); those ids, counted in order, give the names their ids and
// their places in the tree's name bytes; every later appearance takes the id of the first.
void Walk::number_names(NodeArena& arena) {
    const size_t count = order_.size();
    uint32_t* order = order_.data();
    // first[t]: the lowest final id naming text t (all bits set: none yet). It lives where the
    // names' end offsets go (no more of them than texts), so numbering takes no more memory
    // than the tree's names themselves.
    arena.name_ends.resize_uninitialized(texts_);
    uint32_t* first = arena.name_ends.data();
    std::memset(first, 0xFF, size_t{texts_} * sizeof(uint32_t));
    // Blocks of whole words of the mark bitmap, so that no two blocks write one word; at least
    // 64 blocks where there are words enough.
    const size_t kBlock = 64 * std::clamp<size_t>(count / (64 * 64), 1, 256);
    const size_t blocks = (count + kBlock - 1) / kBlock;
    using Range = oneapi::tbb::blocked_range<size_t>;
    // A name's entry is fetched ahead of its turn: the reads go all over the store.
    constexpr size_t kAhead = 32;
    auto ahead = [&](size_t i, size_t end) {
        if (i + kAhead < end) __builtin_prefetch(entry_of(order[i + kAhead]));
    };
    oneapi::tbb::parallel_for(Range(0, count, 4096), [&](const Range& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
            ahead(i, range.end());
            std::atomic_ref<uint32_t> slot(first[text_number(order[i])]);
            const auto id = static_cast<uint32_t>(i);
            uint32_t seen = slot.load(std::memory_order_relaxed);
            while (id < seen && !slot.compare_exchange_weak(seen, id, std::memory_order_relaxed)) {
            }
        }
    });
    // Which ids are first appearances, and how many names and bytes each block brings; every
    // later appearance points at its first (kFinal marks the pointer).
    std::vector<uint64_t> marks((count + 63) / 64, 0);
    std::vector<uint32_t> names_before(blocks + 1, 0);
    std::vector<uint64_t> bytes_before(blocks + 1, 0);
    oneapi::tbb::parallel_for(Range(0, blocks, 1), [&](const Range& range) {
        for (size_t b = range.begin(); b != range.end(); ++b) {
            const size_t end = std::min(count, (b + 1) * kBlock);
            uint32_t names = 0;
            uint64_t bytes = 0;
            for (size_t i = b * kBlock; i < end; ++i) {
                ahead(i, end);
                const uint32_t f = first[text_number(order[i])];
                if (f != i) {
                    order[i] = kFinal | f;
                    continue;
                }
                marks[i >> 6] |= uint64_t{1} << (i & 63);
                ++names;
                bytes += entry::text(entry_of(order[i])).size();
            }
            names_before[b + 1] = names;
            bytes_before[b + 1] = bytes;
        }
    });
    for (size_t b = 0; b < blocks; ++b) {
        names_before[b + 1] += names_before[b];
        bytes_before[b + 1] += bytes_before[b];
    }
    // first is used up: the end offsets take its place.
    arena.names.resize_uninitialized(bytes_before[blocks]);
    char* bytes = arena.names.data();
    uint32_t* ends = arena.name_ends.data();
    oneapi::tbb::parallel_for(Range(0, blocks, 1), [&](const Range& range) {
        for (size_t b = range.begin(); b != range.end(); ++b) {
            const size_t end = std::min(count, (b + 1) * kBlock);
            uint32_t id = names_before[b];
            uint64_t at = bytes_before[b];
            for (size_t i = b * kBlock; i < end; ++i) {
                if (!(marks[i >> 6] >> (i & 63) & 1)) continue;
                const std::string_view text = entry::text(entry_of(order[i]));
                std::memcpy(bytes + at, text.data(), text.size());
                at += text.size();
                ends[id] = static_cast<uint32_t>(at);
                order[i] = id++;
            }
        }
    });
    arena.name_ends.resize_uninitialized(names_before[blocks]);  // texts no final id names drop
    arena.name_ends.shrink_to_fit();
    logs_.clear();
    store_.reset();
    oneapi::tbb::parallel_for(Range(0, count, 4096), [&](const Range& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
            if (order[i] & kFinal) order[i] = order[order[i] & ~kFinal];
        }
    });
    each_record([&](Rec& r, uint32_t id) { r.name = order[id] | (r.name & Rec::kDirBit); });
    order_ = {};
}

// Folder index, in order of ids: on equal keys the later id wins, as grafting in order would
// leave it.
void Walk::build_index(NodeArena& arena) {
    arena.dir_index.reserve(by_id_.size());
    for (const uint32_t f : by_id_) arena.dir_index.insert_or_assign(keys_[f], folder(f).pos);
    keys_ = {};
}

// Writes the nodes of folder p's entries at their final ids, and gives back each region whose
// records are then all written.
void Walk::write_entries(Node* nodes, const Folder& p, NodeArena& arena) {
    const uint16_t depth = p.depth == 65535 ? p.depth : static_cast<uint16_t>(p.depth + 1);
    uint32_t id = p.pos + 1, prev = NO_NODE;
    const Rec* block = recs() + p.start;
    for (uint32_t k = 0; k < p.count; ++k) {
        const Rec& r = block[k];
        Node n;
        n.name_id = r.name_ref();
        n.parent = p.pos;
        n.next_sibling = prev;  // children run from the last listed to the first
        n.depth = depth;
        uint32_t span = 1;
        if (r.is_dir()) {
            const Folder& c = folder(static_cast<uint32_t>(r.value));
            if (c.flags & kDropped) continue;
            n.size = c.size;
            n.first_child = c.first;
            n.files = c.files;
            n.dirs = c.dirs;
            n.flags = FLAG_DIR;
            span = c.span;
        } else {
            n.size = r.value;
            n.first_child = NO_NODE;
            n.files = 0;
            n.dirs = 0;
            n.flags = 0;
        }
        nodes[id] = n;
        if (p.flags & kRawNames) {
            if (auto it = raw_by_rec_.find(p.start + k); it != raw_by_rec_.end()) {
                const std::lock_guard lock(raw_mutex_);
                arena.raw_names.emplace(id, std::move(it->second));
            }
        }
        prev = id;
        id += span;
    }
    for (uint32_t s = p.start, end = p.start + p.count; s < end;) {
        const uint32_t piece = s / kPiece;
        const uint32_t piece_end = std::min(end, (piece + 1) * kPiece);
        std::atomic_ref<uint32_t> unused(unused_[piece]);
        if (unused.fetch_sub(piece_end - s) == piece_end - s) {
            recs_.discard(size_t{piece} * kPiece, size_t{piece + 1} * kPiece);
        }
        s = piece_end;
    }
}

// Every folder writes the nodes of its entries.
void Walk::write_nodes(NodeArena& arena) {
    // The records each piece holds for the folders of the tree: those write_entries uses up.
    unused_.resize(recs_.size() / kPiece + 1);
    for (uint32_t f = 0; f < folders_.size(); ++f) {
        const Folder& p = folder(f);
        if (!kept(p.flags)) continue;
        for (uint32_t s = p.start, end = p.start + p.count; s < end;) {
            const uint32_t piece_end = std::min(end, (s / kPiece + 1) * kPiece);
            unused_[s / kPiece] += piece_end - s;
            s = piece_end;
        }
    }
    Node* nodes = arena.nodes.data();
    const Folder& root = folder(0);
    Node& n = nodes[0];
    n = Node{};
    n.size = root.size;
    n.name_id = 0;  // numbered first
    n.first_child = root.first;
    n.files = root.files;
    n.dirs = root.dirs;
    n.flags = FLAG_DIR;
    // In order of ids, a stretch at a time with all threads in the same stretch: the nodes are
    // written (and their pages first touched) front to back, in step with the records being
    // used up and given back.
    constexpr size_t kStretch = 4096;
    for (size_t from = 0; from < by_id_.size(); from += kStretch) {
        const size_t to = std::min(by_id_.size(), from + kStretch);
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(from, to, 256),
                                  [&](const oneapi::tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i) write_entries(nodes, folder(by_id_[i]), arena);
        });
    }
}

NodeArena Walk::finish(const std::string& root_path) {
    for (ThreadState& ts : states_) {
        free_storage(ts.batch);
        free_storage(ts.listed);
        free_storage(ts.raw);
        free_storage(ts.lossy);
        free_storage(ts.listed_links);
        ts.buffer.reset();
        for (auto& [rec, raw] : ts.raw_names) raw_by_rec_.emplace(rec, std::move(raw));
        free_storage(ts.raw_names);
    }
    // The walk's many small path strings and lists are gone; give their pages back before
    // the final tables are built.
    platform::release_free_memory();
    // Past a limit the counters ran beyond what was handed out.
    const uint64_t used = std::min<uint64_t>(next_rec_.load(), recs_.capacity());
    const uint64_t folders = std::min<uint64_t>(next_folder_.load(), std::min(folders_.capacity(), keys_.capacity()));
    recs_.resize_uninitialized(used);
    folders_.resize_uninitialized(folders);
    keys_.resize_uninitialized(folders);
    // The names need only the logs; ids, the index and the layout only the folders.
    NodeArena arena;
    oneapi::tbb::parallel_invoke([&] { deduplicate_names(); },
                                 [&] {
                                     assign_ids();
                                     oneapi::tbb::parallel_invoke([&] { build_index(arena); },
                                                                  [&] { lay_out_names(); });
                                     if (on_disk_) count_inodes_once();
                                 });
    // The scratch of the steps above (deduplication's tables: one per thread) is gone before
    // the names are numbered, when memory first peaks.
    platform::release_free_memory();
    number_names(arena);
    // The scratch of the steps before is gone: its pages go back before the nodes are
    // written, when memory peaks.
    platform::release_free_memory();

    arena.nodes.reserve(folder(0).span);
    arena.nodes.resize_uninitialized(folder(0).span);
    write_nodes(arena);
    for (const uint32_t id : linked_ids_) arena.nodes[id].flags = static_cast<uint8_t>(arena.nodes[id].flags | FLAG_LINKED);
    free_storage(linked_ids_);
    free_storage(raw_by_rec_);
    recs_ = {};
    unused_ = {};
    folders_ = {};
    by_id_ = {};

    arena.root_path = root_path;
    arena.root = 0;
    for (const ThreadState& ts : states_) {
        arena.stats.dirs_scanned += ts.stats.dirs_scanned;
        arena.stats.bulk_reads += ts.stats.bulk_reads;
        arena.stats.unreadable_dirs += ts.stats.unreadable_dirs;
    }
    arena.stats.linked_files = linked_files_;
    arena.stats.truncated = stopped_.load();
    return arena;
}

}  // namespace

utils::Result<NodeArena, ScanError> scan_root_frac(std::string_view path, const ProgressFn& progress,
                                                   const PhaseFn& phase, SizeBasis basis) {
    return scan_root_frac(path, progress, phase, basis, ScanLimits{});
}

utils::Result<NodeArena, ScanError> scan_root_frac(std::string_view path, const ProgressFn& progress,
                                                   const PhaseFn& phase, SizeBasis basis,
                                                   const ScanLimits& limits) {
    return scan_root_frac(path, progress, phase, basis, limits, ScanControl{});
}

utils::Result<NodeArena, ScanError> scan_root_frac(std::string_view path_in,
                                                   const ProgressFn& progress,
                                                   const PhaseFn& phase, SizeBasis basis,
                                                   const ScanLimits& limits,
                                                   const ScanControl& control) {
    const std::string path(path_in);
    if (auto e = check_root(path)) return err(std::move(*e));
    if (phase) phase(0);
    using Scanned = utils::Result<NodeArena, ScanError>;
    // Out of memory, the walk fails as a whole, as the walk of a root that cannot be opened does.
    auto short_of_memory = [&] { return err(ScanError::io(utils::display_path(path), platform::os_error_text(ENOMEM))); };
    try {
        return utils::pool::global().execute([&]() -> Scanned {
            Walk walk(progress, basis, limits, bundles_below(path), control);
            walk.run(path);
            if (auto failed = walk.failure()) return err(std::move(*failed));
            // A cancel that came too late to leave anything out changes nothing.
            const bool cut = walk.cut();
            if (cut && control.cancel->load() == Cancel::Discard) {
                return err(ScanError::cancelled(utils::display_path(path)));
            }
            if (walk.short_of_memory()) return short_of_memory();
            NodeArena arena = walk.finish(path);
            arena.stats.cancelled = cut;
            return arena;
        });
    } catch (const std::bad_alloc&) {
        return short_of_memory();
    }
}

}  // namespace kestrova::scanner::fs

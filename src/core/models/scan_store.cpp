/*
 * Turns a node tree into one little-endian byte string and back, and writes that string to a cache
 * file named after the scanned path. A background save runs save_async, save, save_to_file,
 * serialize and then platform::replace_file, the last step under a process-wide mutex. deserialize
 * reads the fields in exactly the order serialize puts them, so the two must change together. It
 * returns nothing at the first check that fails, so a half-filled tree never reaches the caller.
 */
#include "core/models/scan_store.h"

#include <xxhash.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"
#include "platform/replace.h"

namespace kestrova::models::scan_store {

using node::NO_NODE;
using node::Node;
using node::NodeArena;

namespace {

// On a little-endian host the packed record is the file record, so node and name-end arrays
// are copied whole.
constexpr bool kLittle = std::endian::native == std::endian::little;
// These asserts pin the record layout, because on little-endian hosts the memory of the nodes goes
// to the file as it is. Reordering or widening a field would otherwise change the format silently.
static_assert(sizeof(Node) == NODE_RECORD_BYTES);
static_assert(offsetof(Node, size) == 0 && offsetof(Node, name_id) == 8 &&
              offsetof(Node, parent) == 12 && offsetof(Node, first_child) == 16 &&
              offsetof(Node, next_sibling) == 20 && offsetof(Node, files) == 24 &&
              offsetof(Node, dirs) == 28 && offsetof(Node, depth) == 32 &&
              offsetof(Node, flags) == 34);

// Shifting emits the lowest byte first on any host: the 16-bit value 0x0102 becomes 02 01. The
// width written is that of T, so counts held in size_t are passed as put<uint64_t> to stay 8 bytes
// everywhere.
template <typename T>
void put(std::string& out, T v) {
    char b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        b[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    }
    out.append(b, sizeof(T));
}

void put_bytes(std::string& out, std::string_view s) {
    put<uint64_t>(out, s.size());
    out.append(s);
}

// Each field is passed by value, since the packed ones cannot be bound to a reference. The order
// must follow the offsets asserted above, or big-endian hosts would write another format.
void put_node(std::string& out, const Node& n) {
    put(out, n.size);
    put(out, n.name_id);
    put(out, n.parent);
    put(out, n.first_child);
    put(out, n.next_sibling);
    put(out, n.files);
    put(out, n.dirs);
    put(out, n.depth);
    put(out, n.flags);
}

// Reads fixed-width little-endian values; any read past the end fails the whole decode.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}

    // Cannot wrap: get and take check the length before they advance, so pos_ never passes the
    // end.
    size_t remaining() const { return data_.size() - pos_; }

    // On failure both v and the position stay as they were.
    template <typename T>
    bool get(T& v) {
        if (remaining() < sizeof(T)) return false;
        uint64_t x = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            x |= uint64_t{static_cast<unsigned char>(data_[pos_ + i])} << (8 * i);
        }
        v = static_cast<T>(x);
        pos_ += sizeof(T);
        return true;
    }
    // n bytes; n is checked against what is left before anything is taken.
    bool take(uint64_t n, std::string_view& out) {
        // Compared as 64-bit before the cast to size_t, so a huge length read from the file is
        // refused rather than cut short or wrapped in an addition.
        if (n > remaining()) return false;
        out = data_.substr(pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return true;
    }
    // The next value, read as get() does (0 past the end), for fields that must not be bound
    // to a reference (the packed node's).
    template <typename T>
    T value() {
        // A failed read looks like a real 0 here, so the caller must already know that the bytes
        // are there.
        T v{};
        get(v);
        return v;
    }
    // A u64 count of records of `width` bytes, refused when the rest cannot hold them.
    bool count(size_t width, uint64_t& n) { return get(n) && n <= remaining() / width; }

  private:
    std::string_view data_;
    size_t pos_ = 0;
};

bool read_path(Reader& r, std::string& out) {
    uint64_t len;
    std::string_view s;
    if (!r.get(len) || !r.take(len, s) || !utils::is_valid_utf8(s)) return false;
    out.assign(s);
    return true;
}

// NO_NODE stands for an absent link and passes whatever the count is.
bool link_ok(uint32_t id, uint64_t count) { return id == NO_NODE || id < count; }

// One lock for all files. The local static is built on first use, which the language makes
// thread-safe.
std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// The readable part alone is not unique: "/a b" and "/a_b" both become "_a_b". The hash of the
// whole text, appended after a dash, tells them apart.
std::string key_for(std::string_view path) {
    const std::string text = utils::to_utf8_lossy(path);
    std::string key;
    // Room for the dash and 16 hex digits.
    key.reserve(text.size() + 17);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum) {
            key.push_back(ch);
        } else if ((c & 0xC0) != 0x80) {  // one "_" per character: skip continuation bytes
            key.push_back('_');
        }
    }
    if (key.empty()) key = "_";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(text.data(), text.size())));
    key.push_back('-');
    // Leaves out the terminating null that snprintf put in the 17th byte.
    key.append(hex, 16);
    return key;
}

std::string cache_dir() { return utils::path_join(utils::support_dir(), "scan-cache"); }

std::optional<std::string> serialize(const NodeArena& arena, std::string_view root,
                                     uint64_t scanned_at) {
    // read_path refuses text that is not UTF-8, so such a scan could be written but never loaded
    // again.
    if (!utils::is_valid_utf8(root) || !utils::is_valid_utf8(arena.root_path)) return std::nullopt;
    const size_t n = arena.nodes.size();
    const size_t ends = arena.name_ends.size();
    const size_t index = arena.dir_index.size();
    // 20 is the version (4), the length of root (8) and scanned_at (8); each lone 8 is a count or
    // length; an index entry is a key (8) and an id (4); 28 is the root id (4) and three counters
    // (8 each). An empty tree with empty paths takes 88 bytes. A new field must be added here too,
    // to keep the reservation exact.
    const size_t total = 20 + root.size() + 8 + NODE_RECORD_BYTES * n + 8 + arena.names.size() + 8 +
                         4 * ends + 8 + arena.root_path.size() + 8 + 12 * index + 28;
    std::string out;
    out.reserve(total);

    put(out, FORMAT_VERSION);
    put_bytes(out, root);
    put(out, scanned_at);

    put<uint64_t>(out, n);
    if constexpr (kLittle) {
        out.append(reinterpret_cast<const char*>(arena.nodes.data()), NODE_RECORD_BYTES * n);
    } else {
        for (const Node& node : arena.nodes) put_node(out, node);
    }

    put_bytes(out, std::string_view(arena.names.data(), arena.names.size()));

    put<uint64_t>(out, ends);
    if constexpr (kLittle) {
        out.append(reinterpret_cast<const char*>(arena.name_ends.data()), 4 * ends);
    } else {
        for (uint32_t e : arena.name_ends) put(out, e);
    }

    put_bytes(out, arena.root_path);

    put<uint64_t>(out, index);
    // Entries go out in the table's own order; the reader inserts them one by one and does not
    // depend on it.
    arena.dir_index.for_each([&](uint64_t key, uint32_t id) {
        put(out, key);
        put(out, id);
    });

    put(out, arena.root);
    put(out, arena.stats.dirs_scanned);
    put(out, arena.stats.bulk_reads);
    put(out, arena.stats.unreadable_dirs);
    return out;
}

std::optional<PersistedScan> deserialize(std::string_view bytes) {
    Reader r(bytes);
    PersistedScan s;
    NodeArena& a = s.arena;

    uint32_t version;
    // Checked first, so that bytes of another layout are not interpreted at all.
    if (!r.get(version) || version != FORMAT_VERSION) return std::nullopt;
    if (!read_path(r, s.root) || !r.get(s.scanned_at)) return std::nullopt;

    uint64_t n;
    // count() divides what is left by the record width instead of multiplying n, which could
    // overflow: 70 bytes left admit at most two records. It also bounds the reserve below by the
    // input's real length. With n at most NO_NODE, the largest id is still one below the reserved
    // value.
    if (!r.count(NODE_RECORD_BYTES, n) || n > NO_NODE) return std::nullopt;
    a.nodes.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        // The count check above guarantees these bytes are there.
        Node node;
        node.size = r.value<uint64_t>();
        node.name_id = r.value<uint32_t>();
        node.parent = r.value<uint32_t>();
        node.first_child = r.value<uint32_t>();
        node.next_sibling = r.value<uint32_t>();
        node.files = r.value<uint32_t>();
        node.dirs = r.value<uint32_t>();
        node.depth = r.value<uint16_t>();
        node.flags = r.value<uint8_t>();
        // Links are checked against the announced count, not the nodes read so far, because a link
        // may point forward. With n = 3, node 0 may link to 2, but a link to 3 is refused.
        if (!link_ok(node.parent, n) || !link_ok(node.first_child, n) ||
            !link_ok(node.next_sibling, n)) {
            return std::nullopt;
        }
        a.nodes.push_back(node);
    }

    uint64_t name_len;
    std::string_view names;
    // End offsets are 32-bit, so a longer name buffer could not be addressed.
    if (!r.get(name_len) || name_len > 0xFFFFFFFFu || !r.take(name_len, names)) return std::nullopt;
    a.names.append(names.data(), names.size());

    // Offsets rise and the last one closes the buffer: names lie back to back.
    uint64_t ends;
    if (!r.count(4, ends)) return std::nullopt;
    a.name_ends.reserve(static_cast<size_t>(ends));
    uint32_t prev = 0;
    for (uint64_t i = 0; i < ends; ++i) {
        uint32_t e;
        // The result can be ignored: count() has made sure of 4 bytes for each offset.
        r.get(e);
        // For 5 name bytes, ends 2, 5 give names of 2 and 3 bytes, while 2, 1 is refused. An end
        // equal to the one before is an empty name.
        if (e < prev || e > name_len) return std::nullopt;
        a.name_ends.push_back(e);
        prev = e;
    }
    // Also covers a file with no offsets: prev is then 0, so the name buffer must be empty.
    if (prev != name_len) return std::nullopt;

    if (!read_path(r, a.root_path)) return std::nullopt;

    uint64_t index;
    if (!r.count(12, index)) return std::nullopt;
    a.dir_index.reserve(static_cast<size_t>(index));
    for (uint64_t i = 0; i < index; ++i) {
        uint64_t key;
        uint32_t id;
        r.get(key);
        r.get(id);
        if (id >= n) return std::nullopt;
        a.dir_index.insert_or_assign(key, id);
    }
    // A repeated key overwrites its earlier entry and leaves the table smaller than the count,
    // which refuses the file.
    if (a.dir_index.size() != index) return std::nullopt;

    if (!r.get(a.root) || !r.get(a.stats.dirs_scanned) || !r.get(a.stats.bulk_reads) ||
        !r.get(a.stats.unreadable_dirs)) {
        return std::nullopt;
    }
    // An empty tree has no node to name, so its root must be 0; otherwise root must be an existing
    // id.
    if (n == 0 ? a.root != 0 : a.root >= n) return std::nullopt;
    // Bytes left over mean that the lengths do not describe this input.
    if (r.remaining() != 0) return std::nullopt;
    return s;
}

SaveResult save_to_file(std::string_view bytes, const std::string& file) {
    // Held for the write alone. The tree overload serializes before it gets here, so saves running
    // at once can each hold their bytes in memory while they wait.
    const std::lock_guard<std::mutex> lock(save_mutex());
    if (auto failed = platform::replace_file(file, bytes, {.mode = 0666})) {
        return utils::err(std::move(*failed));
    }
    return std::monostate{};
}

SaveResult save_to_file(const NodeArena& arena, std::string_view root, uint64_t scanned_at,
                        const std::string& file) {
    try {
        const auto bytes = serialize(arena, root, scanned_at);
        if (!bytes) return utils::err(std::string(NOT_UTF8_TEXT));
        return save_to_file(*bytes, file);
    } catch (const std::bad_alloc&) {
        // The bytes of a huge tree did not fit in memory: a failure like any other.
        return utils::err(platform::os_error_text(ENOMEM));
    }
}

SaveResult save(const NodeArena& arena, std::string_view path, uint64_t seconds,
                size_basis::SizeBasis basis) {
    try {
        const std::string dir = cache_dir();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return utils::err(platform::os_error_text(ec.value()));
        // The size basis is part of the file name, so saving one folder on one basis leaves its
        // scan on the other in place.
        const char* ext = basis == size_basis::SizeBasis::OnDisk ? ".on-disk.bin" : ".bin";
        return save_to_file(arena, path, seconds, utils::path_join(dir, key_for(path) + ext));
    } catch (const std::bad_alloc&) {
        return utils::err(platform::os_error_text(ENOMEM));
    } catch (const std::exception& e) {
        // Nothing else is expected to throw; the background thread must not end the process.
        return utils::err(std::string(e.what()));
    }
}

void save_async(std::shared_ptr<const NodeArena> arena, std::string path, uint64_t seconds,
                size_basis::SizeBasis basis) {
    try {
        // The thread owns a share of the tree and its own path, so the caller may drop or replace
        // both at once. Being detached, it has nobody to report to, and the save's result is
        // discarded.
        std::thread([arena = std::move(arena), path = std::move(path), seconds, basis] {
            if (arena) (void)save(*arena, path, seconds, basis);
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace kestrova::models::scan_store

#include "core/models/scan_store.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <mutex>
#include <new>
#include <streambuf>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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
static_assert(sizeof(Node) == NODE_RECORD_BYTES);
static_assert(offsetof(Node, size) == 0 && offsetof(Node, name_id) == 8 &&
              offsetof(Node, parent) == 12 && offsetof(Node, first_child) == 16 &&
              offsetof(Node, next_sibling) == 20 && offsetof(Node, files) == 24 &&
              offsetof(Node, dirs) == 28 && offsetof(Node, depth) == 32 &&
              offsetof(Node, flags) == 34 && offsetof(Node, mtime) == TIMELESS_RECORD_BYTES);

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
    put(out, n.mtime);
}

// A refusal of the input: what is wrong and the byte offset where it was found.
struct Refused {
    std::string what;
    uint64_t offset;
};
// The stream itself failed (badbit): the system's reason, not the file's fault.
struct ReadFailed {};

// Bytes taken from the stream for one table at a time: large enough that a table of millions
// of entries takes few reads, small enough that a stream of unknown length never makes the
// reader hold much more than it has been given.
constexpr size_t kPieceBytes = size_t{1} << 20;

// Fixed-width little-endian values from a stream, with the offset of every byte taken and, for
// a file of known size, how much of it is left.
class StreamReader {
  public:
    StreamReader(std::istream& in, std::optional<uint64_t> size) : in_(in), size_(size) {}

    uint64_t offset() const { return pos_; }

    [[noreturn]] void fail(std::string what, uint64_t at) const { throw Refused{std::move(what), at}; }

    // Up to n bytes into dst, fewer only at the end of the input; how many.
    size_t some(void* dst, size_t n) {
        in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
        const auto got = static_cast<size_t>(in_.gcount());
        pos_ += got;
        if (got < n && in_.bad()) throw ReadFailed{};
        return got;
    }
    // n bytes into dst, or a refusal at the end of the input.
    void bytes(void* dst, size_t n) {
        if (some(dst, n) != n) fail("unexpected end of input", pos_);
    }
    template <typename T>
    T get() {
        unsigned char b[sizeof(T)];
        bytes(b, sizeof b);
        return load<T>(b);
    }
    template <typename T>
    static T load(const unsigned char* b) {
        uint64_t x = 0;
        for (size_t i = 0; i < sizeof(T); ++i) x |= uint64_t{b[i]} << (8 * i);
        return static_cast<T>(x);
    }

    // A u64 count of records of `width` bytes, at most `most` (the format's limit, whose
    // refusal says `beyond`) and, for a file of known size, no more than the rest can hold.
    uint64_t count(size_t width, uint64_t most, std::string_view what, std::string_view beyond) {
        const uint64_t at = pos_;
        const auto n = get<uint64_t>();
        if (n > most) fail(std::string(what) + " " + std::to_string(n) + " is more than " + std::string(beyond), at);
        if (size_ && n > (*size_ > pos_ ? *size_ - pos_ : 0) / width) {
            fail(std::string(what) + " " + std::to_string(n) + " is more than the rest of the file holds", at);
        }
        return n;
    }

    // Appends n values read as the file has them (little-endian), calling piece(from, to) on
    // each run of new elements as it arrives, so that a bad one stops the read there. With a
    // known size n was checked against it and the table is allocated once; otherwise it grows
    // a piece at a time as the bytes arrive.
    template <typename T, typename F>
    void table(utils::PodVector<T>& v, uint64_t n, F&& piece) {
        if (size_) v.reserve(v.size() + static_cast<size_t>(n));
        constexpr size_t kPiece = kPieceBytes / sizeof(T);
        for (uint64_t done = 0; done < n;) {
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, kPiece));
            const size_t old = v.size();
            v.resize_uninitialized(old + k);
            bytes(v.data() + old, k * sizeof(T));
            piece(old, old + k);
            done += k;
        }
    }

    // A u64 byte length, then that many bytes that must be UTF-8 without a NUL (which no path
    // holds; checked as the pieces arrive, so that zeros without end stop at the first).
    void path(std::string& out) {
        const uint64_t len = count(1, UINT64_MAX, "a path's length", "");
        const uint64_t at = pos_;
        out.clear();
        if (size_) out.reserve(static_cast<size_t>(len));
        while (out.size() < len) {
            const size_t old = out.size();
            out.resize(old + static_cast<size_t>(std::min<uint64_t>(len - old, kPieceBytes)));
            bytes(out.data() + old, out.size() - old);
            if (const void* nul = std::memchr(out.data() + old, 0, out.size() - old)) {
                fail("a path containing a NUL byte", at + static_cast<uint64_t>(static_cast<const char*>(nul) - out.data()));
            }
        }
        if (!utils::is_valid_utf8(out)) fail("a path that is not valid UTF-8", at);
    }

    // Whether anything follows; waits for a pipe to say.
    bool at_end() {
        if (in_.peek() != std::char_traits<char>::eof()) return false;
        if (in_.bad()) throw ReadFailed{};
        return true;
    }

  private:
    std::istream& in_;
    std::optional<uint64_t> size_;
    uint64_t pos_ = 0;
};

// Node records and name ends [from, to) as the file has them (little-endian) into host order:
// nothing to do on a little-endian host, where the packed record is the file's.
void to_host(utils::PodVector<Node>& nodes, size_t from, size_t to) {
    if constexpr (!kLittle) {
        for (size_t i = from; i < to; ++i) {
            Node n = nodes[i];
            n.size = __builtin_bswap64(n.size);
            n.name_id = __builtin_bswap32(n.name_id);
            n.parent = __builtin_bswap32(n.parent);
            n.first_child = __builtin_bswap32(n.first_child);
            n.next_sibling = __builtin_bswap32(n.next_sibling);
            n.files = __builtin_bswap32(n.files);
            n.dirs = __builtin_bswap32(n.dirs);
            n.depth = __builtin_bswap16(n.depth);
            n.mtime = __builtin_bswap32(n.mtime);
            nodes[i] = n;
        }
    }
}
void to_host(utils::PodVector<uint32_t>& values, size_t from, size_t to) {
    if constexpr (!kLittle) {
        for (size_t i = from; i < to; ++i) values[i] = __builtin_bswap32(values[i]);
    }
}

// The names of a tree that are not UTF-8, as the file holds them: their bytes, each distinct
// one once, as entries after the tree's own names, and the entry each node takes.
struct DiskNames {
    std::string bytes;
    std::vector<uint32_t> ends;                         // end offsets, after the tree's own names
    std::vector<std::pair<uint32_t, uint32_t>> nodes;  // node id, name id, by node id
};

DiskNames disk_names(const NodeArena& a) {
    DiskNames out;
    if (a.raw_names.empty()) return out;
    for (const auto& [id, raw] : a.raw_names) {
        if (id < a.nodes.size()) out.nodes.emplace_back(id, 0);
    }
    // By node id, so that a tree is always written to the same bytes.
    std::sort(out.nodes.begin(), out.nodes.end());
    std::unordered_map<std::string_view, uint32_t> ids;
    const size_t base = a.names.size();
    for (auto& [id, name_id] : out.nodes) {
        const std::string& raw = a.raw_names.at(id);
        const auto [it, fresh] = ids.try_emplace(raw, static_cast<uint32_t>(a.name_ends.size() + out.ends.size()));
        if (fresh) {
            out.bytes.append(raw);
            out.ends.push_back(static_cast<uint32_t>(base + out.bytes.size()));  // past 2^32: refused
        }
        name_id = it->second;
    }
    return out;
}

// A tree read from a version 2 file holds its names as a scan holds them: those that are not
// UTF-8 become their lossy text, under the same name ids, and their nodes keep the bytes in
// raw_names. Equal texts share one entry again afterwards. Nothing to do, and nothing copied,
// when every name is UTF-8, which one pass over the whole buffer tells unless a name end
// falls inside a character.
void hold_disk_names(NodeArena& a, StreamReader& r, uint64_t names_at) {
    const std::string_view all(a.names.data(), a.names.size());
    if (utils::is_valid_utf8(all)) {
        bool split = false;
        for (const uint32_t e : a.name_ends) {
            if (e < all.size() && (static_cast<unsigned char>(all[e]) & 0xC0) == 0x80) {
                split = true;
                break;
            }
        }
        if (!split) return;
    }
    std::unordered_map<uint32_t, std::string> raw;  // name id -> its bytes
    for (uint32_t k = 0; k < a.name_ends.size(); ++k) {
        const std::string_view name = a.name_bytes(k);
        if (!utils::is_valid_utf8(name)) raw.emplace(k, std::string(name));
    }
    if (raw.empty()) return;
    utils::PodVector<char> names;
    utils::PodVector<uint32_t> ends;
    names.reserve(a.names.size());
    ends.reserve(a.name_ends.size());
    std::string lossy;
    for (uint32_t k = 0; k < a.name_ends.size(); ++k) {
        std::string_view text = a.name_bytes(k);
        if (const auto it = raw.find(k); it != raw.end()) {
            lossy = utils::to_utf8_lossy(it->second);
            text = lossy;
        }
        if (names.size() + text.size() > 0xFFFFFFFFu) {
            r.fail("names whose text passes 32-bit offsets", names_at);
        }
        names.append(text.data(), text.size());
        ends.push_back(static_cast<uint32_t>(names.size()));
    }
    for (uint32_t id = 0; id < a.nodes.size(); ++id) {
        const uint32_t name_id = a.nodes[id].name_id;
        if (const auto it = raw.find(name_id); it != raw.end()) a.raw_names.emplace(id, it->second);
    }
    a.names = std::move(names);
    a.name_ends = std::move(ends);
    a.deduplicate_names();
}

// A link of node `self`: none, or another node of the table (no tree links a node to itself).
bool link_ok(uint32_t id, uint64_t self, uint64_t count) { return id == NO_NODE || (id < count && id != self); }

PersistedScan read_scan(StreamReader& r, uint32_t version) {
    PersistedScan s;
    NodeArena& a = s.arena;

    r.path(s.root);
    s.scanned_at = r.get<uint64_t>();

    // Ids are 32-bit with NO_NODE reserved, so no link can reach a node past NO_NODE - 1.
    const size_t width = version >= 3 ? NODE_RECORD_BYTES : TIMELESS_RECORD_BYTES;
    const uint64_t n = r.count(width, NO_NODE, "the node count", "a tree can hold");
    const uint64_t nodes_at = r.offset();
    const auto check = [&](size_t from, size_t to) {
        to_host(a.nodes, from, to);
        for (size_t i = from; i < to; ++i) {
            const Node node = a.nodes[i];
            if (!link_ok(node.parent, i, n) || !link_ok(node.first_child, i, n) ||
                !link_ok(node.next_sibling, i, n)) {
                r.fail("a node link out of range or to the node itself", nodes_at + width * i);
            }
        }
    };
    if (version >= 3) {
        r.table(a.nodes, n, check);
    } else {
        // Records without a time: each is the front of a node, whose time stays unknown. Read
        // a piece of whole records at a time, so that the table grows only as they arrive.
        constexpr size_t kRecords = kPieceBytes / TIMELESS_RECORD_BYTES;
        std::vector<unsigned char> piece(kRecords * TIMELESS_RECORD_BYTES);
        for (uint64_t done = 0; done < n;) {
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, kRecords));
            r.bytes(piece.data(), k * TIMELESS_RECORD_BYTES);
            const size_t old = a.nodes.size();
            a.nodes.resize_uninitialized(old + k);
            for (size_t i = 0; i < k; ++i) {
                Node node;
                // A record without its time is the node's leading bytes: the time is its last field.
                std::memcpy(static_cast<void*>(&node), piece.data() + TIMELESS_RECORD_BYTES * i,
                            TIMELESS_RECORD_BYTES);
                node.mtime = node::NO_TIME;
                a.nodes[old + i] = node;
            }
            check(old, old + k);
            done += k;
        }
    }

    const uint64_t names_at = r.offset();
    const uint64_t name_len = r.count(1, 0xFFFFFFFFu, "the names' length", "32-bit offsets reach");
    r.table(a.names, name_len, [](size_t, size_t) {});

    // Offsets rise and the last one closes the buffer: names lie back to back. Name ids are
    // 32-bit, so there are at most 2^32 names.
    const uint64_t ends = r.count(4, uint64_t{1} << 32, "the name end count", "32-bit ids reach");
    const uint64_t ends_at = r.offset();
    uint32_t prev = 0;
    r.table(a.name_ends, ends, [&](size_t from, size_t to) {
        to_host(a.name_ends, from, to);
        for (size_t i = from; i < to; ++i) {
            const uint32_t e = a.name_ends[i];
            if (e < prev || e > name_len) r.fail("a name end out of order or past the names", ends_at + 4 * i);
            prev = e;
        }
    });
    if (prev != name_len) r.fail("name ends that do not close the names", ends_at);
    if (version >= 2) hold_disk_names(a, r, names_at);

    r.path(a.root_path);

    // One entry per folder, so never more than there are nodes.
    const uint64_t index = r.count(12, n, "the index entry count", "the node count");
    a.dir_index.reserve(static_cast<size_t>(index));
    unsigned char piece[12 * 4096];
    for (uint64_t done = 0; done < index;) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(index - done, sizeof piece / 12));
        const uint64_t at = r.offset();
        r.bytes(piece, 12 * k);
        for (size_t j = 0; j < k; ++j) {
            const auto key = StreamReader::load<uint64_t>(piece + 12 * j);
            const auto id = StreamReader::load<uint32_t>(piece + 12 * j + 8);
            if (id >= n) r.fail("an index entry out of range", at + 12 * j);
            a.dir_index.insert_or_assign(key, id);
            if (a.dir_index.size() != done + j + 1) r.fail("a repeated index key", at + 12 * j);
        }
        done += k;
    }

    const uint64_t root_at = r.offset();
    a.root = r.get<uint32_t>();
    a.stats.dirs_scanned = r.get<uint64_t>();
    a.stats.bulk_reads = r.get<uint64_t>();
    a.stats.unreadable_dirs = r.get<uint64_t>();
    if (n == 0 ? a.root != 0 : a.root >= n) r.fail("the root out of range", root_at);
    if (!r.at_end()) r.fail("data after the end of the saved scan", r.offset());
    return s;
}

// A read-only stream over bytes that stay where they are.
class ViewBuf : public std::streambuf {
  public:
    explicit ViewBuf(std::string_view bytes) {
        char* p = const_cast<char*>(bytes.data());
        setg(p, p, p + bytes.size());
    }
};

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
    if (!utils::is_valid_utf8(root) || !utils::is_valid_utf8(arena.root_path)) return std::nullopt;
    // Names that are not UTF-8 go out as their bytes, entries of their own after the tree's
    // names; their lossy entries stay, as other nodes may share them.
    const DiskNames disk = disk_names(arena);
    const size_t name_bytes = arena.names.size() + disk.bytes.size();
    const size_t ends = arena.name_ends.size() + disk.ends.size();
    if (name_bytes > 0xFFFFFFFFu || ends > size_t{0xFFFFFFFFu}) return std::nullopt;
    const size_t n = arena.nodes.size();
    const size_t index = arena.dir_index.size();
    const size_t total = 20 + root.size() + 8 + NODE_RECORD_BYTES * n + 8 + name_bytes + 8 +
                         4 * ends + 8 + arena.root_path.size() + 8 + 12 * index + 28;
    std::string out;
    out.reserve(total);

    put(out, FORMAT_VERSION);
    put_bytes(out, root);
    put(out, scanned_at);

    put<uint64_t>(out, n);
    const size_t nodes_at = out.size();
    if constexpr (kLittle) {
        out.append(reinterpret_cast<const char*>(arena.nodes.data()), NODE_RECORD_BYTES * n);
    } else {
        for (const Node& node : arena.nodes) put_node(out, node);
    }
    for (const auto& [id, name_id] : disk.nodes) {
        std::string name_field;
        put(name_field, name_id);
        out.replace(nodes_at + NODE_RECORD_BYTES * id + offsetof(Node, name_id), 4, name_field);
    }

    put<uint64_t>(out, name_bytes);
    out.append(arena.names.data(), arena.names.size());
    out.append(disk.bytes);

    put<uint64_t>(out, ends);
    if constexpr (kLittle) {
        out.append(reinterpret_cast<const char*>(arena.name_ends.data()), 4 * arena.name_ends.size());
    } else {
        for (uint32_t e : arena.name_ends) put(out, e);
    }
    for (const uint32_t e : disk.ends) put(out, e);

    put_bytes(out, arena.root_path);

    put<uint64_t>(out, index);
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

utils::Result<PersistedScan, std::string> read(std::istream& in, std::optional<uint64_t> size) {
    StreamReader r(in, size);
    try {
        // Anything that does not start with the version is told apart from its first bytes.
        unsigned char head[4] = {};
        const bool whole = r.some(head, sizeof head) == sizeof head;
        const auto version = StreamReader::load<uint32_t>(head);
        if (!whole || version < OLDEST_VERSION || version > FORMAT_VERSION) {
            return utils::err(std::string(NOT_SAVED_SCAN_TEXT));
        }
        return read_scan(r, version);
    } catch (const Refused& e) {
        return utils::err("not a valid saved scan: " + e.what + " at byte " + std::to_string(e.offset));
    } catch (const ReadFailed&) {
        return utils::err(platform::os_error_text(EIO));
    } catch (const std::bad_alloc&) {
        return utils::err(std::string("not enough memory to read the saved scan"));
    }
}

std::optional<PersistedScan> deserialize(std::string_view bytes) {
    ViewBuf buf(bytes);
    std::istream in(&buf);
    auto result = read(in, bytes.size());
    if (!result) return std::nullopt;
    return std::move(result.value());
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
        if (!bytes) {
            const bool utf8 = utils::is_valid_utf8(root) && utils::is_valid_utf8(arena.root_path);
            return utils::err(std::string(utf8 ? NAMES_TOO_LONG_TEXT : NOT_UTF8_TEXT));
        }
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

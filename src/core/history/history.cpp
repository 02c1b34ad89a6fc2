/*
 * Turns a finished scan tree into a compact file, reads such files back and keeps their number and
 * total size bounded. On the write path record prunes the tree, serializes and compresses it
 * behind a fixed header, puts the file in place and then has apply_bounds list the folder and
 * delete the oldest files. On the read path list stops after each header, while load goes on from
 * the same read_header to the frame and the tree inside it. One mutex is shared: record holds it
 * while it writes and trims, clear while it deletes; list and load do not take it.
 */
#include "core/history/history.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/models/scan_store.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"
#include "platform/replace.h"

namespace kestrova::history {

using models::node::FLAG_REMOVED;
using models::node::NO_NODE;
using models::node::Node;
using models::node::NodeArena;
using models::size_basis::SizeBasis;

namespace {

// Exactly 8 bytes, as the view leaves out the literal's terminating zero; read_header compares the
// same 8.
constexpr std::string_view kMagic = "KSTHIST\n";
// Magic, version, basis, scanned_at, min_file_bytes, total and the root's length.
constexpr size_t kFixedHeader = 8 + 4 + 1 + 8 + 8 + 8 + 8;
// A root longer than this is not a path this system makes: the header is damaged.
constexpr uint64_t kMaxRoot = 1 << 16;

// Appends v lowest byte first by shifting, so the file reads the same whatever the host's byte
// order: a uint32_t of 1 becomes 01 00 00 00. The type of v decides how many bytes are written,
// hence the explicit casts at the calls.
template <typename T>
void put(std::string& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
}

// The inverse of put: reads sizeof(T) bytes from p, which the caller must have available. p needs
// no alignment.
template <typename T>
T get(const char* p) {
    uint64_t v = 0;
    // Through unsigned char first: where char is signed, a byte of 0x80 would otherwise widen with
    // its upper bits set and spoil the higher bytes.
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return static_cast<T>(v);
}

// Not recursive, so nothing called with it held may lock it again; apply_bounds can call list
// under it because list takes no lock.
std::mutex& record_mutex() {
    static std::mutex m;
    return m;
}

// The root is normalized before it is keyed, so spellings that normalize alike share a key, which
// list relies on for its prefix. The basis is part of the name so that two scans of one second
// under different bases do not replace each other, for example "<key>.1700000000.on-disk.khist".
std::string file_name_for(std::string_view root, uint64_t scanned_at, SizeBasis basis) {
    return models::scan_store::key_for(utils::normalized_path(root)) + "." + std::to_string(scanned_at) +
           (basis == SizeBasis::OnDisk ? ".on-disk" : ".apparent") + std::string(FILE_EXTENSION);
}

// The header of the file open as in; the stream is left at the start of the frame's length.
utils::Result<Record, std::string> read_header(std::istream& in) {
    char fixed[kFixedHeader];
    if (!in.read(fixed, sizeof fixed)) return utils::err(std::string("not a history file"));
    if (std::string_view(fixed, 8) != kMagic) return utils::err(std::string("not a history file"));
    // The offsets below follow the order in which record writes: version at 8, basis at 12,
    // scanned_at at 13, then four-fold steps of 8 bytes up to the root's length at 37, which ends
    // at 45, the size of the fixed part. The version is checked before the rest because another
    // version may lay the rest out differently.
    const auto version = get<uint32_t>(fixed + 8);
    if (version != FORMAT_VERSION) {
        return utils::err("history version " + std::to_string(version) + " is not one this version reads");
    }
    Record r;
    const auto basis = static_cast<uint8_t>(fixed[12]);
    if (basis > 1) return utils::err(std::string("damaged: unknown size basis"));
    r.basis = basis == 1 ? SizeBasis::OnDisk : SizeBasis::Apparent;
    r.scanned_at = get<uint64_t>(fixed + 13);
    r.min_file_bytes = get<uint64_t>(fixed + 21);
    r.total_bytes = get<uint64_t>(fixed + 29);
    const auto root_len = get<uint64_t>(fixed + 37);
    // Checked before the resize, so that a damaged length cannot ask for a huge allocation.
    if (root_len == 0 || root_len > kMaxRoot) return utils::err(std::string("damaged: bad root length"));
    r.root.resize(root_len);
    if (!in.read(r.root.data(), static_cast<std::streamsize>(root_len))) {
        return utils::err(std::string("damaged: unexpected end of the header"));
    }
    if (!utils::is_valid_utf8(r.root)) return utils::err(std::string("damaged: the root is not UTF-8"));
    return r;
}

utils::Result<Record, std::string> read_header_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return utils::err(platform::os_error_text(errno));
    auto r = read_header(in);
    if (!r) return r;
    // The path and the file's size are not stored in the header, so they are filled in here.
    r.value().file = file;
    std::error_code ec;
    r.value().file_bytes = std::filesystem::file_size(file, ec);
    return r;
}

// Goes by the name alone. The size test comes first, so a file called just ".khist" does not count
// and name[0] exists; other names that start with a dot are passed over too.
bool is_history_file(const std::filesystem::directory_entry& e) {
    const std::string name = e.path().filename().string();
    return name.size() > FILE_EXTENSION.size() && name.ends_with(FILE_EXTENSION) && name[0] != '.';
}

// Equal times fall back to the file name, so the order does not depend on how the folder happens
// to be read.
bool newer_first(const Record& a, const Record& b) {
    if (a.scanned_at != b.scanned_at) return a.scanned_at > b.scanned_at;
    return a.file < b.file;
}

// Drops the oldest files past the bounds, never keep.
void apply_bounds(const std::string& dir, const Bounds& bounds, const std::string& keep) {
    // Files whose header cannot be read land in skipped, so they neither count towards the bounds
    // nor are deleted here.
    Listing all = list(std::nullopt, dir);
    std::vector<Record> kept;
    std::unordered_map<std::string, size_t> per_root;
    std::vector<const Record*> doomed;
    for (const Record& r : all.records) {  // newest first
        size_t& count = per_root[utils::normalized_path(r.root)];
        // keep stays even when its root is already full. With per_root 2 and scans at 50, 40 and
        // 30, the one at 30 goes, unless it is keep, and then all three stay.
        if (r.file != keep && count >= bounds.per_root) {
            doomed.push_back(&r);
            continue;
        }
        ++count;
        kept.push_back(r);
    }
    // Only files that passed the first bound are summed, since the others are going anyway. The
    // walk then runs from the oldest: three files of 100 MiB against a budget of 256 MiB make 300,
    // and dropping one brings 200 and ends it.
    uint64_t total = 0;
    for (const Record& r : kept) total += r.file_bytes;
    for (auto it = kept.rbegin(); it != kept.rend() && total > bounds.budget; ++it) {
        if (it->file == keep) continue;
        total -= std::min(total, it->file_bytes);
        // Pointing into kept is valid because it no longer grows after the first loop; all.records
        // is not changed either.
        doomed.push_back(&*it);
    }
    for (const Record* r : doomed) {
        std::error_code ec;
        // A failed removal is ignored: the new file is already written, and the one left behind is
        // looked at again by the next record.
        std::filesystem::remove(r->file, ec);
    }
}

}  // namespace

std::string history_dir() { return utils::path_join(models::scan_store::cache_dir(), "history"); }

std::string history_dir(std::string_view support_dir) {
    return utils::path_join(utils::path_join(support_dir, "scan-cache"), "history");
}

// Walks the tree with its own stack instead of recursion, so a very deep chain of folders cannot
// exhaust the thread's stack.
NodeArena prune(const NodeArena& tree, uint64_t min_file) {
    NodeArena out;
    if (tree.empty()) return out;
    // A folder passes whatever its size. One marked removed fails, and everything below it goes
    // too, because the walk never enters it.
    const auto keep = [&](uint32_t id) {
        const Node& n = tree.nodes[id];
        return (n.flags & FLAG_REMOVED) == 0 && (n.is_dir() || n.size >= min_file);
    };
    // The copy's ids by the tree's, for the folder index: every folder is kept, so the tree's
    // index serves with its ids renumbered, and no path is hashed again (a deep chain would
    // cost the square of its depth).
    std::vector<uint32_t> copy_of(tree.size(), NO_NODE);
    // Copies one node to the end of out and returns its new id. The id is taken before the push,
    // as it is the index the node is about to get, and the name is stored under it. The old links
    // are cleared because they are ids of the other tree; link_child builds them anew.
    const auto append = [&](uint32_t from, uint32_t parent) {
        Node n = tree.nodes[from];
        n.parent = parent;
        n.first_child = n.next_sibling = NO_NODE;
        const auto id = static_cast<uint32_t>(out.nodes.size());
        n.name_id = out.append_disk_name(id, tree.disk_name_of(from));
        out.nodes.push_back(n);
        if (parent != NO_NODE) out.link_child(parent, id);
        copy_of[from] = id;
        return id;
    };
    // The root is copied without asking keep and comes first, so its id is 0, which out.root and
    // the first stack entry rely on.
    append(tree.root, NO_NODE);
    out.root = 0;
    out.root_path = tree.root_path;
    out.stats = tree.stats;
    // Children are copied in reverse so that the copy's lists run in the same order as the
    // tree's.
    std::vector<std::pair<uint32_t, uint32_t>> stack{{tree.root, 0}};
    std::vector<uint32_t> kids;
    while (!stack.empty()) {
        // Taken by value, as pop_back destroys the entry.
        const auto [from, to] = stack.back();
        stack.pop_back();
        kids.clear();
        for (const uint32_t c : tree.children(from)) {
            if (keep(c)) kids.push_back(c);
        }
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            const uint32_t id = append(*it, to);
            if (out.nodes[id].is_dir()) stack.emplace_back(*it, id);
        }
    }
    out.dir_index.reserve(tree.dir_index.size());
    tree.dir_index.for_each([&](uint64_t key, uint32_t id) {
        // Folders that were not copied still have NO_NODE here, and their index entries are left
        // out.
        if (id < copy_of.size() && copy_of[id] != NO_NODE) out.dir_index.insert_or_assign(key, copy_of[id]);
    });
    // Let go of the id map before the names are deduplicated, so the two are never held at once.
    std::vector<uint32_t>().swap(copy_of);
    out.deduplicate_names();
    return out;
}

Listing list(std::optional<std::string_view> root, const std::string& dir) {
    Listing out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return out;
    // The dot ends the key, so a key that is the beginning of a longer one does not match the
    // longer one's files.
    const std::string prefix = root ? models::scan_store::key_for(utils::normalized_path(*root)) + "." : std::string();
    for (const auto& e : it) {
        if (!is_history_file(e)) continue;
        const std::string name = e.path().filename().string();
        // Decided by name before opening, so only files of the wanted root are read.
        if (root && !name.starts_with(prefix)) continue;
        auto r = read_header_of(e.path().string());
        if (!r) {
            out.skipped.push_back(e.path().string() + ": " + r.error());
            continue;
        }
        // The name holds only a key made from the root; the path in the header decides.
        if (root && !utils::paths_equal(r.value().root, *root)) continue;
        out.records.push_back(std::move(r.value()));
    }
    std::sort(out.records.begin(), out.records.end(), newer_first);
    std::sort(out.skipped.begin(), out.skipped.end());
    return out;
}

utils::Result<Loaded, std::string> load(const std::string& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return utils::err(platform::os_error_text(errno));
        auto header = read_header(in);
        if (!header) return utils::err(header.error());
        char len_bytes[8];
        if (!in.read(len_bytes, 8)) return utils::err(std::string("damaged: unexpected end of the header"));
        const auto len = get<uint64_t>(len_bytes);
        std::string frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Catches both a file cut short and one with extra bytes at its end.
        if (frame.size() != len) return utils::err(std::string("damaged: the file is not as long as it says"));
        const unsigned long long raw = ZSTD_getFrameContentSize(frame.data(), frame.size());
        // The frame states its own unpacked size, which is used to allocate the buffer, so it is
        // capped at 1 TiB first. An allocation that still fails ends in the handler below as an
        // ENOMEM message.
        if (raw == ZSTD_CONTENTSIZE_ERROR || raw == ZSTD_CONTENTSIZE_UNKNOWN || raw > (uint64_t{1} << 40)) {
            return utils::err(std::string("damaged: not a zstd frame"));
        }
        std::string bytes(raw, '\0');
        const size_t got = ZSTD_decompress(bytes.data(), bytes.size(), frame.data(), frame.size());
        if (ZSTD_isError(got) || got != raw) {
            return utils::err("damaged: " + std::string(ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short frame"));
        }
        std::istringstream tree_in(std::move(bytes));
        auto scan = models::scan_store::read(tree_in, raw);
        if (!scan) return utils::err("damaged: " + scan.error());
        Loaded out{std::move(header.value()), std::move(scan.value().arena)};
        out.record.file = file;
        std::error_code ec;
        out.record.file_bytes = std::filesystem::file_size(file, ec);
        return out;
    } catch (const std::bad_alloc&) {
        return utils::err(platform::os_error_text(ENOMEM));
    }
}

utils::Result<std::string, std::string> record(const NodeArena& tree, std::string_view root, uint64_t scanned_at,
                                               SizeBasis basis, const Bounds& bounds, const std::string& dir) {
    try {
        if (!utils::is_valid_utf8(root)) return utils::err(std::string(models::scan_store::NOT_UTF8_TEXT));
        // Made in steps that each let go of the one before (the pruned tree, then its bytes), and
        // compressed straight into the file's text: the window records while it shows the tree,
        // so what a record holds at once adds to the window's peak.
        std::optional<std::string> tree_bytes;
        {
            const NodeArena pruned = prune(tree);
            tree_bytes = models::scan_store::serialize(pruned, root, scanned_at);
        }
        if (!tree_bytes) return utils::err(std::string(models::scan_store::NOT_UTF8_TEXT));

        std::string out;
        const size_t bound = ZSTD_compressBound(tree_bytes->size());
        // Room for the whole file in the worst case, so the appends and the resize below do not
        // move the text to a larger buffer.
        out.reserve(kFixedHeader + root.size() + 8 + bound);
        out.append(kMagic);
        put(out, FORMAT_VERSION);
        put(out, uint8_t{basis == SizeBasis::OnDisk ? uint8_t{1} : uint8_t{0}});
        put(out, scanned_at);
        put(out, MIN_FILE_BYTES);
        // The size comes from the full tree, and an empty tree has no root node to ask.
        put(out, tree.empty() ? uint64_t{0} : uint64_t{tree.nodes[tree.root].size});
        put(out, uint64_t{root.size()});
        out.append(root);
        // Kept as an offset for the later replace. For the root "/data" it is 45 + 5 = 50, and the
        // frame starts at 58.
        const size_t size_at = out.size();
        put(out, uint64_t{0});  // the frame's size, filled in below
        const size_t frame_at = out.size();
        out.resize(frame_at + bound);
        const size_t n = ZSTD_compress(out.data() + frame_at, bound, tree_bytes->data(), tree_bytes->size(), 3);
        if (ZSTD_isError(n)) return utils::err(std::string(ZSTD_getErrorName(n)));
        // The serialized tree is no longer needed once compressed; freeing it now keeps it out of
        // memory during the write.
        tree_bytes.reset();
        out.resize(frame_at + n);
        std::string frame_size;
        put(frame_size, uint64_t{n});
        // Replaces 8 bytes with 8 bytes, so the frame behind them does not shift.
        out.replace(size_at, frame_size.size(), frame_size);

        // Taken only now, so that simultaneous records can prune and compress side by side and
        // wait for each other just for the folder.
        const std::lock_guard lock(record_mutex());
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return utils::err(platform::os_error_text(ec.value()));
        const std::string file = utils::path_join(dir, file_name_for(root, scanned_at, basis));
        // A value here means failure. Mode 0600 lets only the owner read the file, which lists
        // names from the scanned folder.
        if (auto failed = platform::replace_file(file, out, {.mode = 0600})) return utils::err(std::move(*failed));
        // Runs after the write, so the new file is counted, and is named as the one to keep.
        apply_bounds(dir, bounds, file);
        return file;
    } catch (const std::bad_alloc&) {
        return utils::err(platform::os_error_text(ENOMEM));
    } catch (const std::exception& e) {
        return utils::err(std::string(e.what()));
    }
}

void record_async(std::shared_ptr<const NodeArena> tree, std::string root, uint64_t scanned_at, SizeBasis basis,
                  std::string dir) {
    try {
        // The thread may outlive the caller, so it owns everything it uses; the shared pointer
        // keeps the tree alive until the record is done.
        std::thread([tree = std::move(tree), root = std::move(root), scanned_at, basis, dir = std::move(dir)] {
            if (!tree) return;
            const auto done = record(*tree, root, scanned_at, basis, {}, dir);
            if (!done) {
                std::fprintf(stderr, "kestrova: the scan of %s was not added to the history: %s\n",
                             utils::display_path(root).c_str(), done.error().c_str());
            }
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

// Takes the lock record writes under, so the two do not interleave. It picks files by name without
// reading them, so damaged ones go as well. It stops at the first failure, and files deleted
// before that stay deleted.
utils::Result<size_t, std::string> clear(const std::string& dir) {
    const std::lock_guard lock(record_mutex());
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        // A folder that was never made is an empty history, not an error.
        if (ec == std::errc::no_such_file_or_directory) return size_t{0};
        return utils::err(platform::os_error_text(ec.value()));
    }
    size_t removed = 0;
    for (const auto& e : it) {
        if (!is_history_file(e)) continue;
        if (!std::filesystem::remove(e.path(), ec)) return utils::err(platform::os_error_text(ec.value()));
        ++removed;
    }
    return removed;
}

}  // namespace kestrova::history

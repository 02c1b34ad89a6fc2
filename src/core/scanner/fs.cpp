/*
 * Walks a folder by giving every subfolder an arena of its own and grafting the finished arenas
 * upwards. scan_root_plain checks the root, pushes it as node 0 and runs scan_dir on the pool;
 * scan_dir lists the folder through read_entries, turns entries into leaves or subtrees through
 * map_entry, and recurses by way of scan_subtree. Tasks share one ScanConfig, whose counters are
 * atomic and whose table of hard links has a mutex. That table is read only after the walk has
 * ended, when repeated inodes are taken out of the totals.
 */
#include "core/scanner/fs.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include <oneapi/tbb/parallel_for.h>

#include "core/scanner/fs_internal.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"

namespace kestrova::scanner::fs {

using models::node::FLAG_DIR;
using models::node::FLAG_LINKED;
using models::node::NO_NODE;
using models::node::Node;
using utils::err;

namespace internal {

// Trailing slashes are dropped first, so "/Volumes//" matches too; the length test keeps "/" from
// becoming empty.
bool is_volumes_folder(std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (!dir.ends_with("Volumes")) return false;  // the common case, without splitting
    return utils::paths_equal(dir, "/Volumes") || utils::paths_equal(dir, "/System/Volumes");
}

std::string root_name(std::string_view path) {
    if (const auto name = utils::file_name(path)) return utils::to_utf8_lossy(*name);
    return utils::display_path(path);
}

// Clamped to 4096 through 8,000,000: 500,000 used inodes are taken as they are, 20 million give 8
// million, and an unknown count gives 4096.
size_t capacity_estimate(const std::string& path) {
    const auto used = platform::used_inodes(path.c_str());
    if (!used || *used <= 4096) return 4096;
    return *used > 8'000'000 ? 8'000'000 : static_cast<size_t>(*used);
}

std::optional<ScanError> check_root(const std::string& path) {
    // c_str() ends at the first NUL, so without this test a shorter path than the one given would
    // be examined.
    if (path.find('\0') != std::string::npos) {
        return ScanError::io(utils::display_path(path), "path contains interior NUL byte");
    }
    platform::EntryStat st;
    if (const int e = platform::stat_path(path.c_str(), true, st)) {
        return ScanError::io(utils::display_path(path), platform::os_error_text(e));
    }
    if (st.type != platform::EntryType::Directory) {
        return ScanError::not_a_directory(utils::display_path(path));
    }
    return std::nullopt;
}

}  // namespace internal

using namespace internal;

namespace {
// Atomic because walks may read it on one thread while another sets it.
std::atomic<bool> g_bundles_everywhere{false};
}  // namespace

void recognise_bundles_everywhere(bool on) { g_bundles_everywhere.store(on); }

bool bundles_below(std::string_view root) {
    if (g_bundles_everywhere.load()) return true;
    return platform::holds_bundles(std::string(root).c_str());
}

bool is_bundle_path(std::string_view path) {
    const auto ext = utils::extension_of(path);
    if (!ext) return false;
    for (const std::string_view b : {"app", "kext", "bundle", "plugin", "docset", "framework"}) {
        if (*ext == b) return true;
    }
    return false;
}

utils::Result<std::vector<Entry>, ScanError> read_entries(std::string_view dir,
                                                          std::atomic<uint64_t>& batch_counter,
                                                          SizeBasis basis, uint64_t* own_bytes,
                                                          uint32_t* own_mtime) {
    const std::string path(dir);
    if (path.find('\0') != std::string::npos) {
        return err(ScanError::io(utils::display_path(path), "path contains interior NUL byte"));
    }
    platform::DirHandle handle;
    if (const int e = handle.open(path, true)) {
        return err(ScanError::io(utils::display_path(path), platform::os_error_text(e)));
    }
    const bool volumes = is_volumes_folder(dir);
    const bool on_disk = basis == SizeBasis::OnDisk;
    // Set before the first batch, because the loop adds the blocks of links and FIFOs on top.
    if (own_bytes) *own_bytes = on_disk ? handle.allocated() : 0;
    if (own_mtime) *own_mtime = models::node::to_mtime(handle.mtime());
    // Its own for each listing, not one kept per thread: the pool's threads would each hold
    // 256 KiB for the rest of the process after measuring a single bundle.
    const std::unique_ptr<char[]> buffer(new char[platform::kListingBufferBytes]);
    char* const buf = buffer.get();
    std::vector<Entry> entries;
    for (;;) {
        const long n = handle.read_batch(buf, platform::kListingBufferBytes);
        // A negative count is a negated errno. An error in a later batch fails the whole listing:
        // entries already gathered are dropped, not returned as if complete.
        if (n < 0) return err(ScanError::io(utils::display_path(path), platform::os_error_text(int(-n))));
        if (n == 0) break;
        batch_counter.fetch_add(1);
        platform::for_each_entry(buf, n, [&](const platform::RawEntry& e) {
            // Under Apparent such an entry adds nothing, so its stat is spared; under OnDisk its
            // blocks still have to reach own_bytes.
            if (e.type == platform::EntryType::Other && !on_disk) return;
            platform::EntryStat st;
            // Gone or inaccessible since the listing: skipped.
            if (platform::stat_at(handle.fd(), e.name.data(), st, on_disk) != 0) return;
            if (st.type == platform::EntryType::Other) {
                // A link's or FIFO's blocks are its folder's, as du counts them.
                if (own_bytes) *own_bytes += st.allocated;
            } else if (st.type == platform::EntryType::Regular) {
                // The name is lossy but the path keeps the raw bytes, so the file can still be
                // found by it. Linked is set under OnDisk only, which leaves config.links empty
                // for an Apparent walk.
                entries.push_back({utils::to_utf8_lossy(e.name), utils::path_join(path, e.name),
                                   on_disk ? st.allocated : st.size, models::node::to_mtime(st.mtime), false,
                                   on_disk && st.links > 1, st.device, st.inode});
            } else if (st.type == platform::EntryType::Directory) {
                // Another device means a mount point, which is not crossed; in a volumes folder
                // every subfolder is left out, whatever its device.
                if (st.device != handle.device() || volumes) return;
                entries.push_back({utils::to_utf8_lossy(e.name), utils::path_join(path, e.name), 0, 0, true});
            }
        });
    }
    return entries;
}

// ScanError keeps no errno, so the text is compared instead. This holds only while such errors are
// built with os_error_text, as read_entries does.
bool lacked_descriptors(const ScanError& e) {
    return e.kind == ScanError::Kind::Io &&
           (e.message == platform::os_error_text(EMFILE) || e.message == platform::os_error_text(ENFILE));
}

std::string stopped_text(uint64_t nodes) {
    std::string digits = std::to_string(nodes), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: for 1234 that is at i =
        // 1, giving "1,234". The test of i keeps 123456 from starting with one.
        if (i != 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return "Stopped at " + grouped + " entries: the volume holds more than Kestrova can show";
}

namespace {

// Either a subtree or a leaf, as is_tree tells. raw is a view into the Entry's path, so the
// entries must outlive the results.
struct SubResult {
    bool is_tree = false;
    NodeArena tree;
    std::string name;      // leaves
    std::string_view raw;  // leaves: the name on disk
    uint64_t size = 0;
    uint32_t mtime = 0;  // leaves
};

// Runs on several threads at once for one folder, so it touches nothing shared but config. A
// package is measured whole by walk_size and becomes a leaf, with the mtime of 0 that read_entries
// gave it.
SubResult map_entry(const Entry& e, ScanConfig& config) {
    SubResult r;
    if (e.is_dir && !(config.bundles && is_bundle_path(e.path))) {
        r.is_tree = true;
        r.tree = scan_subtree(e.path, config);
        return r;
    }
    r.name = e.name;
    r.raw = utils::file_name(e.path).value_or(std::string_view());
    r.size = e.is_dir ? walk_size(e.path, config.basis).size : e.size;
    r.mtime = e.mtime;
    if (e.linked) {
        const std::lock_guard lock(config.links_mutex);
        config.links.emplace(e.path, std::pair{e.device, e.inode});
    }
    if (config.progress) config.progress(r.name, r.size);
    return r;
}

}  // namespace

void scan_dir(std::string_view dir, uint32_t node, NodeArena& arena, ScanConfig& config) {
    config.dirs_scanned.fetch_add(1);
    // A volumes folder is never listed from here: it stays without children and counts as one
    // folder.
    if (is_volumes_folder(dir)) {
        arena.nodes[node].files = 0;
        arena.nodes[node].dirs = 1;
        return;
    }
    uint64_t own = 0;
    uint32_t mtime = 0;
    auto listed = read_entries(dir, config.bulk_reads, config.basis, &own, &mtime);
    if (!listed) {
        // The failure ends here, so the parent's walk goes on; the node keeps what its caller
        // pushed.
        config.unreadable_dirs.fetch_add(1);
        return;
    }
    const std::vector<Entry>& entries = listed.value();
    // Each entry has its own slot, so tasks write without a lock and the children keep the
    // listing's order whichever task ends first.
    std::vector<SubResult> results(entries.size());
    if (entries.size() <= 7) {
        for (size_t i = 0; i < entries.size(); ++i) results[i] = map_entry(entries[i], config);
    } else {
        oneapi::tbb::parallel_for(size_t{0}, entries.size(),
                                  [&](size_t i) { results[i] = map_entry(entries[i], config); });
    }
    uint64_t size = own;
    uint32_t files = 0, dirs = 0;
    for (SubResult& r : results) {
        if (r.is_tree) {
            // Its totals must be read before merge_child, which is handed the tree by move.
            const Node& sub_root = r.tree.nodes[r.tree.root];
            size = sat_add(size, sub_root.size);
            files = sat_add32(files, sub_root.files);
            dirs = sat_add32(dirs, sub_root.dirs);
            // A folder's time is the newest of its own and all it holds: own 100, a file 250 and a
            // subtree 180 give 250.
            mtime = std::max(mtime, uint32_t{sub_root.mtime});
            arena.merge_child(node, std::move(r.tree), 1);
        } else {
            Node leaf;
            leaf.size = r.size;
            leaf.mtime = r.mtime;
            mtime = std::max(mtime, r.mtime);
            // The id passed is the one the push below will give the leaf, so nothing may be pushed
            // between the two.
            leaf.name_id = arena.append_disk_name(static_cast<uint32_t>(arena.nodes.size()), r.raw);
            leaf.parent = node;
            leaf.depth = 1;
            const uint32_t id = arena.push(leaf, {});
            arena.link_child(node, id);
            size = sat_add(size, r.size);
            files = sat_add32(files, 1);
        }
    }
    // Looked up only now, since pushes and merges in the loop may move the nodes. The folder
    // counts itself in dirs: with two listed, childless subfolders it has 3.
    Node& n = arena.nodes[node];
    n.size = size;
    n.mtime = mtime;
    n.files = files;
    n.dirs = sat_add32(dirs, 1);
}

NodeArena scan_subtree(std::string_view dir, ScanConfig& config) {
    NodeArena arena = NodeArena::with_capacity(256);
    Node root;
    // Grafted under its parent, it needs its name on disk too.
    const auto name = utils::file_name(dir);
    root.name_id = name ? arena.append_disk_name(0, *name) : arena.append_name(root_name(dir));
    root.flags = FLAG_DIR;
    arena.push(root, dir);
    scan_dir(dir, 0, arena, config);
    return arena;
}

namespace {

// Counts each hard-linked inode once: at its first name in order of ids (pre-order), the
// later names drop to 0 and their size leaves every folder above them. Every name of an inode
// met more than once is marked FLAG_LINKED.
void count_inodes_once(NodeArena& arena, const std::unordered_map<std::string, std::pair<uint64_t, uint64_t>>& links) {
    if (links.empty()) return;
    std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> names;  // (id, inode)
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> count;
    for (uint32_t id = 0; id < arena.nodes.size(); ++id) {
        if (arena.nodes[id].is_dir()) continue;
        // The key is the path read_entries joined from raw names, so path_of must give back the
        // same bytes; a lossy name would miss its entry.
        const auto it = links.find(arena.path_of(id));
        if (it == links.end()) continue;
        names.emplace_back(id, it->second);
        ++count[it->second];
    }
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (const auto& [id, inode] : names) {
        // The inode's other names lie outside this tree, so its one name keeps its size and no
        // mark.
        if (count[inode] < 2) continue;
        arena.nodes[id].flags = static_cast<uint8_t>(arena.nodes[id].flags | FLAG_LINKED);
        if (seen.insert(inode).second) continue;
        const uint64_t size = arena.nodes[id].size;
        arena.nodes[id].size = 0;
        // Two names of a 4096-byte inode put 8192 in a folder above both; the second becomes 0 and
        // the folder drops to 4096. The comparison keeps the unsigned difference from wrapping.
        for (uint32_t p = arena.nodes[id].parent; p != NO_NODE; p = arena.nodes[p].parent) {
            const uint64_t held = arena.nodes[p].size;
            arena.nodes[p].size = held > size ? held - size : 0;
        }
    }
}

}  // namespace

utils::Result<NodeArena, ScanError> scan_root_plain(std::string_view path_in,
                                                    const ProgressFn& progress,
                                                    const PhaseFn& phase, SizeBasis basis) {
    const std::string path(path_in);
    // A bad root returns before phase is called, so phase(0) means that the walk really starts.
    if (auto e = check_root(path)) return err(std::move(*e));
    if (phase) phase(0);
    ScanConfig config;
    config.progress = progress;
    config.basis = basis;
    config.bundles = bundles_below(path);
    NodeArena arena = NodeArena::with_capacity(capacity_estimate(path));
    Node root;
    root.name_id = arena.append_name(root_name(path));
    root.flags = FLAG_DIR;
    arena.push(root, path);
    // execute returns once the whole walk is done, so links can be read below without its mutex.
    utils::pool::global().execute([&] { scan_dir(path, 0, arena, config); });
    count_inodes_once(arena, config.links);
    arena.deduplicate_names();
    arena.stats = {config.dirs_scanned.load(), config.bulk_reads.load(), config.unreadable_dirs.load(),
                   config.links.size()};
    return arena;
}

}  // namespace kestrova::scanner::fs

#include "core/scanner/dedup.h"

#include <xxhash.h>
#if defined(__x86_64__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/utils/paths.h"
#include "core/utils/pod_vector.h"
#include "core/utils/pool.h"
#include "core/utils/utf8.h"
#include "platform/descriptors.h"
#include "platform/listing.h"

namespace kestrova::scanner::dedup {

namespace {

using models::dedup::reclaimable_bytes;
using models::node::NodeArena;

// --- Text ------------------------------------------------------------------------------------

// Code point of the UTF-8 sequence starting at s[i] and its length; (0xFFFD, 1) for a bad one.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size() || !utils::is_valid_utf8(s.substr(i, len))) return {0xFFFD, 1};
    if (len == 1) return {b, 1};
    char32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

// Unicode White_Space, the set a trim of the settings' text should remove.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        const auto [cp, len] = decode_at(s, 0);
        if (!is_white_space(cp)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Start of the last sequence: step back over continuation bytes (at most three).
        size_t i = s.size() - 1;
        for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k) --i;
        const auto [cp, len] = decode_at(s, i);
        if (i + len != s.size() || !is_white_space(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Whether list (lower-cased entries) holds s with its ASCII letters lower-cased; no copy of s.
bool contains_lowered(const std::vector<std::string>& list, std::string_view s) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) {
        return e.size() == s.size() && std::equal(s.begin(), s.end(), e.begin(),
                                                  [&](char a, char b) { return lower(a) == b; });
    });
}

// Whether s, its ASCII letters lower-cased, fits pattern (lower-cased), where "*" matches any
// run of characters. Greedy with one point to come back to, which is enough for "*".
bool glob_lowered(std::string_view pattern, std::string_view s) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    size_t p = 0, i = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (i < s.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = i;
        } else if (p < pattern.size() && pattern[p] == lower(s[i])) {
            ++p;
            ++i;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The extension of the path's last component: the text after its last ".", unless that dot
// opens the name (".profile" has none). None for "." and "..".
std::optional<std::string_view> extension_of(std::string_view path) {
    const auto name = utils::file_name(path);
    if (!name) return std::nullopt;
    const size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

// --- Rules -----------------------------------------------------------------------------------

// The filter with its path entries in the form they are compared in: backslashes turned into
// "/" and one trailing "/" dropped; and its names split into plain ones and patterns.
struct Rules {
    const DedupFilter& filter;
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<std::string> name_patterns;  // holding "*"

    explicit Rules(const DedupFilter& f) : filter(f) {
        for (const std::string& n : f.ignored_names) {
            (n.find('*') == std::string::npos ? names : name_patterns).push_back(n);
        }
        for (const std::string& p : f.ignored_paths) {
            std::string e = p;
            std::replace(e.begin(), e.end(), '\\', '/');
            if (!e.empty() && e.back() == '/') e.pop_back();
            paths.push_back(std::move(e));
        }
    }

    bool ignores(std::string_view path) const {
        const auto name = utils::file_name(path);
        return ext_hit(path) || names_hit(path) || paths_hit(path) || hidden(name);
    }

    // ignores(path) for the file name in a folder whose own components names_hit gave
    // folder_hit: the folder's part is looked at once for all its files.
    bool ignores_in(bool folder_hit, std::string_view path, std::string_view name) const {
        return folder_hit || ext_hit(name) || names_hit(name) || paths_hit(path) || hidden(name);
    }

    // Whether a component of text (not "." or "..") is an ignored name.
    bool names_hit(std::string_view text) const {
        if (names.empty() && name_patterns.empty()) return false;
        bool hit = false;
        utils::for_each_piece(text, [&](std::string_view piece) {
            if (hit || piece == "." || piece == "..") return;
            if (utils::is_valid_utf8(piece) && name_hit(piece)) hit = true;
        });
        return hit;
    }

  private:
    bool name_hit(std::string_view piece) const {
        return contains_lowered(names, piece) ||
               std::any_of(name_patterns.begin(), name_patterns.end(),
                           [&](const std::string& p) { return glob_lowered(p, piece); });
    }

    bool ext_hit(std::string_view path) const {
        if (filter.ignored_exts.empty()) return false;
        const auto ext = extension_of(path);
        return ext && utils::is_valid_utf8(*ext) && contains_lowered(filter.ignored_exts, *ext);
    }

    bool paths_hit(std::string_view path) const {
        if (paths.empty()) return false;
        std::string text = ascii_lower(utils::to_utf8_lossy(path));
        std::replace(text.begin(), text.end(), '\\', '/');
        for (const std::string& e : paths) {
            // The folder itself and everything below it, never a sibling that merely
            // begins with the same letters.
            if (text.starts_with(e) && (text.size() == e.size() || text[e.size()] == '/'))
                return true;
        }
        return false;
    }

    bool hidden(std::optional<std::string_view> name) const {
        return filter.skip_hidden && name && utils::is_valid_utf8(*name) && name->starts_with('.');
    }
};

// --- Hashing ---------------------------------------------------------------------------------

Hash128 to_hash(XXH128_hash_t h) { return Hash128{h.low64, h.high64}; }

// The library picks the widest vector unit of the processor at run time; same digests.
#if defined(__x86_64__)
XXH128_hash_t xxh3_128(const void* p, size_t n) { return XXH3_128bits_dispatch(p, n); }
void xxh3_128_update(XXH3_state_t* s, const void* p, size_t n) { XXH3_128bits_update_dispatch(s, p, n); }
#else
XXH128_hash_t xxh3_128(const void* p, size_t n) { return XXH3_128bits(p, n); }
void xxh3_128_update(XXH3_state_t* s, const void* p, size_t n) { XXH3_128bits_update(s, p, n); }
#endif

struct HashState final : platform::ByteSink {
    HashState() : s(XXH3_createState()) { XXH3_128bits_reset(s); }
    ~HashState() { XXH3_freeState(s); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;
    void update(const void* p, size_t n) { xxh3_128_update(s, p, n); }
    // Abandoned midway when a mapped file shrinks under it: that leaves only this state
    // half-updated, and it is then thrown away.
    void consume(const unsigned char* p, size_t n) override { update(p, n); }
    Hash128 digest() const { return to_hash(XXH3_128bits_digest(s)); }
    XXH3_state_t* s;
};

// Fills buf[0, len) by repeated reads (at offset when given, else at the file's position).
// Returns the count filled: less than len when a read gives 0 bytes or fails first.
size_t fill(platform::ReadableFile& f, unsigned char* buf, size_t len,
            std::optional<uint64_t> offset = std::nullopt) {
    size_t got = 0;
    while (got < len) {
        const long n = offset ? f.read_at(buf + got, len - got, *offset + got) : f.read(buf + got, len - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

struct Sampled {
    uint64_t size = 0;
    Hash128 sample;
    std::optional<Hash128> full;  // known for files read whole
    uint32_t node = 0;            // its path is built again only for the files that stay
    std::optional<int64_t> modified;     // as of the file's last opening
    std::optional<platform::FileId> id;  // as of the file's last opening
};

// Whether two names lead to one file (hard links). Names whose file is not known never do.
bool same_file(const std::optional<platform::FileId>& a, const std::optional<platform::FileId>& b) {
    return a && b && *a == *b;
}

// A reusable read buffer of one thread, left unwritten when made: a thread costs memory only
// for the bytes it really reads into it (the pool may have dozens of threads, and a warm full
// hash never copies through its buffer).
using Scratch = utils::PodVector<unsigned char>;

Scratch scratch(size_t n) {
    Scratch buf;
    buf.resize_uninitialized(n);
    return buf;
}

// The sample hash of the open file f (node's; none when it could not be opened), or none when it
// drops out. buf holds at least SMALL_READ bytes.
std::optional<Sampled> sample(platform::ReadableFile* f, uint32_t node, uint64_t size, Scratch& buf) {
    if (f == nullptr) return std::nullopt;
    if (size >= SAMPLE_THRESHOLD) {
        const uint64_t offsets[3] = {0, size / 2 - SAMPLE_BYTES / 2, size - SAMPLE_BYTES};
        HashState h;
        for (const uint64_t off : offsets) {
            if (fill(*f, buf.data(), SAMPLE_BYTES, off) != SAMPLE_BYTES) return std::nullopt;
            h.update(buf.data(), SAMPLE_BYTES);
        }
        return Sampled{size, h.digest(), std::nullopt, node, f->modified_ns(), f->id()};
    }
    // Small files are copied, not mapped: mapping and unmapping them (a TLB shootdown across
    // the pool's threads each time, even when many share one unmap) measured slower than the
    // copy. A file that grew or shrank since the scan drops out: its length at the opening
    // tells, and otherwise one byte more than expected is asked for, which such a file gets
    // or misses. With the length known a single read usually does for a file of up to
    // SMALL_READ bytes; a larger one is hashed as it comes, SMALL_READ bytes at a time.
    const std::optional<uint64_t> length = f->length();
    if (length && *length != size) return std::nullopt;
    const uint64_t want = size + (length ? 0 : 1);
    if (want <= SMALL_READ) {
        const size_t got = fill(*f, buf.data(), static_cast<size_t>(want));
        if (got != size) return std::nullopt;
        const Hash128 h = to_hash(xxh3_128(buf.data(), got));
        return Sampled{size, h, h, node, f->modified_ns(), f->id()};
    }
    HashState h;
    for (uint64_t done = 0; done < want;) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(SMALL_READ, want - done));
        const size_t got = fill(*f, buf.data(), part);
        if (done + got != std::min<uint64_t>(done + part, size)) return std::nullopt;
        h.update(buf.data(), got);
        done += got;
        if (got < part) break;  // the end, where it was expected
    }
    const Hash128 digest = h.digest();
    return Sampled{size, digest, digest, node, f->modified_ns(), f->id()};
}

// The first file that could not be opened for lack of descriptors: the search fails with it
// rather than leave the file out of its groups. Once it is set, nothing more is opened.
class Shortage {
public:
    bool hit() const { return hit_.load(std::memory_order_relaxed); }
    // Whether opened failed for lack of descriptors (noted, for path).
    bool note(const platform::OpenedFile& opened, const std::string& path) {
        if (opened.file || !platform::lacks_descriptors(opened.error)) return false;
        const std::lock_guard lock(mutex_);
        if (!error_) error_ = error::ScanError::io(utils::display_path(path), platform::os_error_text(opened.error));
        hit_.store(true, std::memory_order_relaxed);
        return true;
    }
    error::ScanError error() const {
        const std::lock_guard lock(mutex_);
        return *error_;
    }

private:
    std::atomic<bool> hit_{false};
    mutable std::mutex mutex_;
    std::optional<error::ScanError> error_;
};

// The whole content's hash of s, or none when the file cannot be read or its length is not
// s.size. s's time and id become those of this opening.
std::optional<Hash128> full_hash(platform::FileOpener& files, const NodeArena& arena, Sampled& s,
                                 std::span<unsigned char> chunk, Shortage& shortage) {
    if (shortage.hit()) return std::nullopt;
    const std::string path = arena.path_of(s.node);
    const platform::OpenedFile opened = files.open(path);
    if (shortage.note(opened, path)) return std::nullopt;
    const auto& f = opened.file;
    if (!f) return std::nullopt;
    s.modified = f->modified_ns();
    s.id = f->id();
    const uint64_t size = s.size;
    HashState h;
    if (!f->read_whole(size, h, chunk)) return std::nullopt;
    return h.digest();
}

struct Hashed {
    uint64_t size;
    Hash128 full;
    size_t order;  // position in candidate order, so groups and their paths come out stable
    uint32_t node;
    std::optional<int64_t> modified;
    std::optional<platform::FileId> id;
};

// Per-thread reusable buffers of one search.
using Buffers = oneapi::tbb::enumerable_thread_specific<Scratch>;

// The candidates (positions in candidates) ordered by folder, and where each run of one
// folder's files begins (with the end as last entry): the files of one folder are opened by
// name relative to it, so its path is looked up once per run, not once per file. A run holds
// at most RUN_LIMIT files, so that a folder of thousands of files is shared out among the
// threads instead of keeping one busy after the others are done.
constexpr size_t RUN_LIMIT = 128;

struct FolderRuns {
    std::vector<size_t> order;
    std::vector<size_t> starts;
};

FolderRuns folder_runs(const NodeArena& arena, const std::vector<uint32_t>& candidates) {
    FolderRuns r;
    std::vector<std::pair<uint32_t, size_t>> keyed(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Read by value: Node is packed, and a pair's constructor would bind a reference.
        const uint32_t parent = arena.nodes[candidates[i]].parent;
        keyed[i] = {parent, i};
    }
    std::sort(keyed.begin(), keyed.end());
    r.order.reserve(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i == 0 || keyed[i].first != keyed[i - 1].first || i - r.starts.back() == RUN_LIMIT)
            r.starts.push_back(i);
        r.order.push_back(keyed[i].second);
    }
    r.starts.push_back(keyed.size());
    return r;
}

}  // namespace

DedupFilter DedupFilter::make(const std::vector<std::string>& folders,
                              const std::vector<std::string>& extensions, uint64_t min_size,
                              bool skip_hidden) {
    DedupFilter f;
    for (const std::string& entry : folders) {
        const std::string_view t = trim(entry);
        if (t.empty()) continue;
        const bool is_path = t.find_first_of("/:\\") != std::string_view::npos;
        (is_path ? f.ignored_paths : f.ignored_names).push_back(ascii_lower(t));
    }
    for (const std::string& entry : extensions) {
        std::string_view t = trim(entry);
        while (t.starts_with('.')) t.remove_prefix(1);
        if (t.empty()) continue;
        f.ignored_exts.push_back(ascii_lower(t));
    }
    f.min_size = min_size;
    f.skip_hidden = skip_hidden;
    return f;
}

DedupFilter DedupFilter::from_settings(const models::settings::AppSettings& s) {
    return make(s.dedup_ignored_folders, s.dedup_ignored_exts, s.dedup_min_file_size, s.dedup_skip_hidden);
}

std::vector<uint32_t> size_candidates(const NodeArena& arena, uint64_t min_size) {
    std::vector<std::pair<uint64_t, uint32_t>> kept;
    for (uint32_t i = 0; i < arena.nodes.size(); ++i) {
        const auto& n = arena.nodes[i];
        const uint64_t size = n.size;  // a copy: emplace_back would bind the packed field
        // Removed nodes have size 0 and drop out here too.
        if (n.is_dir() || size == 0 || size < min_size) continue;
        kept.emplace_back(size, i);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<uint32_t> out;
    for (size_t i = 0; i < kept.size();) {
        size_t j = i + 1;
        while (j < kept.size() && kept[j].first == kept[i].first) ++j;
        if (j - i >= 2) {
            for (size_t k = i; k < j; ++k) out.push_back(kept[k].second);
        }
        i = j;
    }
    return out;
}

bool is_ignored(const DedupFilter& filter, std::string_view path) { return Rules(filter).ignores(path); }

utils::Result<std::vector<DuplicateGroup>, error::ScanError> find_duplicates(
    const NodeArena& arena, const DedupFilter& filter, std::atomic<uint64_t>& progress, platform::FileOpener& files) {
    const std::vector<uint32_t> candidates = size_candidates(arena, filter.min_size);
    if (candidates.empty()) return std::vector<DuplicateGroup>{};
    const Rules rules(filter);
    Shortage shortage;

    // Sampling stage: one slot per candidate, so the output keeps candidate order. Work goes
    // out a folder at a time.
    std::vector<std::optional<Sampled>> sampled(candidates.size());
    std::atomic<uint64_t> processed{0};
    // Only what a thread reads into its buffer costs memory: at most SMALL_READ bytes while
    // sampling, a chunk where a full hash has to copy.
    static_assert(FULL_HASH_CHUNK >= SMALL_READ && SMALL_READ >= SAMPLE_BYTES);
    Buffers buffers([] { return scratch(FULL_HASH_CHUNK); });
    oneapi::tbb::enumerable_thread_specific<std::string> path_buffers;
    const FolderRuns runs = folder_runs(arena, candidates);
    utils::pool::global().execute([&] {
        oneapi::tbb::parallel_for(size_t{0}, runs.starts.size() - 1, [&](size_t run) {
            const size_t begin = runs.starts[run];
            const size_t end = runs.starts[run + 1];
            const uint32_t parent = arena.nodes[candidates[runs.order[begin]]].parent;
            std::string& path = path_buffers.local();
            // The folder's path, and with its separator, as path_of joins a name to it.
            std::string folder_path;
            std::string prefix;
            if (parent != models::node::NO_NODE) {
                folder_path = arena.path_of(parent);
                prefix = folder_path;
                if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
            }
            const bool folder_hit = parent != models::node::NO_NODE && rules.names_hit(folder_path);
            std::unique_ptr<platform::OpenFolder> folder;
            bool folder_tried = false;
            for (size_t k = begin; k < end; ++k) {
                if (shortage.hit()) break;  // the search fails: what is left does not matter
                const uint64_t n = processed.fetch_add(1, std::memory_order_relaxed) + 1;
                if (n % PROGRESS_STEP == 0) progress.store(n, std::memory_order_relaxed);
                const size_t i = runs.order[k];
                const uint32_t id = candidates[i];
                const std::string_view name = arena.disk_name_of(id);
                if (parent == models::node::NO_NODE) {
                    path = arena.path_of(id);
                    if (rules.ignores(path)) continue;
                } else {
                    path.assign(prefix);
                    path.append(name);
                    if (rules.ignores_in(folder_hit, path, name)) continue;
                }
                // A folder with one file left costs more to hold open than it saves.
                if (!folder_tried && !folder_path.empty() && end - k >= 2) {
                    folder_tried = true;
                    folder = files.open_folder(folder_path);
                }
                platform::OpenedFile f = files.open_in(folder.get(), name, path);
                if (!f.file && folder && platform::lacks_descriptors(f.error)) {
                    // The folder's own descriptor may be the one missing: without it.
                    folder.reset();
                    f = files.open(path);
                }
                if (shortage.note(f, path)) break;
                sampled[i] = sample(f.file.get(), id, arena.nodes[id].size, buffers.local());
            }
        });
    });
    progress.store(processed.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (shortage.hit()) return utils::err(shortage.error());

    // Group by (size, sample hash); lone members go, and so do groups of names of one file.
    // Within a group the names of one file come together, in candidate order.
    std::vector<size_t> order;
    for (size_t i = 0; i < sampled.size(); ++i) {
        if (sampled[i]) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Sampled& x = *sampled[a];
        const Sampled& y = *sampled[b];
        return std::tie(x.size, x.sample, x.id, a) < std::tie(y.size, y.sample, y.id, b);
    });
    std::vector<Hashed> hashed;
    std::vector<size_t> to_read;  // candidates whose full hash is still unknown
    // Further names of a file read whole for its first name: (candidate, slot in to_read).
    std::vector<std::pair<size_t, size_t>> followers;
    for (size_t i = 0; i < order.size();) {
        const Sampled& first = *sampled[order[i]];
        size_t j = i + 1;
        size_t files_in_group = 1;
        for (; j < order.size() && sampled[order[j]]->size == first.size &&
               sampled[order[j]]->sample == first.sample;
             ++j) {
            if (!same_file(sampled[order[j]]->id, sampled[order[j - 1]]->id)) ++files_in_group;
        }
        if (files_in_group >= 2) {
            for (size_t k = i; k < j; ++k) {
                Sampled& s = *sampled[order[k]];
                if (s.full) {
                    hashed.push_back({s.size, *s.full, order[k], s.node, s.modified, s.id});
                } else if (k > i && same_file(s.id, sampled[order[k - 1]]->id)) {
                    followers.emplace_back(order[k], to_read.size() - 1);
                } else {
                    to_read.push_back(order[k]);
                }
            }
        }
        i = j;
    }

    // Full-hash stage for the large files whose samples collided: one read per file.
    std::vector<std::optional<Hash128>> full(to_read.size());
    if (!to_read.empty()) {
        // The sampling stage's buffers: a thread's read buffer costs its memory once, not once
        // per stage.
        utils::pool::global().execute([&] {
            oneapi::tbb::parallel_for(size_t{0}, to_read.size(), [&](size_t i) {
                Scratch& buf = buffers.local();
                const std::span<unsigned char> chunk(buf.data(), FULL_HASH_CHUNK);
                full[i] = full_hash(files, arena, *sampled[to_read[i]], chunk, shortage);
            });
        });
    }
    if (shortage.hit()) return utils::err(shortage.error());
    for (size_t i = 0; i < to_read.size(); ++i) {
        if (!full[i]) continue;
        Sampled& s = *sampled[to_read[i]];
        hashed.push_back({s.size, *full[i], to_read[i], s.node, s.modified, s.id});
    }
    for (const auto& [candidate, slot] : followers) {
        Sampled& s = *sampled[candidate];
        // A file that was replaced since its sample is not the one that was read.
        if (!full[slot] || !same_file(s.id, sampled[to_read[slot]]->id)) continue;
        hashed.push_back({s.size, *full[slot], candidate, s.node, s.modified, s.id});
    }

    // Final grouping by (size, full hash); within a group the names of one file come together.
    std::sort(hashed.begin(), hashed.end(), [](const Hashed& a, const Hashed& b) {
        return std::tie(a.size, a.full, a.id, a.order) < std::tie(b.size, b.full, b.id, b.order);
    });
    std::vector<DuplicateGroup> groups;
    struct Copy {
        size_t begin, end;  // its names in hashed, the first one first in candidate order
    };
    std::vector<Copy> copies;
    for (size_t i = 0; i < hashed.size();) {
        size_t j = i + 1;
        while (j < hashed.size() && hashed[j].size == hashed[i].size && hashed[j].full == hashed[i].full) ++j;
        copies.clear();
        for (size_t k = i; k < j; ++k) {
            if (k > i && same_file(hashed[k].id, hashed[k - 1].id)) {
                copies.back().end = k + 1;
            } else {
                copies.push_back({k, k + 1});
            }
        }
        if (copies.size() >= 2) {
            // Newest first; unreadable times last; ties in candidate order. Each time is the one
            // read when the file was last opened, so no path is looked up again.
            std::sort(copies.begin(), copies.end(), [&](const Copy& a, const Copy& b) {
                const std::optional<int64_t>& x = hashed[a.begin].modified;
                const std::optional<int64_t>& y = hashed[b.begin].modified;
                if (x.has_value() != y.has_value()) return x.has_value();
                if (x && *x != *y) return *x > *y;
                return hashed[a.begin].order < hashed[b.begin].order;
            });
            DuplicateGroup g;
            g.hash = hashed[i].full;
            g.size = hashed[i].size;
            g.paths.reserve(j - i);
            const bool links = copies.size() < j - i;
            if (links) g.copy_of.reserve(j - i);
            for (size_t c = 0; c < copies.size(); ++c) {
                for (size_t k = copies[c].begin; k < copies[c].end; ++k) {
                    g.paths.push_back(arena.path_of(hashed[k].node));
                    if (links) g.copy_of.push_back(static_cast<uint32_t>(c));
                }
            }
            groups.push_back(std::move(g));
        }
        i = j;
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return reclaimable_bytes(a) > reclaimable_bytes(b);
    });
    return groups;
}

}  // namespace kestrova::scanner::dedup

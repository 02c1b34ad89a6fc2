// The comparison of two trees of a folder: time and memory of compare::compare on two trees of
// a million entries, against what it costs to get those trees (scanning the folder, loading
// its saved scan), and the size of the folder's history file.
//
//   build/bench/compare_bench TREE [--rounds N]
//
// TREE is scanned (the "old" tree); the "new" tree is a copy of it changed in memory as a
// folder changes between two scans: every 97th file grew by 64 KiB, every 193rd file is gone,
// and every 61st folder has 3 new files. Then, in this order: the load of the old tree's saved
// scan from memory (scan_store::deserialize), the history record of it (history::record into a
// scratch folder), and `rounds` comparisons, the median reported. Memory: the resident set
// before the comparisons (both trees held) and its peak during them (the peak is reset first
// through /proc/self/clear_refs), the difference against the bytes the two trees hold.
// bench/run_compare_bench.sh runs it on 2 cores.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/compare/compare.h"
#include "core/history/history.h"
#include "core/models/node.h"
#include "core/models/scan_store.h"
#include "core/scanner/fs.h"

namespace {

using kestrova::models::node::FLAG_REMOVED;
using kestrova::models::node::NO_NODE;
using kestrova::models::node::NodeArena;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
uint64_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string want = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(want, 0) == 0) return std::strtoull(line.c_str() + want.size(), nullptr, 10);
    }
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The bytes a tree's own tables take.
uint64_t tree_bytes(const NodeArena& t) {
    return t.nodes.size() * sizeof(kestrova::models::node::Node) + t.names.size() + t.name_ends.size() * 4 +
           t.dir_index.bucket_count() * 12;
}

// The folder as it might be at the next scan (above).
NodeArena changed_copy(const NodeArena& t) {
    NodeArena n = t.clone();
    uint64_t file = 0, folder = 0;
    std::vector<std::string> new_files;
    const size_t count = n.size();
    for (uint32_t id = 1; id < count; ++id) {
        if (n.nodes[id].is_dir()) {
            if (++folder % 61 == 0) {
                const std::string base = n.path_of(id);
                for (int k = 0; k < 3; ++k) new_files.push_back(base + "/new-" + std::to_string(k));
            }
            continue;
        }
        ++file;
        if (file % 193 == 0) {
            (void)n.mark_removed(n.path_of(id));
        } else if (file % 97 == 0) {
            n.nodes[id].size += 65536;
            for (uint32_t p = n.nodes[id].parent; p != NO_NODE; p = n.nodes[p].parent) n.nodes[p].size += 65536;
        }
    }
    for (const std::string& f : new_files) (void)n.add_path(f, 4096, false);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: compare_bench TREE [--rounds N]\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    int rounds = 5;
    if (argc >= 4 && std::string(argv[2]) == "--rounds") rounds = std::max(1, std::atoi(argv[3]));

    auto started = Clock::now();
    auto scanned = kestrova::scanner::fs::scan_root_frac(folder, {});
    if (!scanned) {
        std::fprintf(stderr, "%s\n", scanned.error().text().c_str());
        return 1;
    }
    const double scan_s = seconds_since(started);
    NodeArena old_tree = std::move(scanned.value());
    old_tree.deduplicate_names();

    const auto bytes = kestrova::models::scan_store::serialize(old_tree, folder, 0);
    if (!bytes) return 1;
    started = Clock::now();
    auto loaded = kestrova::models::scan_store::deserialize(*bytes);
    const double load_s = seconds_since(started);
    if (!loaded) return 1;

    char scratch[] = "/tmp/kestrova-compare-bench-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) return 1;
    started = Clock::now();
    const auto recorded = kestrova::history::record(old_tree, folder, 1, kestrova::models::size_basis::SizeBasis::Apparent,
                                                    {}, scratch);
    const double record_s = seconds_since(started);
    const uint64_t history_bytes = recorded ? std::filesystem::file_size(recorded.value()) : 0;
    std::filesystem::remove_all(scratch);

    const NodeArena new_tree = changed_copy(loaded->arena);
    loaded.reset();

    const uint64_t trees = tree_bytes(old_tree) + tree_bytes(new_tree);
    const uint64_t before_kib = status_kib("VmRSS");
    reset_peak();
    std::vector<double> times;
    kestrova::compare::Comparison last;
    for (int r = 0; r < rounds; ++r) {
        started = Clock::now();
        kestrova::compare::Comparison c = kestrova::compare::compare(old_tree, new_tree, {.limit = 10});
        times.push_back(seconds_since(started));
        if (r + 1 == rounds) last = std::move(c);
    }
    const uint64_t peak_kib = status_kib("VmHWM");
    std::sort(times.begin(), times.end());
    const double compare_s = times[times.size() / 2];
    const uint64_t extra = peak_kib > before_kib ? (peak_kib - before_kib) * 1024 : 0;

    std::printf("entries       old %zu, new %zu\n", old_tree.size(), new_tree.size());
    std::printf("changes       %+lld bytes, %llu new (%llu bytes), %zu removed (%llu bytes), %zu grown listed\n",
                static_cast<long long>(last.total_delta()), static_cast<unsigned long long>(last.new_count),
                static_cast<unsigned long long>(last.new_bytes), last.removed.size(),
                static_cast<unsigned long long>(last.removed_bytes), last.grown.size());
    std::printf("scan_s        %.3f\n", scan_s);
    std::printf("load_s        %.3f\n", load_s);
    std::printf("record_s      %.3f\n", record_s);
    std::printf("history_bytes %llu\n", static_cast<unsigned long long>(history_bytes));
    std::printf("compare_s     %.3f (median of %d; min %.3f, max %.3f)\n", compare_s, rounds, times.front(),
                times.back());
    std::printf("trees_bytes   %llu\n", static_cast<unsigned long long>(trees));
    std::printf("rss_before    %llu\n", static_cast<unsigned long long>(before_kib * 1024));
    std::printf("peak          %llu\n", static_cast<unsigned long long>(peak_kib * 1024));
    const uint64_t own = last.old_id.capacity() * 4 + old_tree.size() / 8 + last.removed.capacity() * 4;
    std::printf("result_bytes  %llu (the match array, the matched bits, the removed ids: %.1f %%)\n",
                static_cast<unsigned long long>(own), 100.0 * static_cast<double>(own) / static_cast<double>(trees));
    std::printf("extra_bytes   %llu (%.1f %% of the two trees)\n", static_cast<unsigned long long>(extra),
                100.0 * static_cast<double>(extra) / static_cast<double>(trees));
    return 0;
}

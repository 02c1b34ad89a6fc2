// The cost of patching live changes into a tree: N new files in one folder of a small tree,
// applied in one batch. tree_patch::apply_changes (what live updates use) against the plain
// NodeArena::add_path loop, which looks each name up among all the folder's children and so
// grows with the square of N. Run with medians over repetitions, e.g.
//
//   build/bench/live_patch_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The add_path loop's time grows with the square of N; the batch's about linearly (its name
// tables outgrow the processor's caches, so items per second fall somewhat as N grows).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/live/tree_patch.h"
#include "core/models/node.h"

namespace {

using kestrova::live::tree_patch::FsChange;
using kestrova::models::node::FLAG_DIR;
using kestrova::models::node::Node;
using kestrova::models::node::NodeArena;

// "/bench" holding "/bench/in", both folders, nothing else.
NodeArena base_tree() {
    NodeArena t;
    Node root;
    root.name_id = t.append_name("bench");
    root.flags = FLAG_DIR;
    root.dirs = 2;
    t.push(root, "/bench");
    Node in;
    in.name_id = t.append_name("in");
    in.parent = 0;
    in.depth = 1;
    in.flags = FLAG_DIR;
    in.dirs = 1;
    t.link_child(0, t.push(in, "/bench/in"));
    return t;
}

std::vector<FsChange> new_files(int64_t n) {
    std::vector<FsChange> changes;
    changes.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        changes.push_back(FsChange{"/bench/in/f" + std::to_string(i), 1, false, false});
    }
    return changes;
}

void BM_ApplyChanges(benchmark::State& state) {
    const NodeArena base = base_tree();
    const std::vector<FsChange> changes = new_files(state.range(0));
    for (auto _ : state) {
        NodeArena t = base.clone();
        auto applied = kestrova::live::tree_patch::apply_changes(t, changes);
        benchmark::DoNotOptimize(applied.applied.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyChanges)->Arg(10'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_AddPathLoop(benchmark::State& state) {
    const NodeArena base = base_tree();
    const std::vector<FsChange> changes = new_files(state.range(0));
    for (auto _ : state) {
        NodeArena t = base.clone();
        for (const FsChange& c : changes) benchmark::DoNotOptimize(t.add_path(c.path, c.size, false));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddPathLoop)->Arg(10'000)->Arg(30'000)->Unit(benchmark::kMillisecond);

// "/bench" holding 1,000 folders of 1,000 one-byte files each: 1,001,001 nodes.
const NodeArena& large_tree() {
    static const NodeArena t = [] {
        constexpr int kFolders = 1000, kFiles = 1000;
        NodeArena a = NodeArena::with_capacity(1 + kFolders * (1 + kFiles));
        Node root;
        root.name_id = a.append_name("bench");
        root.flags = FLAG_DIR;
        root.dirs = 1 + kFolders;
        root.files = kFolders * kFiles;
        root.size = uint64_t{kFolders} * kFiles;
        a.push(root, "/bench");
        for (int d = 0; d < kFolders; ++d) {
            Node dir;
            const std::string name = "d" + std::to_string(d);
            dir.name_id = a.append_name(name);
            dir.parent = 0;
            dir.depth = 1;
            dir.flags = FLAG_DIR;
            dir.dirs = 1;
            dir.files = kFiles;
            dir.size = kFiles;
            const uint32_t id = a.push(dir, "/bench/" + name);
            a.link_child(0, id);
            for (int f = 0; f < kFiles; ++f) {
                Node file;
                file.name_id = a.append_name("f" + std::to_string(f));
                file.parent = id;
                file.depth = 2;
                file.size = 1;
                a.link_child(id, a.push(file, {}));
            }
        }
        return a;
    }();
    return t;
}

// One change reaching a 1,000,000-node tree, as the live engine applies it: the shown tree
// copied, the change patched into the copy. Arg: 0 a new file, 1 a removal, 2 a new size.
void BM_OneChangeToAMillionNodes(benchmark::State& state) {
    const NodeArena& base = large_tree();
    std::vector<FsChange> changes;
    switch (state.range(0)) {
        case 0: changes.push_back(FsChange{"/bench/d500/new", 10, false, false}); break;
        case 1: changes.push_back(FsChange{"/bench/d500/f5", 0, true, false}); break;
        default: changes.push_back(FsChange{"/bench/d500/f5", 4096, false, false}); break;
    }
    for (auto _ : state) {
        NodeArena t = base.clone();
        auto outcome = kestrova::live::tree_patch::apply_changes(t, changes);
        benchmark::DoNotOptimize(outcome.applied.data());
    }
    state.counters["nodes"] = static_cast<double>(base.size());
}
BENCHMARK(BM_OneChangeToAMillionNodes)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

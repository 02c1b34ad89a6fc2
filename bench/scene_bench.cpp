// The chart's cost on a large tree: laying out the sunburst scene of the root of a generated
// 1,000,000-file tree at ring depth 9, converting it to Qt paths, and painting it once into
// an image. Run with medians over repetitions, e.g.
//
//   build/bench/scene_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
//
// The tree is built in memory with the shape gen_tree gives on disk (folder levels filled
// by preferential attachment, mostly a few files per folder and a few huge folders, sizes
// log-normal with a Pareto tail), from a fixed seed, so runs are comparable.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/chart/chart_paint.h"
#include "app/ui/common/palette.h"
#include "core/models/node.h"
#include "core/sunburst/scene.h"

namespace {

using kestrova::models::node::FLAG_DIR;
using kestrova::models::node::NO_NODE;
using kestrova::models::node::Node;
using kestrova::models::node::NodeArena;
namespace scene = kestrova::sunburst::scene;
namespace chart = kestrova::app::ui::sunburst;

// The tree gets exactly this many files; the folders come on top, so the arena holds more nodes
// than this.
constexpr uint64_t FILES = 1'000'000;
constexpr size_t RING_DEPTH = 9;
constexpr int SIDE = 800;  // a large chart area of the main window

// The seed is the whole state: equal seeds give equal sequences, so adding, removing or reordering
// a draw changes the rest of the generated tree.
struct Rng {
    uint64_t state;
    uint64_t next() {  // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result lies in [0, 1): 0 can occur, 1 cannot.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // An empty range gives 0 and leaves the state where it was; otherwise the result is 0 to n -
    // 1.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // Box-Muller transform: two uniform draws make one value with mean 0 and deviation 1. The
    // lower limit on u keeps log() away from 0, where it would return minus infinity.
    double normal() {
        double u = unit();
        if (u < 1e-300) u = 1e-300;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * unit());
    }
};

// Draws one size: 4% of files are empty, 0.7% come from the Pareto tail, and the rest are
// log-normal with a median of e^8, about 2,981 bytes, capped at 1 GiB.
uint64_t file_size(Rng& r) {
    const double u = r.unit();
    if (u < 0.04) return 0;
    if (u < 0.047) {
        // The tail starts at about 1 MiB and is capped at 64 GiB. A draw of 0.5 gives 0.5^(-1/0.9)
        // = 2.16, so about 2.16 MiB. The 1e-12 avoids raising 0 to a negative power.
        const double s = 1048576.0 * std::pow(r.unit() + 1e-12, -1.0 / 0.9);
        return static_cast<uint64_t>(std::fmin(s, 64.0 * 1073741824.0));
    }
    return static_cast<uint64_t>(std::fmin(std::exp(8.0 + 2.0 * r.normal()), 1073741824.0));
}

const char* const kExtensions[] = {".txt", ".c",   ".h",   ".py",  ".js",     ".json",
                                   ".md",  ".o",   ".so",  ".png", ".jpg",    ".pdf",
                                   ".zip", ".mp4", ".iso", "",     ".html",   ".wav",
                                   ".mkv", ".rs",  ".go",  ".xml", ".sqlite", ".tmp"};

// Works on plain vectors first, choosing the folders and then how many files go into each, and
// fills the arena only afterwards. The counts add up to exactly the requested number of files.
NodeArena generate_tree(uint64_t files, uint64_t seed) {
    Rng g{seed};
    // Folder levels as gen_tree weighs them: most folders sit 5 to 10 levels down.
    static const double depth_weight[] = {0,     0.0004, 0.003, 0.012, 0.035, 0.075, 0.125,
                                          0.165, 0.18,   0.16,  0.12,  0.075, 0.05};
    // One huge folder per 250,000 files, rounded to nearest: 1,000,000 files give 4. Below 125,000
    // files it is 0, and the loop that divides by big_count does not run.
    const uint32_t big_count = static_cast<uint32_t>((files + 125000) / 250000);
    std::vector<uint64_t> big(big_count);
    uint64_t big_total = 0;
    for (uint64_t& n : big) {
        // Between 20,000 and 50,000 files, but at most a quarter of all files shared among the
        // huge folders. That cap keeps big_total below files, so the unsigned subtraction for rest
        // cannot wrap.
        n = std::min<uint64_t>(20000 + g.below(30001), files / (4 * big_count));
        big_total += n;
    }
    const uint64_t rest = files - big_total;
    const uint64_t wanted = rest / 8 + big_count + 16;

    // parent and depth run in parallel, indexed by folder number. Entry 0 is the root, and a
    // parent is a folder number here, not yet an arena id.
    std::vector<uint32_t> parent{NO_NODE};
    std::vector<uint8_t> depth{0};
    std::vector<uint32_t> slots;
    uint32_t level_begin = 0;
    for (size_t d = 1; d < std::size(depth_weight); ++d) {
        const uint32_t level_end = static_cast<uint32_t>(parent.size());
        // A level draws its parents from the level just above. Each of those folders starts with
        // one slot, so even one without children can be picked.
        slots.clear();
        for (uint32_t p = level_begin; p < level_end; ++p) slots.push_back(p);
        // At least one folder per level, or the next level would have no slots to draw from and
        // slots[0] would be out of range.
        const uint64_t n = std::max<uint64_t>(1, std::llround(depth_weight[d] * wanted));
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t p = slots[g.below(slots.size())];
            // The chosen parent gets another slot: after three picks it holds four and is four
            // times as likely to be drawn as a folder with none.
            slots.push_back(p);  // preferential attachment
            parent.push_back(p);
            depth.push_back(static_cast<uint8_t>(d));
        }
        level_begin = level_end;
    }
    const size_t folders = parent.size();

    std::vector<uint64_t> count(folders, 0);
    std::vector<double> weight(folders, 0);
    double weight_sum = 0;
    for (size_t id = 0; id < folders; ++id) {
        // About 21.5% of folders get no weight, 0.8% get a heavy tail from 100 up to 5,000, and
        // the rest a log-normal weight with median e^1.5, about 4.5. Weights are relative; the
        // next loop scales them to file counts.
        const double u = g.unit();
        double w = 0;
        if (u > 0.985 || u < 0.2) {
            w = 0;  // empty, or folders only
        } else if (u < 0.208) {
            w = std::fmin(100.0 * std::pow(g.unit() + 1e-9, -1.0), 5000.0);
        } else {
            w = std::fmin(std::exp(1.5 + g.normal()), 2000.0);
        }
        weight[id] = w;
        weight_sum += w;
    }
    uint64_t handed = 0;
    for (size_t id = 0; id < folders && handed < rest; ++id) {
        // Adding a draw from [0, 1) before truncating rounds up as often as the fraction says: a
        // share of 2.3 becomes 3 in 30% of cases and 2 otherwise. Plain truncation would lose
        // files in small folders.
        const uint64_t n = static_cast<uint64_t>(weight[id] * rest / weight_sum + g.unit());
        // Rounding up can overshoot, so the count is limited to what is left; this also keeps rest
        // - handed from wrapping.
        count[id] = std::min(n, rest - handed);
        handed += count[id];
    }
    // Files lost to rounding go to the last folder, so that the total is exactly rest before the
    // huge folders are added.
    count[folders - 1] += rest - handed;
    // The 1 + skips the root. Two huge counts may land on the same folder and then add up.
    for (uint32_t i = 0; i < big_count; ++i) count[1 + g.below(folders - 1)] += big[i];

    NodeArena a = NodeArena::with_capacity(folders + files);
    // Translates folder numbers to arena ids. Parents have lower numbers than their children, so
    // id_of and path_of are already filled for the parent when a child needs them.
    std::vector<uint32_t> id_of(folders);
    std::vector<std::string> path_of(folders);
    char name[64];
    for (size_t f = 0; f < folders; ++f) {
        Node n;
        n.flags = FLAG_DIR;
        // A folder counts itself, so after the summing pass one with two empty subfolders has dirs
        // = 3.
        n.dirs = 1;
        if (f == 0) {
            n.name_id = a.append_name("bench");
            path_of[0] = "/bench";
        } else {
            std::snprintf(name, sizeof name, "dir%zu", f);
            n.name_id = a.append_name(name);
            n.parent = id_of[parent[f]];
            n.depth = depth[f];
            path_of[f] = path_of[parent[f]] + "/" + name;
        }
        id_of[f] = a.push(n, path_of[f]);
        if (f != 0) a.link_child(n.parent, id_of[f]);
    }
    for (size_t f = 0; f < folders; ++f) {
        // A separate generator per folder: the sizes and extensions in folder f depend on the seed
        // and f, not on how many files the folders before it hold.
        Rng r{seed ^ (f * 0x9E3779B97F4A7C15ull)};
        for (uint64_t i = 0; i < count[f]; ++i) {
            Node n;
            n.size = file_size(r);
            // The running number alone makes the name unique within its folder, whatever extension
            // is drawn.
            std::snprintf(name, sizeof name, "f%llu%s", static_cast<unsigned long long>(i),
                          kExtensions[r.below(std::size(kExtensions))]);
            n.name_id = a.append_name(name);
            n.parent = id_of[f];
            n.depth = static_cast<uint16_t>(depth[f] + 1);
            a.link_child(n.parent, a.push(n, {}));
        }
    }
    // Children always come after their parents: one backward pass sums every subtree.
    for (size_t id = a.size(); id-- > 1;) {
        // By the time a node is reached, its children have already added themselves to it, so its
        // totals are final. The loop stops at id 1 because the root has no parent to add to.
        Node& n = a.nodes[id];
        Node& p = a.nodes[n.parent];
        p.size += n.size;
        if (n.is_dir()) {
            p.files += n.files;
            p.dirs += n.dirs;
        } else {
            p.files += 1;
        }
    }
    return a;
}

// Generated on the first call and kept until the program exits, so the benchmarks share one tree
// and repetitions don't pay for it again.
const NodeArena& tree() {
    static const NodeArena t = [] {
        NodeArena a = generate_tree(FILES, 1);
        std::fprintf(stderr, "tree: %zu nodes, %u files, %u folders, %llu bytes\n", a.size(),
                     a.nodes[0].files, a.nodes[0].dirs,
                     static_cast<unsigned long long>(a.nodes[0].size));
        return a;
    }();
    return t;
}

scene::SunburstScene build(bool by_size) {
    return scene::build_scene({0, 0, SIDE, SIDE}, &tree(), nullptr, std::nullopt, RING_DEPTH,
                              by_size, false);
}

void BM_BuildScene(benchmark::State& state) {
    // The argument selects the by_size flag: the registration runs 1 first, then 0.
    const bool by_size = state.range(0) != 0;
    size_t segments = 0;
    for (auto _ : state) {
        // The scene dies at the end of the loop body, so the time includes freeing it.
        scene::SunburstScene s = build(by_size);
        segments = s.segments.size();
        benchmark::DoNotOptimize(s);
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_BuildScene)->ArgName("by_size")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ToQtPaths(benchmark::State& state) {
    // Built before the loop, so that the layout stays out of the measured conversion.
    const scene::SunburstScene s = build(true);
    for (auto _ : state) {
        auto painted = chart::make_painted_scene(s);
        benchmark::DoNotOptimize(painted);
    }
}
BENCHMARK(BM_ToQtPaths)->Unit(benchmark::kMillisecond);

void BM_PaintScene(benchmark::State& state) {
    const auto painted = chart::make_painted_scene(build(true));
    const QColor background = kestrova::app::ui::theme_palette(false).chart_bg;
    QImage image(SIDE, SIDE, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        // The image is reused and starts with undefined pixels, so each frame must cover the
        // previous one before the chart is blended over it.
        p.fillRect(image.rect(), background);
        chart::paint_chart(p, *painted, std::nullopt, background, 1.0, true);
        p.end();
        benchmark::ClobberMemory();
    }
    state.counters["segments"] = static_cast<double>(painted->segments.size());
    // Saves the last painted frame for a look at it, after the loop and so outside the measured
    // time.
    if (const char* out = std::getenv("SCENE_BENCH_PNG")) image.save(QString::fromLocal8Bit(out));
}
BENCHMARK(BM_PaintScene)->Unit(benchmark::kMillisecond);

// The chart as the window paints it at rest: the scene, then the names on rings 1 and 2
// (placed and elided on every frame, as the canvas does).
void BM_PaintSceneWithNames(benchmark::State& state) {
    const auto painted = chart::make_painted_scene(build(true));
    const QColor background = kestrova::app::ui::theme_palette(false).chart_bg;
    QImage image(SIDE, SIDE, QImage::Format_ARGB32_Premultiplied);
    QFont font;
    font.setPixelSize(11);
    const auto name = [&](size_t i) {
        const uint32_t node = painted->scene.segments[i].node;
        // A segment can stand for no node; NO_NODE must not reach name_of, so it gets an empty
        // name.
        if (node == NO_NODE) return QString();
        return QString::fromStdString(std::string(tree().name_of(node)));
    };
    size_t labels = 0;
    for (auto _ : state) {
        QPainter p(&image);
        p.fillRect(image.rect(), background);
        chart::paint_chart(p, *painted, std::nullopt, background, 1.0, true);
        // Placement stays inside the loop, so the measured frame pays for finding the positions as
        // well as for drawing the names.
        const auto placed = chart::place_segment_labels(painted->scene, name, font, 2, 3, 4);
        chart::paint_segment_labels(p, placed, font);
        labels = placed.size();
        p.end();
        benchmark::ClobberMemory();
    }
    state.counters["names"] = static_cast<double>(labels);
}
BENCHMARK(BM_PaintSceneWithNames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QGuiApplication is constructed, so this must come first. A value
    // already in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    // Takes the benchmark flags it knows out of argv; whatever remains is a mistyped or foreign
    // argument and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Generates the tree now; otherwise the first benchmark to ask for it would have the
    // generation in its time.
    tree();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "core/sunburst/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/scanner/tree.h"
#include "core/utils/color.h"
#include "support/arena_builder.h"

namespace kestrova::sunburst::scene {
namespace {

using models::node::NodeArena;
using testing::ArenaBuilder;
using utils::color::oklch_to_rgb_u32;

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2 * PI;

// Centred on the origin so that points on the axes sit at exact radii. Side 400 gives an
// outer radius of 134 and a hole of 32.16.
constexpr Bounds BOUNDS{-200, -200, 400, 400};

SunburstScene scene_of(const NodeArena& arena, size_t max_depth, bool by_size = false,
                       bool light = false) {
    return build_scene(BOUNDS, &arena, nullptr, std::nullopt, max_depth, by_size, light);
}

std::optional<SegmentHit> hit_at(const SunburstScene& s, float angle, float radius) {
    return hit_test_scene(s, s.center_x + radius * std::cos(angle - PI / 2),
                          s.center_y + radius * std::sin(angle - PI / 2));
}

const Segment* find_node(const SunburstScene& s, uint32_t node) {
    for (const Segment& seg : s.segments) {
        if (seg.node == node) return &seg;
    }
    return nullptr;
}

// The ring count the scene was laid out with, from the width of its first ring.
int ring_count(const SunburstScene& s) {
    const Segment& first = s.segments.at(0);
    return static_cast<int>(
        std::lround((s.outer_radius - s.hole_radius) / (first.outer_radius - first.inner_radius)));
}

int deepest(const SunburstScene& s) {
    int d = 0;
    for (const Segment& seg : s.segments) d = std::max(d, static_cast<int>(seg.depth));
    return d;
}

// By age, a segment takes its entry's band colour (a folder's: its newest entry's), over the
// size colouring; the Other bucket keeps its own.
TEST(SunburstScene, ByAgeColoursEachSegmentByItsEntrysTime) {
    constexpr int64_t kNow = 1767268800;
    constexpr uint32_t kDay = 86400;
    ArenaBuilder b("/r");
    const uint32_t recent = b.add(0, "recent", 40 * MiB, false, static_cast<uint32_t>(kNow - 2 * kDay));
    const uint32_t dir = b.add(0, "dir", 0, true);
    const uint32_t old = b.add(dir, "old", 30 * MiB, false, static_cast<uint32_t>(kNow - 2000 * kDay));
    const uint32_t unknown = b.add(0, "unknown", 20 * MiB, false, 0);
    for (const bool by_size : {false, true}) {
        const SunburstScene s =
            build_scene(BOUNDS, &b.arena, nullptr, std::nullopt, 3, by_size, false, true, kNow);
        const struct {
            uint32_t node;
            utils::color::AgeBand band;
        } cases[] = {{recent, utils::color::AgeBand::Month},
                     {dir, utils::color::AgeBand::Older},
                     {old, utils::color::AgeBand::Older},
                     {unknown, utils::color::AgeBand::Unknown}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.node);
            const Segment* seg = find_node(s, c.node);
            ASSERT_NE(seg, nullptr);
            EXPECT_EQ(seg->fill, utils::color::color_for_age(c.band));
            EXPECT_EQ(seg->hover_fill, utils::color::color_hover_age(c.band));
        }
    }
    // Not by age: the kind colours, as before.
    const SunburstScene by_kind = scene_of(b.arena, 3);
    const Segment* seg = find_node(by_kind, recent);
    ASSERT_NE(seg, nullptr);
    EXPECT_NE(seg->fill, utils::color::color_for_age(utils::color::AgeBand::Month));
}

TEST(SunburstScene, LayoutFollowsTheCanvas) {
    ArenaBuilder b("/r");
    b.add(0, "a", GiB);
    const SunburstScene s =
        build_scene({10, 20, 600, 400}, &b.arena, nullptr, std::nullopt, 6, false, false);
    EXPECT_FLOAT_EQ(s.center_x, 310);
    EXPECT_FLOAT_EQ(s.center_y, 220);
    EXPECT_FLOAT_EQ(s.origin_x, 10);
    EXPECT_FLOAT_EQ(s.origin_y, 20);
    EXPECT_FLOAT_EQ(s.outer_radius, 170);  // 400 * 0.5 * 0.88 - 6
    EXPECT_FLOAT_EQ(s.hole_radius, 170 * 0.24f);
}

TEST(SunburstScene, RingCountFollowsTheShownTreeUpToTheLimit) {
    // root: folder a (with a file), folder chain b/c/d/e (with a file), file f.
    ArenaBuilder b("/r");
    const uint32_t a = b.add(0, "a", 0, true);
    b.add(a, "a1", 4 * GiB);
    uint32_t chain = b.add(0, "b", 0, true);
    for (const char* n : {"c", "d", "e"}) chain = b.add(chain, n, 0, true);
    b.add(chain, "deep", 2 * GiB);
    b.add(0, "f", 3 * GiB);

    ArenaBuilder files("/files");
    files.add(0, "x", 2 * GiB);
    files.add(0, "y", GiB);

    struct Case {
        const char* name;
        const NodeArena* arena;
        size_t max_depth;
        int rings;
        int deepest;
    };
    const Case cases[] = {
        {"depth 1 draws one ring", &b.arena, 1, 1, 1},
        {"depth 2 never descends", &b.arena, 2, 2, 2},
        {"limit cuts the chain", &b.arena, 4, 4, 4},
        {"chain of five plus an empty outer ring", &b.arena, 9, 6, 5},
        {"only files: two rings, the outer empty", &files.arena, 6, 2, 1},
        {"only files at depth 1", &files.arena, 1, 1, 1},
        {"depth 0 counts as one", &files.arena, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SunburstScene s = scene_of(*c.arena, c.max_depth);
        ASSERT_FALSE(s.segments.empty());
        EXPECT_EQ(ring_count(s), c.rings);
        EXPECT_EQ(deepest(s), c.deepest);
        for (const Segment& seg : s.segments) {
            const float width = (s.outer_radius - s.hole_radius) / static_cast<float>(c.rings);
            EXPECT_NEAR(seg.inner_radius, s.hole_radius + (seg.depth - 1) * width, 1e-3);
            EXPECT_NEAR(seg.outer_radius, seg.inner_radius + width, 1e-3);
        }
    }
}

TEST(SunburstScene, FilesOnlyRootLeavesTheOuterRingEmpty) {
    ArenaBuilder b("/files");
    const uint32_t x = b.add(0, "x", 3 * GiB);
    b.add(0, "y", GiB);
    const SunburstScene s = scene_of(b.arena, 6);
    const Segment* sx = find_node(s, x);
    ASSERT_NE(sx, nullptr);
    const float mid = (sx->start_angle + sx->end_angle) / 2;
    const float half = (s.outer_radius - s.hole_radius) / 2;
    EXPECT_EQ(hit_at(s, mid, s.hole_radius + half * 0.5f)->node, x);
    EXPECT_FALSE(hit_at(s, mid, s.hole_radius + half * 1.5f).has_value());
}

TEST(SunburstScene, ChildrenShareTheirParentsSweepLessGaps) {
    // Sizes chosen so that every child is shown and wide enough to draw.
    ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    b.add(d, "d1", 4 * GiB);
    b.add(d, "d2", 2 * GiB);
    b.add(d, "d3", GiB);
    b.add(0, "f", 5 * GiB);
    b.add(0, "g", 3 * GiB);
    const SunburstScene s = scene_of(b.arena, 6);

    // Ring 1 covers the whole turn; ring 2 covers d's span. Each drawn arc is its share of
    // the span less 0.006 on either side, and neighbours leave a 0.012 gap between them.
    struct Ring {
        uint16_t depth;
        float start;
        float span;
        uint64_t parent_size;
    };
    const Segment* sd = find_node(s, d);
    ASSERT_NE(sd, nullptr);
    const Ring rings[] = {
        {1, 0, TWO_PI, 15 * GiB},
        {2, sd->start_angle - 0.006f, sd->end_angle - sd->start_angle + 0.012f, 7 * GiB},
    };
    for (const Ring& r : rings) {
        SCOPED_TRACE(r.depth);
        float a = r.start;
        float sum = 0;
        int count = 0;
        for (const Segment& seg : s.segments) {
            if (seg.depth != r.depth) continue;
            const float share = r.span * static_cast<float>(seg.size) / r.parent_size;
            EXPECT_NEAR(seg.start_angle, a + 0.006f, 1e-5);
            EXPECT_NEAR(seg.end_angle, a + share - 0.006f, 1e-5);
            a += share;
            sum += seg.end_angle - seg.start_angle;
            ++count;
        }
        EXPECT_EQ(count, 3);
        EXPECT_NEAR(sum, r.span - 3 * 0.012f, 1e-5);
    }
    // Largest first, depth-first: d (7), its children, then f (5) and g (3).
    ASSERT_EQ(s.segments.size(), 6u);
    EXPECT_EQ(s.segments[0].node, d);
    EXPECT_EQ(s.segments[1].depth, 2);
    EXPECT_EQ(s.segments[4].size, 5 * GiB);
    EXPECT_FLOAT_EQ(s.segments[0].fraction, 7.0f / 15);
    EXPECT_FLOAT_EQ(s.segments[1].fraction, 4.0f / 15);
}

TEST(SunburstScene, ParentSweepCountsItsOwnSizeNotItsChildren) {
    // A folder whose size exceeds its children's sum (here set by hand) leaves room after them.
    ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    b.add(d, "d1", 3 * GiB);
    b.arena.nodes[d].size += GiB;
    b.arena.nodes[0].size += GiB;
    const SunburstScene s = scene_of(b.arena, 3);
    ASSERT_EQ(s.segments.size(), 2u);
    EXPECT_NEAR(s.segments[1].end_angle, TWO_PI * 0.75f - 0.006f, 1e-5);
}

// A huge file beside a folder whose children are narrow on ring 2. The folder keeps at least
// one percent of the root, or it would be folded into Other.
struct SmallArcs {
    ArenaBuilder b{"/r"};
    uint32_t dir = 0;
    std::vector<uint32_t> kids;  // largest first

    explicit SmallArcs(std::vector<uint64_t> sizes_gib, uint64_t huge_gib = 2800) {
        b.add(0, "huge", huge_gib * GiB);
        dir = b.add(0, "d", 0, true);
        // Linked at the head, so add the smallest first to get a list running largest first.
        for (size_t i = sizes_gib.size(); i-- > 0;) {
            kids.insert(kids.begin(), b.add(dir, "k" + std::to_string(i), sizes_gib[i] * GiB));
        }
    }
};

TEST(SunburstScene, WhenEveryArcIsTooSmallTheThreeLargestAreWidened) {
    SmallArcs t({10, 9, 8, 7, 6, 5, 4, 3});
    const SunburstScene s = scene_of(t.b.arena, 2);
    const Segment* sd = find_node(s, t.dir);
    ASSERT_NE(sd, nullptr);
    const float outer = s.outer_radius;
    const float dir_span = sd->end_angle - sd->start_angle + 0.012f;
    ASSERT_LT(outer * dir_span * 10 / 52, 6.0f) << "the largest child must be under 6 px";

    std::vector<const Segment*> ring2;
    for (const Segment& seg : s.segments) {
        if (seg.depth == 2) ring2.push_back(&seg);
    }
    ASSERT_EQ(ring2.size(), 3u);
    float a = sd->start_angle - 0.006f;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ring2[i]->node, t.kids[i]);
        // Exactly 6 px of outer arc each, laid end to end from the folder's start.
        const float width = 6.0f / outer;
        EXPECT_NEAR(ring2[i]->start_angle, a + 0.006f, 1e-5);
        EXPECT_NEAR(ring2[i]->end_angle, a + width - 0.006f, 1e-5);
        a += width;
    }
    // The rest leave empty space: just past the third, on ring 2, nothing is hit.
    const float r2 = (ring2[0]->inner_radius + outer) / 2;
    EXPECT_FALSE(hit_at(s, a + 0.0005f, r2).has_value());
    EXPECT_EQ(hit_at(s, ring2[2]->start_angle + 0.001f, r2)->node, t.kids[2]);
}

TEST(SunburstScene, WhenOneArcIsWideEnoughSmallOnesAreSkipped) {
    SmallArcs t({50, 1});
    const SunburstScene s = scene_of(t.b.arena, 2);
    const Segment* sd = find_node(s, t.dir);
    ASSERT_NE(sd, nullptr);
    ASSERT_NE(find_node(s, t.kids[0]), nullptr);
    EXPECT_EQ(find_node(s, t.kids[1]), nullptr);
    // The wide child is not widened: exactly its share of the folder.
    const float dir_span = sd->end_angle - sd->start_angle + 0.012f;
    const Segment* k0 = find_node(s, t.kids[0]);
    EXPECT_NEAR(k0->end_angle - k0->start_angle + 0.012f, dir_span * 50 / 51, 1e-5);
}

TEST(SunburstScene, SkippedChildrenStillTakeTheirSpace) {
    // 30 equal files: 24 shown, each too narrow, and an Other of six that is wide enough.
    // The three kept files are widened and push what follows; the 21 skipped still take
    // their share, so Other starts after all of them and runs past the full turn, where
    // its drawn outline stops.
    SmallArcs t(std::vector<uint64_t>(30, 1), 270);
    const SunburstScene s = scene_of(t.b.arena, 2);
    const Segment* sd = find_node(s, t.dir);
    ASSERT_NE(sd, nullptr);
    const float start = sd->start_angle - 0.006f;
    const float span = sd->end_angle - sd->start_angle + 0.012f;
    ASSERT_LT(s.outer_radius * span / 30, 6.0f);
    ASSERT_GE(s.outer_radius * span / 5, 6.0f);

    std::vector<const Segment*> ring2;
    for (const Segment& seg : s.segments) {
        if (seg.depth == 2) ring2.push_back(&seg);
    }
    ASSERT_EQ(ring2.size(), 4u);
    const Segment& other = *ring2.back();
    EXPECT_EQ(other.other_parent, t.dir);
    const float kept = 6.0f / s.outer_radius;
    const float other_start = start + 3 * kept + span * 21 / 30;
    EXPECT_NEAR(other.start_angle, other_start + 0.006f, 1e-5);
    EXPECT_NEAR(other.end_angle, other_start + span * 6 / 30 - 0.006f, 1e-5);
    ASSERT_GT(other.end_angle, TWO_PI);
    // The outer arc of the drawn outline ends at twelve o'clock.
    const geometry::Point turn = other.fill_path.points[other.fill_path.points.size() / 2 - 1];
    EXPECT_NEAR(turn.x, s.center_x, 1e-3);
    EXPECT_NEAR(turn.y, s.center_y - s.outer_radius, 1e-3);
}

TEST(SunburstScene, NarrowSegmentsHaveNoGaps) {
    // On a large canvas 6 px of arc is under 0.012 rad, so the widened children of a folder
    // of 20 small files are drawn edge to edge.
    SmallArcs t(std::vector<uint64_t>(20, 1), 1900);
    const SunburstScene s =
        build_scene({0, 0, 2000, 2000}, &t.b.arena, nullptr, std::nullopt, 2, false, false);
    const float width = 6.0f / s.outer_radius;
    ASSERT_LT(width, 0.012f);
    std::vector<const Segment*> ring2;
    for (const Segment& seg : s.segments) {
        if (seg.depth == 2) ring2.push_back(&seg);
    }
    ASSERT_EQ(ring2.size(), 3u);
    for (size_t i = 0; i < ring2.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(ring2[i]->end_angle - ring2[i]->start_angle, width, 1e-6);
        if (i > 0) {
            EXPECT_NEAR(ring2[i]->start_angle, ring2[i - 1]->end_angle, 1e-6);
        }
    }
    const Segment* sd = find_node(s, t.dir);
    ASSERT_NE(sd, nullptr);
    EXPECT_NEAR(ring2[0]->start_angle, sd->start_angle - 0.006f, 1e-6);
}

TEST(SunburstScene, SweepCutsWhatIsDrawnButNotTheExtents) {
    // Two equal files: the first spans twelve to six o'clock, the second six to twelve.
    ArenaBuilder b("/r");
    b.add(0, "a", GiB);
    b.add(0, "b", GiB);
    SceneParams p;
    p.total = 2 * GiB;
    p.max_depth = 1;
    p.hole_radius = 50;
    p.ring_width = 50;
    p.sweep = 0.25f;  // up to three o'clock
    std::vector<Segment> out;
    collect_segments(b.arena, 0, 1, p, out, 0, TWO_PI);
    ASSERT_EQ(out.size(), 2u);
    // Hit tests keep the full extents.
    EXPECT_NEAR(out[0].end_angle, PI - 0.006f, 1e-5);
    EXPECT_NEAR(out[1].start_angle, PI + 0.006f, 1e-5);
    // The first is drawn to three o'clock: its outer arc ends at (100, 0).
    const geometry::Path& cut = out[0].fill_path;
    const geometry::Point turn = cut.points[cut.points.size() / 2 - 1];
    EXPECT_NEAR(turn.x, 100, 1e-3);
    EXPECT_NEAR(turn.y, 0, 1e-3);
    // The second starts past the limit and is drawn with no angle at all.
    for (const geometry::Point& pt : out[1].fill_path.points) {
        EXPECT_NEAR(std::atan2(pt.y, pt.x) + PI / 2, PI + 0.006f, 1e-4);
    }
    // Ring 0 and rings past the limit add nothing.
    std::vector<Segment> none;
    collect_segments(b.arena, 0, 0, p, none, 0, TWO_PI);
    collect_segments(b.arena, 0, 2, p, none, 0, TWO_PI);
    EXPECT_TRUE(none.empty());
}

TEST(SunburstScene, OtherBucketIsDrawnButNotEntered) {
    // 30 files of 1 GiB in d: 24 shown, 6 folded into Other.
    ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    for (int i = 0; i < 30; ++i) b.add(d, "f" + std::to_string(i) + ".mp4", GiB);

    struct Case {
        bool light;
        bool by_size;
        uint32_t fill;
        uint32_t hover;
    };
    const Case cases[] = {
        {false, false, 0x1D2733, 0x2A3646},
        {false, true, 0x1D2733, 0x2A3646},
        {true, false, 0xC0B8AF, 0xAAA098},
        {true, true, 0xC0B8AF, 0xAAA098},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.light) + " " + std::to_string(c.by_size));
        const SunburstScene s = scene_of(b.arena, 4, c.by_size, c.light);
        ASSERT_EQ(s.segments.size(), 26u);  // d, 24 files, Other
        const Segment& other = s.segments.back();
        EXPECT_EQ(other.node, NO_NODE);
        EXPECT_EQ(other.other_parent, d);
        EXPECT_TRUE(other.is_dir);
        EXPECT_EQ(other.depth, 2);
        EXPECT_EQ(other.size, 6 * GiB);
        EXPECT_FLOAT_EQ(other.fraction, 0.2f);
        EXPECT_EQ(other.fill, c.fill);
        EXPECT_EQ(other.hover_fill, c.hover);
        EXPECT_EQ(other.color, c.fill);
        // Ends the folder's span.
        EXPECT_NEAR(other.end_angle, TWO_PI - 0.006f, 1e-4);

        const std::optional<SegmentHit> hit = hit_at(s, (other.start_angle + other.end_angle) / 2,
                                                     (other.inner_radius + other.outer_radius) / 2);
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(*hit, (SegmentHit{6 * GiB, NO_NODE, d, 0.2f, 2, true}));
    }
}

// The layout straight from the shown-children lists of scanner::tree, as the rules read: what
// build_scene lays out must be exactly this, however it finds the shown children.
struct Laid {
    uint32_t node;
    uint32_t other_parent;
    uint64_t size;
    uint16_t depth;
    float start;
    float end;
    friend bool operator==(const Laid&, const Laid&) = default;
};

void reference_layout(const NodeArena& a, uint32_t node, size_t depth, size_t rings, float hole,
                      float width, uint64_t total, float start, float end, std::vector<Laid>& out) {
    if (depth > rings || a.nodes[node].size == 0) return;
    const std::vector<scanner::tree::FilteredChild> children =
        scanner::tree::filtered_children(a, node);
    const float outer = hole + static_cast<float>(depth) * width;
    const float span = end - start;
    const uint64_t parent = a.nodes[node].size;
    auto share = [&](uint64_t size) {
        return static_cast<float>(double(span) * double(size) / double(parent));
    };
    std::vector<size_t> order;
    size_t wide = 0;
    for (size_t k = 0; k < children.size(); ++k) {
        if (children[k].is_other) continue;
        order.push_back(k);
        if (outer * share(children[k].size) >= 6) ++wide;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return children[x].size > children[y].size; });
    if (wide != 0 || order.size() > 3) order.resize(wide != 0 ? 0 : 3);
    float at = start;
    for (size_t k = 0; k < children.size(); ++k) {
        const scanner::tree::FilteredChild& c = children[k];
        float j = share(c.size);
        if (outer * j < 6) {
            if (std::find(order.begin(), order.end(), k) == order.end()) {
                at += j;
                continue;
            }
            j = std::max(j, 6 / outer);
        }
        float s = at + 0.006f, e = at + j - 0.006f;
        if (e <= s) s = at, e = at + j;
        out.push_back({c.node.value_or(NO_NODE), c.is_other ? node : NO_NODE, c.size,
                       static_cast<uint16_t>(depth), s, e});
        if (depth < rings && c.node) {
            reference_layout(a, *c.node, depth + 1, rings, hole, width, total, at, at + j, out);
        }
        at += j;
    }
}

TEST(SunburstScene, LayoutMatchesTheShownChildrenOfTreeViews) {
    // Random trees with many equal sizes, empty entries, folders of many small files and
    // folders with more than 24 large children: the shown sets and orders that matter.
    std::mt19937_64 rng(7);
    const uint64_t sizes[] = {0,        MiB,      MiB,       3 * MiB, 64 * MiB,
                              70 * MiB, 70 * MiB, 200 * MiB, GiB,     5 * GiB};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ArenaBuilder b("/r");
        std::vector<uint32_t> folders{0};
        const int entries = 20 + static_cast<int>(rng() % 400);
        for (int i = 0; i < entries; ++i) {
            const uint32_t parent = folders[rng() % folders.size()];
            const std::string name = "n" + std::to_string(i);
            if (rng() % 4 == 0) {
                folders.push_back(b.add(parent, name, 0, true));
            } else {
                b.add(parent, name, sizes[rng() % std::size(sizes)]);
            }
        }
        for (const size_t max_depth : {2, 4, 9}) {
            SCOPED_TRACE(max_depth);
            const SunburstScene s = scene_of(b.arena, max_depth);
            if (s.segments.empty()) continue;
            const size_t rings = std::max<uint32_t>(
                1, scanner::tree::walk_depth(b.arena, 0, 1, static_cast<uint32_t>(max_depth)));
            EXPECT_EQ(ring_count(s), static_cast<int>(rings));
            std::vector<Laid> want;
            reference_layout(b.arena, 0, 1, rings, s.hole_radius,
                             (s.outer_radius - s.hole_radius) / static_cast<float>(rings),
                             b.arena.nodes[0].size, 0, TWO_PI, want);
            std::vector<Laid> got;
            for (const Segment& seg : s.segments) {
                got.push_back({seg.node, seg.other_parent, seg.size, seg.depth, seg.start_angle,
                               seg.end_angle});
            }
            if (want.empty()) continue;  // the fallback ring
            EXPECT_EQ(got, want);
        }
    }
}

TEST(SunburstScene, HitsAtEverySegmentCentre) {
    ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    const uint32_t e = b.add(d, "e", 0, true);
    b.add(e, "e1", 2 * GiB);
    b.add(e, "e2", GiB);
    b.add(d, "d1", 3 * GiB);
    b.add(0, "f", 4 * GiB);
    const SunburstScene s = scene_of(b.arena, 6);
    ASSERT_EQ(s.segments.size(), 6u);
    for (const Segment& seg : s.segments) {
        SCOPED_TRACE(seg.node);
        const std::optional<SegmentHit> hit = hit_at(s, (seg.start_angle + seg.end_angle) / 2,
                                                     (seg.inner_radius + seg.outer_radius) / 2);
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(*hit, (SegmentHit{seg.size, seg.node, NO_NODE, seg.fraction, seg.depth,
                                    seg.node == d || seg.node == e}));
    }
}

TEST(SunburstScene, MissesInGapsHoleAndOutside) {
    // x covers twelve to nine o'clock on ring 1 and its child the same on ring 2; y covers
    // nine to twelve on ring 1, leaving ring 2 empty there.
    ArenaBuilder b("/r");
    const uint32_t x = b.add(0, "x", 0, true);
    const uint32_t x1 = b.add(x, "x1", 3 * GiB);
    const uint32_t y = b.add(0, "y", GiB);
    const SunburstScene s = scene_of(b.arena, 2);
    ASSERT_EQ(ring_count(s), 2);
    const Segment* sx1 = find_node(s, x1);
    ASSERT_NE(sx1, nullptr);
    ASSERT_EQ(sx1->outer_radius, s.outer_radius);
    const float g = (s.hole_radius + find_node(s, x)->outer_radius) / 2;  // mid ring 1
    const float r2 = (sx1->inner_radius + sx1->outer_radius) / 2;         // mid ring 2

    struct Case {
        const char* name;
        float x;
        float y;
        std::optional<uint32_t> node;
    };
    auto px = [](float angle, float r) { return r * std::cos(angle - PI / 2); };
    auto py = [](float angle, float r) { return r * std::sin(angle - PI / 2); };
    const Case cases[] = {
        // Points on the axes sit at exact radii: the radial bounds are inclusive.
        {"at the hole radius", s.hole_radius, 0, x},
        {"just inside the hole", s.hole_radius - 0.01f, 0, std::nullopt},
        {"centre", 0, 0, std::nullopt},
        {"at the outer radius", s.outer_radius, 0, x1},
        {"just outside the chart", s.outer_radius + 0.01f, 0, std::nullopt},
        {"far outside", 1000, 1000, std::nullopt},
        {"gap at nine o'clock", -g, 0, std::nullopt},
        {"gap just after twelve", 0.001f, -g, std::nullopt},
        {"x just after its gap", px(0.007f, g), py(0.007f, g), x},
        {"y at half past ten", px(1.75f * PI, g), py(1.75f * PI, g), y},
        {"x1 at six", 0, r2, x1},
        {"empty ring 2 beyond y", px(1.75f * PI, r2), py(1.75f * PI, r2), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SegmentHit> hit = hit_test_scene(s, c.x, c.y);
        ASSERT_EQ(hit.has_value(), c.node.has_value());
        if (hit) {
            EXPECT_EQ(hit->node, *c.node);
        }
    }
    EXPECT_FALSE(hit_test_scene(SunburstScene{}, 0, 0).has_value());
}

TEST(SunburstScene, RingEdgesMeetExactlyForEveryCanvasSize) {
    // A chain of folders fills every ring over the whole turn. For many canvas sides the
    // outer radius of a ring computed as inner + width lands an ulp off the chart's outer
    // radius or off the next ring's inner radius; a point exactly on the edge must still hit.
    ArenaBuilder b("/r");
    uint32_t chain = 0;
    for (int d = 1; d <= 9; ++d) chain = b.add(chain, "d" + std::to_string(d), 0, true);
    b.add(chain, "file", GiB);
    for (size_t rings = 1; rings <= 9; ++rings) {
        for (int side = 18; side <= 1600; ++side) {
            // Centred on the origin so that a point on the +x axis sits at an exact radius.
            const float half = static_cast<float>(side) / 2;
            const SunburstScene s = build_scene({-half, -half, 2 * half, 2 * half}, &b.arena,
                                                nullptr, std::nullopt, rings, false, false);
            ASSERT_EQ(s.segments.size(), rings);
            for (size_t i = 0; i < rings; ++i) {
                const Segment& seg = s.segments[i];
                const float next_inner =
                    i + 1 < rings ? s.segments[i + 1].inner_radius : s.outer_radius;
                if (seg.outer_radius != next_inner || !hit_test_scene(s, seg.outer_radius, 0) ||
                    !hit_test_scene(s, seg.inner_radius, 0)) {
                    ADD_FAILURE() << "side " << side << ", " << rings << " rings, ring "
                                  << seg.depth << ": [" << seg.inner_radius << ", "
                                  << seg.outer_radius << "], next edge " << next_inner;
                    return;
                }
            }
        }
    }
}

TEST(SunburstScene, FallbackRingAndEmptyScenes) {
    // A root with bytes but nothing drawable below (its child is empty).
    ArenaBuilder b("/r");
    b.add(0, "empty", 0);
    b.arena.nodes[0].size = GiB;
    const SunburstScene s = scene_of(b.arena, 6);
    ASSERT_EQ(s.segments.size(), 1u);
    const Segment& f = s.segments[0];
    EXPECT_EQ(f.node, 0u);
    EXPECT_EQ(f.other_parent, NO_NODE);
    EXPECT_TRUE(f.is_dir);
    EXPECT_EQ(f.depth, 1);
    EXPECT_EQ(f.size, GiB);
    EXPECT_FLOAT_EQ(f.fraction, 1);
    EXPECT_FLOAT_EQ(f.start_angle, 0);
    EXPECT_FLOAT_EQ(f.end_angle, TWO_PI);
    EXPECT_FLOAT_EQ(f.inner_radius, s.hole_radius);
    EXPECT_FLOAT_EQ(f.outer_radius, s.outer_radius);  // one ring
    EXPECT_EQ(f.fill, oklch_to_rgb_u32(0.76f, 0.17f, 0));
    EXPECT_EQ(f.hover_fill, oklch_to_rgb_u32(0.82f, 0.19f, 0));
    EXPECT_EQ(f.color, f.fill);
    EXPECT_FALSE(f.fill_path.empty());
    EXPECT_FLOAT_EQ(f.outline_path.stroke_width, 1);
    for (const float angle : {0.0f, 1.0f, 3.0f, 6.0f}) {
        SCOPED_TRACE(angle);
        EXPECT_EQ(hit_at(s, angle, (s.hole_radius + s.outer_radius) / 2)->node, 0u);
    }

    // A tree of 0 bytes: no segment, but the chart's frame, for its "0 B" in the centre.
    ArenaBuilder zero("/z");
    zero.add(0, "nothing", 0);
    const SunburstScene zero_scene = scene_of(zero.arena, 6);
    EXPECT_TRUE(zero_scene.segments.empty());
    EXPECT_EQ(zero_scene.center_x, s.center_x);
    EXPECT_EQ(zero_scene.hole_radius, s.hole_radius);
    EXPECT_EQ(zero_scene.outer_radius, s.outer_radius);
    EXPECT_FALSE(hit_at(zero_scene, 1.0f, (s.hole_radius + s.outer_radius) / 2));

    const NodeArena none;
    const SunburstScene empties[] = {
        build_scene(BOUNDS, nullptr, nullptr, std::nullopt, 6, false, false),
        build_scene(BOUNDS, &b.arena, &none, std::nullopt, 6, false, false),
    };
    for (const SunburstScene& e : empties) {
        EXPECT_TRUE(e.segments.empty());
        EXPECT_EQ(e.center_x, 0);
        EXPECT_EQ(e.center_y, 0);
        EXPECT_EQ(e.origin_x, 0);
        EXPECT_EQ(e.origin_y, 0);
        EXPECT_EQ(e.hole_radius, 0);
        EXPECT_EQ(e.outer_radius, 0);
    }
}

TEST(SunburstScene, RootPathAndOverrideArenaPickTheChartRoot) {
    ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    const uint32_t d1 = b.add(d, "d1", 2 * GiB);
    const uint32_t f = b.add(0, "f", 5 * GiB);
    ArenaBuilder other("/o");
    const uint32_t o1 = other.add(0, "o1", GiB);

    struct Case {
        const char* name;
        const NodeArena* override_arena;
        std::optional<std::string_view> path;
        uint32_t first;
    };
    const Case cases[] = {
        {"no path: arena root", nullptr, std::nullopt, f},
        {"path of d", nullptr, "/r/d", d1},
        {"path with a trailing separator", nullptr, "/r/d/", d1},
        {"unknown path falls back to the root", nullptr, "/elsewhere", f},
        {"override wins over arena and path", &other.arena, "/r/d", o1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SunburstScene s =
            build_scene(BOUNDS, &b.arena, c.override_arena, c.path, 6, false, false);
        ASSERT_FALSE(s.segments.empty());
        EXPECT_EQ(s.segments[0].node, c.first);
        EXPECT_EQ(s.segments[0].depth, 1);
        EXPECT_FLOAT_EQ(s.segments[0].fraction, c.first == f ? 5.0f / 7 : 1.0f);
    }
}

TEST(SunburstScene, ColoursBySizeAndByKind) {
    // A single child covers the whole root; a folder with two children has shares 3/4, 1/4.
    ArenaBuilder b("/r");
    const uint32_t d = b.add(0, "d", 0, true);
    const uint32_t big = b.add(d, "clip.mp4", 3 * GiB);
    const uint32_t small = b.add(d, "notes", GiB);
    const SunburstScene by_size = scene_of(b.arena, 3, true, false);
    const SunburstScene by_size_light = scene_of(b.arena, 3, true, true);
    const SunburstScene by_kind = scene_of(b.arena, 3, false, false);

    auto size_fill = [](float fraction) {
        const float v = std::pow(fraction, 0.35f);
        return oklch_to_rgb_u32(std::clamp(0.62f + 0.12f * v, 0.55f, 0.8f),
                                std::clamp(0.12f + 0.09f * v, 0.08f, 0.22f), 255 - 235 * v);
    };
    auto size_hover = [](float fraction) {
        const float v = std::pow(fraction, 0.35f);
        return oklch_to_rgb_u32(std::clamp(0.76f + 0.10f * v, 0.65f, 0.9f),
                                std::clamp(0.14f + 0.09f * v, 0.09f, 0.23f), 255 - 235 * v);
    };
    struct Case {
        uint32_t node;
        float fraction;
        uint32_t kind_fill;
        uint32_t kind_hover;
    };
    using utils::color::color_for_kind;
    using utils::color::color_hover_kind;
    const Case cases[] = {
        // The whole root: v = 1, hue 20.
        {d, 1.0f, color_for_kind("d", 0, 0), color_hover_kind("d", 0, 0)},
        {big, 0.75f, color_for_kind("clip.mp4", 0, 1), color_hover_kind("clip.mp4", 0, 1)},
        {small, 0.25f, color_for_kind("notes", 1, 1), color_hover_kind("notes", 1, 1)},
    };
    EXPECT_EQ(size_fill(1.0f), oklch_to_rgb_u32(0.74f, 0.21f, 20));
    EXPECT_EQ(size_hover(1.0f), oklch_to_rgb_u32(0.86f, 0.23f, 20));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const Segment* s = find_node(by_size, c.node);
        const Segment* sl = find_node(by_size_light, c.node);
        const Segment* k = find_node(by_kind, c.node);
        ASSERT_TRUE(s && sl && k);
        EXPECT_EQ(s->fill, size_fill(c.fraction));
        EXPECT_EQ(s->hover_fill, size_hover(c.fraction));
        EXPECT_EQ(s->color, s->fill);
        EXPECT_EQ(sl->fill, s->fill);  // the theme changes only the Other bucket
        EXPECT_EQ(k->fill, c.kind_fill);
        EXPECT_EQ(k->hover_fill, c.kind_hover);
        EXPECT_EQ(k->color, k->fill);
    }
    // The two modes really differ, and sizes differ in hue.
    EXPECT_NE(find_node(by_size, big)->fill, find_node(by_kind, big)->fill);
    EXPECT_NE(find_node(by_size, big)->fill, find_node(by_size, small)->fill);
}

}  // namespace
}  // namespace kestrova::sunburst::scene

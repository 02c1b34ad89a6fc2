#include "core/sunburst/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/scanner/tree.h"
#include "core/utils/color.h"

namespace kestrova::sunburst::scene {

using models::node::NodeArena;

namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

// The Other bucket is drawn muted so that it does not compete with real entries.
constexpr uint32_t OTHER_FILL_DARK = 0x1D2733;
constexpr uint32_t OTHER_HOVER_DARK = 0x2A3646;
constexpr uint32_t OTHER_FILL_LIGHT = 0xC0B8AF;
constexpr uint32_t OTHER_HOVER_LIGHT = 0xAAA098;

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

struct Colors {
    uint32_t fill;
    uint32_t hover;
};

// Larger shares are warmer, lighter and more saturated: the hue runs from 255 degrees for
// the smallest down to 20 for the whole root.
Colors size_colors(float fraction) {
    const float v = std::pow(std::min(fraction, 1.0f), 0.35f);
    const float hue = 255.0f - 235.0f * v;
    return {utils::color::oklch_to_rgb_u32(clampf(0.62f + 0.12f * v, 0.55f, 0.8f),
                                           clampf(0.12f + 0.09f * v, 0.08f, 0.22f), hue),
            utils::color::oklch_to_rgb_u32(clampf(0.76f + 0.10f * v, 0.65f, 0.9f),
                                           clampf(0.14f + 0.09f * v, 0.09f, 0.23f), hue)};
}

#if defined(__x86_64__) || defined(__i386__)
// Code that ran before on this thread can leave the upper halves of the AVX registers in use
// (Qt's start-up does: measured). Until something clears them, the SSE instructions of this
// baseline x86 build pay for them: laying out a large scene took four times as long. One
// vzeroupper on entry clears them and changes no result.
__attribute__((target("avx"))) void clear_upper_avx() { __builtin_ia32_vzeroupper(); }
void settle_vector_unit() {
    if (__builtin_cpu_supports("avx")) clear_upper_avx();
}
#else
void settle_vector_unit() {}
#endif

// One entry of a node's shown-children list, as scanner::tree::filtered_children gives it
// (same entries, same order), without copying names: only drawn segments coloured by kind
// need one, and they read it from the arena.
struct ShownChild {
    uint32_t node = NO_NODE;  // NO_NODE for the Other entry
    uint64_t size = 0;
    bool is_other() const { return node == NO_NODE; }
};

// A candidate child: its size and its position among the node's children with bytes.
struct Candidate {
    uint64_t size;
    uint32_t pos;
    uint32_t node;
};

// Largest first; equal sizes in child-list order. Positions are unique, so any sort by this
// order gives what a stable sort by size alone gives.
bool before(const Candidate& a, const Candidate& b) {
    return a.size != b.size ? a.size > b.size : a.pos < b.pos;
}

// Reused between calls so that laying out a scene allocates for its segments only.
struct Scratch {
    std::vector<Candidate> large;  // children of at least the threshold, in list order
    std::vector<Candidate> top;    // the largest children so far, as a heap (worst in front)
};

// filtered_children of node into out, computed in one pass without sorting every child: the
// shown ones are the children of at least the threshold (at most 24 of them), or failing
// any, the 24 largest; only those few are ever sorted.
void shown_children(const NodeArena& arena, uint32_t node, std::vector<ShownChild>& out,
                    Scratch& scratch) {
    out.clear();
    const uint64_t node_size = arena.nodes[node].size;
    if (node_size == 0) return;
    const uint64_t threshold = scanner::tree::size_threshold(node_size);
    constexpr size_t limit = scanner::tree::SHOWN_CHILDREN_LIMIT;

    std::vector<Candidate>& large = scratch.large;
    std::vector<Candidate>& top = scratch.top;
    large.clear();
    top.clear();
    unsigned __int128 total = 0;  // of every candidate, exactly
    uint32_t pos = 0;
    for (uint32_t c : arena.children(node)) {
        const uint64_t size = arena.nodes[c].size;
        if (size == 0) continue;
        total += size;
        const Candidate cand{size, pos++, c};
        if (size >= threshold) {
            large.push_back(cand);
        } else if (!large.empty()) {
            continue;  // the largest few are only needed while nothing is large
        } else if (top.size() < limit) {
            top.push_back(cand);
            std::push_heap(top.begin(), top.end(), before);
        } else if (before(cand, top.front())) {
            std::pop_heap(top.begin(), top.end(), before);
            top.back() = cand;
            std::push_heap(top.begin(), top.end(), before);
        }
    }
    if (pos == 0) return;
    std::vector<Candidate>& chosen = large.empty() ? top : large;
    const size_t keep = std::min(chosen.size(), limit);
    std::partial_sort(chosen.begin(), chosen.begin() + static_cast<ptrdiff_t>(keep), chosen.end(),
                      before);

    unsigned __int128 shown = 0;
    for (size_t i = 0; i < keep; ++i) {
        out.push_back({chosen[i].node, chosen[i].size});
        shown += chosen[i].size;
    }
    // The folded bytes, saturated as filtered_children sums them.
    const unsigned __int128 folded = total - shown;
    if (folded > 0) {
        out.push_back({NO_NODE, folded > std::numeric_limits<uint64_t>::max()
                                    ? std::numeric_limits<uint64_t>::max()
                                    : static_cast<uint64_t>(folded)});
    }
}

Colors segment_colors(const NodeArena& arena, const ShownChild& child, size_t index, size_t depth,
                      float fraction, const SceneParams& p) {
    if (child.is_other()) {
        return p.light ? Colors{OTHER_FILL_LIGHT, OTHER_HOVER_LIGHT}
                       : Colors{OTHER_FILL_DARK, OTHER_HOVER_DARK};
    }
    if (p.color_by_age) {
        // A folder's time is its newest entry's: it is as young as anything in it.
        const utils::color::AgeBand band = utils::color::age_band(arena.nodes[child.node].mtime, p.now);
        return {utils::color::color_for_age(band), utils::color::color_hover_age(band)};
    }
    if (p.color_by_size) return size_colors(fraction);
    const std::string_view name = arena.name_of(child.node);
    return {utils::color::color_for_kind(name, index, depth - 1),
            utils::color::color_hover_kind(name, index, depth - 1)};
}

// The angle a child takes of its parent's span, in proportion to its size.
float share(float span, uint64_t size, uint64_t parent_size) {
    return static_cast<float>(static_cast<double>(span) * static_cast<double>(size) /
                              static_cast<double>(parent_size));
}

// Radius of the edge between ring k and ring k + 1 (k = 0: the hole). Inner and outer radii
// both come from here, so that neighbouring rings share their edge bit for bit and the last
// ring ends exactly at the chart's outer radius; inner + width would miss both by an ulp for
// some canvas sizes, leaving points on an edge outside every ring.
float ring_edge(const SceneParams& p, size_t k) {
    if (k >= p.max_depth && p.outer_radius > 0) return p.outer_radius;
    return p.hole_radius + static_cast<float>(k) * p.ring_width;
}

// scanner::tree::walk_depth over the same shown children. The result can never exceed
// max(depth + 1, max_depth), so the walk stops as soon as a branch reaches that.
uint32_t ring_walk(const NodeArena& arena, uint32_t node, uint32_t depth, uint32_t max_depth,
                   Scratch& scratch) {
    std::vector<ShownChild> children;
    shown_children(arena, node, children, scratch);
    uint32_t result = depth;
    for (const ShownChild& c : children) {
        if (c.is_other()) continue;
        uint32_t d = depth + 1;
        if (d < max_depth) d = ring_walk(arena, c.node, depth + 1, max_depth, scratch);
        result = std::max(result, d);
        if (result >= max_depth) break;
    }
    return result;
}

void collect(const NodeArena& arena, uint32_t node, size_t depth, const SceneParams& params,
             std::vector<Segment>& out, float start, float end, Scratch& scratch) {
    if (depth == 0 || depth > params.max_depth) return;  // rings count from 1
    const uint64_t parent_size = arena.nodes[node].size;
    if (parent_size == 0) return;
    std::vector<ShownChild> children;
    shown_children(arena, node, children, scratch);
    if (children.empty()) return;

    const float inner = ring_edge(params, depth - 1);
    const float outer = ring_edge(params, depth);
    const float span = end - start;

    // When no child is wide enough to see, keep the largest few so the ring is not blank.
    // The shown list runs largest first with the Other entry last, so those are its first
    // entries.
    size_t wide = 0;
    size_t candidates = 0;
    for (const ShownChild& c : children) {
        if (c.size == 0 || c.is_other()) continue;
        ++candidates;
        if (outer * share(span, c.size, parent_size) >= MIN_ARC_PX) ++wide;
    }
    const size_t kept = wide == 0 ? std::min(candidates, KEPT_WHEN_ALL_SMALL) : 0;

    const float limit = params.sweep * TWO_PI;
    float a = start;
    for (size_t k = 0; k < children.size(); ++k) {
        const ShownChild& child = children[k];
        if (child.size == 0) continue;
        float j = share(span, child.size, parent_size);
        if (outer * j < MIN_ARC_PX) {
            if (k >= kept || child.is_other()) {
                a += j;  // too small to see: its space stays empty
                continue;
            }
            j = std::max(j, MIN_ARC_PX / outer);
        }

        float s = a + SEGMENT_GAP;
        float e = a + j - SEGMENT_GAP;
        if (e <= s) {  // too narrow for gaps: drawn edge to edge
            s = a;
            e = a + j;
        }
        const float drawn_end = limit <= s ? s : std::min(e, limit);

        Segment seg;
        seg.fill_path = geometry::ring_segment_path(params.center_x, params.center_y, inner, outer,
                                                    s, drawn_end);
        // The outline is the same ring segment, stroked.
        seg.outline_path = seg.fill_path;
        seg.outline_path.stroke_width = 1.0f;
        seg.size = child.size;
        seg.fraction =
            static_cast<float>(static_cast<double>(child.size) / static_cast<double>(params.total));
        const Colors colors = segment_colors(arena, child, k, depth, seg.fraction, params);
        seg.fill = colors.fill;
        seg.hover_fill = colors.hover;
        seg.color = colors.fill;
        if (child.is_other()) {
            seg.other_parent = node;
            seg.is_dir = true;
        } else {
            seg.node = child.node;
            seg.is_dir = arena.nodes[child.node].is_dir();
        }
        seg.depth = static_cast<uint16_t>(depth);
        seg.start_angle = s;
        seg.end_angle = e;
        seg.inner_radius = inner;
        seg.outer_radius = outer;
        out.push_back(std::move(seg));

        if (depth < params.max_depth && !child.is_other()) {
            // The child's whole ungapped span, widened or not.
            collect(arena, child.node, depth + 1, params, out, a, a + j, scratch);
        }
        a += j;
    }
}

}  // namespace

void collect_segments(const NodeArena& arena, uint32_t node, size_t depth,
                      const SceneParams& params, std::vector<Segment>& out, float start,
                      float end) {
    Scratch scratch;
    collect(arena, node, depth, params, out, start, end, scratch);
}

SunburstScene build_scene(Bounds bounds, const NodeArena* arena, const NodeArena* override_arena,
                          std::optional<std::string_view> root_path, size_t max_depth,
                          bool color_by_size, bool light, bool color_by_age, int64_t now) {
    settle_vector_unit();
    const NodeArena* tree = nullptr;
    uint32_t root = 0;
    if (override_arena) {
        if (override_arena->empty()) return {};
        tree = override_arena;
        root = override_arena->root;
    } else if (arena && !arena->empty()) {
        tree = arena;
        root = arena->root;
        if (root_path) {
            if (const std::optional<uint32_t> found = arena->find(*root_path)) root = *found;
        }
    }
    if (!tree) return {};
    const uint64_t root_size = tree->nodes[root].size;

    Scratch scratch;
    size_t rings = 1;
    if (max_depth > 1 && root_size > 0) {
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(max_depth, UINT32_MAX));
        rings = std::max<size_t>(1, ring_walk(*tree, root, 1, limit, scratch));
    }

    SunburstScene scene;
    scene.center_x = bounds.x + bounds.w / 2.0f;
    scene.center_y = bounds.y + bounds.h / 2.0f;
    scene.origin_x = bounds.x;
    scene.origin_y = bounds.y;
    const float side = std::min(bounds.w, bounds.h);
    scene.outer_radius = side * 0.5f * CHART_SCALE - CHART_MARGIN;
    scene.hole_radius = scene.outer_radius * HOLE_SCALE;
    const float ring_width = (scene.outer_radius - scene.hole_radius) / static_cast<float>(rings);

    SceneParams params;
    params.total = root_size;
    params.max_depth = rings;
    params.center_x = scene.center_x;
    params.center_y = scene.center_y;
    params.hole_radius = scene.hole_radius;
    params.ring_width = ring_width;
    params.outer_radius = scene.outer_radius;
    params.sweep = 1.0f;
    params.color_by_size = color_by_size;
    params.color_by_age = color_by_age;
    params.now = now;
    params.light = light;
    // A tree of 0 bytes has nothing to divide into rings: the chart shows its frame and its
    // "0 B" in the centre, with no segment.
    if (root_size == 0) return scene;
    collect(*tree, root, 1, params, scene.segments, 0.0f, TWO_PI, scratch);

    if (scene.segments.empty()) {
        // Nothing drawable below the root: show it as one full ring.
        Segment seg;
        const float outer = ring_edge(params, 1);
        seg.fill_path = geometry::ring_segment_path(scene.center_x, scene.center_y,
                                                    scene.hole_radius, outer, 0.0f, TWO_PI);
        seg.outline_path = geometry::ring_segment_stroke_path(
            scene.center_x, scene.center_y, scene.hole_radius, outer, 0.0f, TWO_PI, 1.0f);
        seg.fill = utils::color::oklch_to_rgb_u32(0.76f, 0.17f, 0.0f);
        seg.hover_fill = utils::color::oklch_to_rgb_u32(0.82f, 0.19f, 0.0f);
        seg.color = seg.fill;
        seg.size = root_size;
        seg.node = root;
        seg.fraction = 1.0f;
        seg.depth = 1;
        seg.is_dir = true;
        seg.start_angle = 0.0f;
        seg.end_angle = TWO_PI;
        seg.inner_radius = scene.hole_radius;
        seg.outer_radius = outer;
        scene.segments.push_back(std::move(seg));
    }
    return scene;
}

std::optional<SegmentHit> hit_test_scene(const SunburstScene& scene, float x, float y) {
    if (scene.segments.empty()) return std::nullopt;
    const float dx = x - scene.center_x;
    const float dy = y - scene.center_y;
    const float r = std::sqrt(dx * dx + dy * dy);
    if (r < scene.hole_radius || r > scene.outer_radius) return std::nullopt;
    float theta = std::atan2(dy, dx) + std::numbers::pi_v<float> / 2.0f;
    if (theta < 0.0f) theta += TWO_PI;
    for (const Segment& s : scene.segments) {
        if (s.start_angle <= theta && theta <= s.end_angle && s.inner_radius <= r &&
            r <= s.outer_radius) {
            return SegmentHit{s.size, s.node, s.other_parent, s.fraction, s.depth, s.is_dir};
        }
    }
    return std::nullopt;
}

}  // namespace kestrova::sunburst::scene

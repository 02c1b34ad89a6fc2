#include "core/sunburst/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/scanner/tree.h"
#include "core/utils/color.h"

namespace kestrova::sunburst::scene {

using models::node::NodeArena;
using scanner::tree::FilteredChild;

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

Colors segment_colors(const FilteredChild& child, size_t index, size_t depth, float fraction,
                      const SceneParams& p) {
    if (child.is_other) {
        return p.light ? Colors{OTHER_FILL_LIGHT, OTHER_HOVER_LIGHT}
                       : Colors{OTHER_FILL_DARK, OTHER_HOVER_DARK};
    }
    if (p.color_by_size) return size_colors(fraction);
    return {utils::color::color_for_kind(child.name, index, depth - 1),
            utils::color::color_hover_kind(child.name, index, depth - 1)};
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

}  // namespace

void collect_segments(const NodeArena& arena, uint32_t node, size_t depth,
                      const SceneParams& params, std::vector<Segment>& out, float start,
                      float end) {
    if (depth == 0 || depth > params.max_depth) return;  // rings count from 1
    const uint64_t parent_size = arena.nodes[node].size;
    if (parent_size == 0) return;
    const std::vector<FilteredChild> children = scanner::tree::filtered_children(arena, node);
    if (children.empty()) return;

    const float inner = ring_edge(params, depth - 1);
    const float outer = ring_edge(params, depth);
    const float span = end - start;

    // When no child is wide enough to see, keep the largest few so the ring is not blank.
    std::vector<bool> kept(children.size(), false);
    std::vector<size_t> candidates;
    size_t wide = 0;
    for (size_t k = 0; k < children.size(); ++k) {
        const FilteredChild& c = children[k];
        if (c.size == 0 || c.is_other) continue;
        candidates.push_back(k);
        if (outer * share(span, c.size, parent_size) >= MIN_ARC_PX) ++wide;
    }
    if (wide == 0) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](size_t a, size_t b) { return children[a].size > children[b].size; });
        for (size_t i = 0; i < candidates.size() && i < KEPT_WHEN_ALL_SMALL; ++i) {
            kept[candidates[i]] = true;
        }
    }

    const float limit = params.sweep * TWO_PI;
    float a = start;
    for (size_t k = 0; k < children.size(); ++k) {
        const FilteredChild& child = children[k];
        if (child.size == 0) continue;
        float j = share(span, child.size, parent_size);
        if (outer * j < MIN_ARC_PX) {
            if (!kept[k]) {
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
        seg.outline_path = geometry::ring_segment_stroke_path(params.center_x, params.center_y,
                                                              inner, outer, s, drawn_end, 1.0f);
        seg.size = child.size;
        seg.fraction =
            static_cast<float>(static_cast<double>(child.size) / static_cast<double>(params.total));
        const Colors colors = segment_colors(child, k, depth, seg.fraction, params);
        seg.fill = colors.fill;
        seg.hover_fill = colors.hover;
        seg.color = colors.fill;
        if (child.is_other) {
            seg.other_parent = node;
            seg.is_dir = true;
        } else if (child.node) {
            seg.node = *child.node;
            seg.is_dir = arena.nodes[*child.node].is_dir();
        }
        seg.depth = static_cast<uint16_t>(depth);
        seg.start_angle = s;
        seg.end_angle = e;
        seg.inner_radius = inner;
        seg.outer_radius = outer;
        out.push_back(std::move(seg));

        if (depth < params.max_depth && child.node && !child.is_other) {
            // The child's whole ungapped span, widened or not.
            collect_segments(arena, *child.node, depth + 1, params, out, a, a + j);
        }
        a += j;
    }
}

SunburstScene build_scene(Bounds bounds, const NodeArena* arena, const NodeArena* override_arena,
                          std::optional<std::string_view> root_path, size_t max_depth,
                          bool color_by_size, bool light) {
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
    if (root_size == 0) return {};

    size_t rings = 1;
    if (max_depth > 1) {
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(max_depth, UINT32_MAX));
        rings = std::max<size_t>(1, scanner::tree::walk_depth(*tree, root, 1, limit));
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
    params.light = light;
    collect_segments(*tree, root, 1, params, scene.segments, 0.0f, TWO_PI);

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

// The sunburst chart of one folder as ready-made segments: built once per change of its
// inputs, then painted by replaying the paths and hit-tested by inverting the same layout.
// Pure computation over a NodeArena and the shown-children lists of scanner::tree; it keeps
// no view state and reads no settings of its own: ring depth, colour mode and theme come in
// as arguments.
//
// Angles are radians, 0 at twelve o'clock, growing clockwise on screen (y grows downward):
// a point at angle t and radius r is (cx + r cos(t - pi/2), cy + r sin(t - pi/2)). Lengths
// are logical pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/models/node.h"
#include "core/sunburst/geometry.h"

namespace kestrova::sunburst::scene {

// Radius of the chart relative to half the canvas side, less a margin for the outline. The
// rest of the side holds the hovered item's two lines under the chart.
inline constexpr float CHART_SCALE = 0.88f;
inline constexpr float CHART_MARGIN = 6.0f;
// Radius of the centre disc relative to the chart radius.
inline constexpr float HOLE_SCALE = 0.24f;
// Arcs shorter than this (on the outer edge of their ring) are not drawn.
inline constexpr float MIN_ARC_PX = 6.0f;
// When every child of a folder is under MIN_ARC_PX, this many of the largest are still
// drawn, widened to MIN_ARC_PX, so that a folder of many small files does not look empty.
inline constexpr size_t KEPT_WHEN_ALL_SMALL = 3;
// Angular gap taken off each side of a segment.
inline constexpr float SEGMENT_GAP = 0.006f;

inline constexpr uint32_t NO_NODE = models::node::NO_NODE;

// Canvas rectangle in window coordinates.
struct Bounds {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

struct Segment {
    geometry::Path fill_path;         // closed ring-segment outline, filled
    geometry::Path outline_path;      // the same outline, stroked 1 px wide
    uint32_t fill = 0;                // 0xRRGGBB
    uint32_t hover_fill = 0;          // 0xRRGGBB, while the pointer is over the segment
    uint64_t size = 0;                // bytes of the child shown
    uint32_t node = NO_NODE;          // NO_NODE for the Other bucket
    uint32_t other_parent = NO_NODE;  // Other bucket: the node whose small children it holds
    float fraction = 0;               // size / size of the chart root
    uint16_t depth = 0;               // ring, 1 for the root's children
    bool is_dir = false;              // can be entered: folders and the Other bucket
    float start_angle = 0;            // extent after the gaps, as hit tests use it
    float end_angle = 0;
    float inner_radius = 0;
    float outer_radius = 0;
    uint32_t color = 0;  // the fill, 0xRRGGBB
};

// Immutable once built; the canvas shares it read-only between painting and the mouse.
// An empty scene has no segments and every number 0.
struct SunburstScene {
    std::vector<Segment> segments;  // depth-first pre-order
    float center_x = 0;
    float center_y = 0;
    float origin_x = 0;  // top-left corner of the bounds it was laid out for
    float origin_y = 0;
    float hole_radius = 0;   // centre disc = inner radius of ring 1
    float outer_radius = 0;  // outer radius of the last ring

    bool empty() const { return segments.empty(); }
};

// What the layout recursion needs, fixed for one scene.
struct SceneParams {
    uint64_t total = 0;    // size of the chart root
    size_t max_depth = 0;  // ring count
    float center_x = 0;
    float center_y = 0;
    float hole_radius = 0;
    float ring_width = 0;
    // Outer radius of the last ring (max_depth), so that it ends exactly where the scene
    // says the chart ends; 0 takes hole_radius + max_depth * ring_width.
    float outer_radius = 0;
    float sweep = 1.0f;  // fraction of a full turn up to which segments are drawn
    bool color_by_size = false;
    bool color_by_age = false;  // wins over color_by_size
    int64_t now = 0;            // seconds since 1970 that ages are counted to
    bool light = false;         // light theme
};

struct SegmentHit {
    uint64_t size = 0;
    uint32_t node = NO_NODE;
    uint32_t other_parent = NO_NODE;
    float fraction = 0;
    uint16_t depth = 0;
    bool is_dir = false;
    friend bool operator==(const SegmentHit&, const SegmentHit&) = default;
};

// Lays out the chart in bounds. The override arena (the contents of an opened Other bucket)
// wins over the main one and is drawn from its root; otherwise the chart root is the folder
// at root_path in the main arena, or its root when there is no path or it is not found.
// No arena or a root of size 0 gives the empty scene; a root with nothing drawable gives one
// full ring. max_depth is the ring setting; the ring count follows the shown tree below it.
// A canvas side of about 17 px or less gives negative radii: callers skip painting those.
SunburstScene build_scene(Bounds bounds, const models::node::NodeArena* arena,
                          const models::node::NodeArena* override_arena,
                          std::optional<std::string_view> root_path, size_t max_depth,
                          bool color_by_size, bool light, bool color_by_age = false, int64_t now = 0);

// Appends the segments of node's shown children, and recursively theirs, laid out over the
// angular range [start, end] of ring depth.
void collect_segments(const models::node::NodeArena& arena, uint32_t node, size_t depth,
                      const SceneParams& params, std::vector<Segment>& out, float start, float end);

// The first segment whose ring and (gapped) angles hold the point, bounds inclusive; none in
// the centre disc, outside the chart, in a gap or over empty space.
std::optional<SegmentHit> hit_test_scene(const SunburstScene& scene, float x, float y);

}  // namespace kestrova::sunburst::scene

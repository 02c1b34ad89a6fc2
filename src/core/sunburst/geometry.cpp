/*
 * Turns circles and ring segments into closed runs of points. PathBuilder keeps the points of all
 * sub-paths in one array, and each sub-path stores where its run starts and how long it is. The
 * fill functions append to a builder owned by the caller, while the path functions run one of them
 * on a fresh builder and finish it. Filled and stroked variants share the same points and differ
 * only in stroke width.
 */
#include "core/sunburst/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrova::sunburst::geometry {

void PathBuilder::move_to(float x, float y) {
    // The start index is the point count before the push, so the sub-path must be recorded before
    // its first point.
    path_.subpaths.push_back({static_cast<uint32_t>(path_.points.size()), 1, false});
    path_.points.push_back({x, y});
    open_ = true;
}

void PathBuilder::line_to(float x, float y) {
    // After close the next line starts a new sub-path at its own target; nothing joins it to the
    // closed one.
    if (!open_) {
        move_to(x, y);
        return;
    }
    path_.points.push_back({x, y});
    path_.subpaths.back().count += 1;
}

void PathBuilder::close() {
    if (!open_) return;
    path_.subpaths.back().closed = true;
    open_ = false;
}

Path PathBuilder::finish(float stroke_width) {
    Path out = std::move(path_);
    out.stroke_width = stroke_width;
    // A moved-from path has no guaranteed contents, so it is replaced to let the builder record
    // again from empty.
    path_ = Path{};
    open_ = false;
    return out;
}

void fill_circle(PathBuilder& b, float cx, float cy, float r) {
    // Compared before the cast so that a negative or NaN radius falls back to the floor.
    const float q = r * 0.25f;
    // A radius of 50 gives 12.5 and takes the floor of 24; a radius of 120 gives 30 steps.
    const int n = q > 24.0f ? static_cast<int>(std::ceil(q)) : 24;
    const float turn = 2.0f * std::numbers::pi_v<float>;
    for (int i = 0; i <= n; ++i) {
        const float a = turn * static_cast<float>(i) / static_cast<float>(n);
        const float x = cx + r * std::cos(a);
        const float y = cy + r * std::sin(a);
        if (i == 0) {
            b.move_to(x, y);
        } else {
            b.line_to(x, y);
        }
    }
    b.close();
}

void fill_ring_segment(PathBuilder& b, float cx, float cy, float inner_r, float outer_r,
                       float start, float end) {
    const float quarter = std::numbers::pi_v<float> / 2.0f;
    // Cosine and sine measure from the +x axis, so a quarter turn is taken off: angle 0 becomes
    // -pi/2 and lands at cy - outer_r, the top of the screen.
    const float s = start - quarter;
    const float e = end - quarter;
    // Compared before the cast so that a NaN arc falls back to the floor of 6.
    const float arc = outer_r * std::fabs(e - s) / 10.0f;
    // An outer radius of 200 over a quarter turn gives about 31.4, hence 32 steps.
    const int n = arc > 6.0f ? static_cast<int>(std::ceil(arc)) : 6;
    const float span = e - s;
    const float fn = static_cast<float>(n);
    for (int i = 0; i <= n; ++i) {
        const float a = s + span * static_cast<float>(i) / fn;
        const float x = cx + outer_r * std::cos(a);
        const float y = cy + outer_r * std::sin(a);
        if (i == 0) {
            b.move_to(x, y);
        } else {
            b.line_to(x, y);
        }
    }
    // The inner arc runs from e back to s. Its first line forms the straight side at the end angle
    // and close adds the one at the start; running it forwards would make the outline cross
    // itself.
    for (int i = 0; i <= n; ++i) {
        const float a = e - span * static_cast<float>(i) / fn;
        b.line_to(cx + inner_r * std::cos(a), cy + inner_r * std::sin(a));
    }
    b.close();
}

Path circle_path(float cx, float cy, float r) {
    PathBuilder b;
    fill_circle(b, cx, cy, r);
    return b.finish();
}

Path circle_stroke_path(float cx, float cy, float r, float stroke_width) {
    PathBuilder b;
    fill_circle(b, cx, cy, r);
    return b.finish(stroke_width);
}

Path ring_segment_path(float cx, float cy, float inner_r, float outer_r, float start, float end) {
    PathBuilder b;
    fill_ring_segment(b, cx, cy, inner_r, outer_r, start, end);
    return b.finish();
}

Path ring_segment_stroke_path(float cx, float cy, float inner_r, float outer_r, float start,
                              float end, float stroke_width) {
    PathBuilder b;
    fill_ring_segment(b, cx, cy, inner_r, outer_r, start, end);
    return b.finish(stroke_width);
}

}  // namespace kestrova::sunburst::geometry

// Chart geometry: circles and ring segments as closed polylines, tessellated once so that
// painting only replays them. Angles of ring segments are radians from twelve o'clock,
// growing clockwise on screen (y grows downward). Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrova::sunburst::geometry {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A run of points of a path: the first begins it, the others are joined by lines.
struct SubPath {
    uint32_t first = 0;  // index into Path::points
    uint32_t count = 0;
    bool closed = false;
    friend bool operator==(const SubPath&, const SubPath&) = default;
};

// A vector path the painter converts once into its own path type. stroke_width 0 means the
// outline is filled; a positive width means it is stroked with a pen of that width.
struct Path {
    std::vector<Point> points;
    std::vector<SubPath> subpaths;
    float stroke_width = 0;

    bool empty() const { return points.empty(); }
};

// Records sub-paths into a Path. line_to without an open sub-path begins one.
class PathBuilder {
  public:
    void move_to(float x, float y);
    void line_to(float x, float y);
    void close();
    // Hands over what was recorded; the builder is left empty.
    Path finish(float stroke_width = 0);

  private:
    Path path_;
    bool open_ = false;
};

// Closed circle outline: max(ceil(r / 4), 24) steps, starting on the +x axis.
void fill_circle(PathBuilder& b, float cx, float cy, float r);

// Closed ring-segment outline: the outer arc from start to end, then the inner arc back,
// with max(ceil(outer_r * |end - start| / 10), 6) steps on each arc (about one per 10 px).
// A full turn is drawn the same way, as one outline whose seam does not show.
void fill_ring_segment(PathBuilder& b, float cx, float cy, float inner_r, float outer_r,
                       float start, float end);

Path circle_path(float cx, float cy, float r);
Path circle_stroke_path(float cx, float cy, float r, float stroke_width);
Path ring_segment_path(float cx, float cy, float inner_r, float outer_r, float start, float end);
Path ring_segment_stroke_path(float cx, float cy, float inner_r, float outer_r, float start,
                              float end, float stroke_width);

}  // namespace kestrova::sunburst::geometry

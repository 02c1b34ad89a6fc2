/*
 * Checks the point lists that the sunburst outlines are made of: full circles, ring segments, and
 * several shapes gathered in one PathBuilder. Arcs are approximated by straight steps whose number
 * grows with size down to a fixed minimum, so the tests pin both the point counts and the
 * positions of the corners. A path keeps its points in one list, and its sub-paths mark ranges of
 * that list.
 */
#include "core/sunburst/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kestrova::sunburst::geometry {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

float dist(Point p, float cx, float cy) { return std::hypot(p.x - cx, p.y - cy); }

// Fractions round up: a radius of 97 gives 97 / 4 = 24.25 and so 25 steps, while 96 gives exactly
// 24.
TEST(SunburstGeometry, CircleStepsScaleWithRadius) {
    struct Case {
        float r;
        size_t steps;
    };
    // One step per 4 px of radius, at least 24; a bad radius falls back to the floor.
    const Case cases[] = {{10, 24}, {96, 24}, {97, 25}, {400, 100}, {-5, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        const Path p = circle_path(3, 4, c.r);
        ASSERT_EQ(p.subpaths.size(), 1u);
        EXPECT_TRUE(p.subpaths[0].closed);
        // One point more than steps, because the last point repeats the first.
        ASSERT_EQ(p.points.size(), c.steps + 1);
        EXPECT_EQ(p.stroke_width, 0);
        // Starts on the +x axis and goes round once.
        EXPECT_NEAR(p.points.front().x, 3 + c.r, 1e-4);
        EXPECT_NEAR(p.points.front().y, 4, 1e-4);
        EXPECT_NEAR(p.points.back().x, 3 + c.r, 1e-3);
        // A negative radius is not clamped in the coordinates: -5 starts at x = 3 - 5 = -2, still
        // 5 away from the centre, hence the absolute value.
        for (const Point& pt : p.points) EXPECT_NEAR(dist(pt, 3, 4), std::fabs(c.r), 1e-3);
    }
    EXPECT_EQ(circle_stroke_path(0, 0, 10, 2.5f).stroke_width, 2.5f);
}

// The direction of travel follows the arguments even when they are reversed: from 2 to 1 the outer
// arc starts at angle 2, and only the step count uses the magnitude, 1 * 100 / 10 = 10.
TEST(SunburstGeometry, RingSegmentRunsOuterArcThenInnerArcBack) {
    struct Case {
        float start;
        float end;
        float outer;
        size_t steps;
    };
    // One step per 10 px of outer arc, at least 6.
    const Case cases[] = {
        {0, PI, 100, 32},     // 314 px
        {0, 0.1f, 100, 6},    // 10 px
        {1, 1.5f, 200, 10},   // 100 px
        {0, 2 * PI, 50, 32},  // a full turn
        {2, 1, 100, 10},      // reversed: the magnitude counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const float inner = c.outer / 2;
        const Path p = ring_segment_path(10, 20, inner, c.outer, c.start, c.end);
        ASSERT_EQ(p.subpaths.size(), 1u);
        EXPECT_TRUE(p.subpaths[0].closed);
        ASSERT_EQ(p.points.size(), 2 * (c.steps + 1));
        for (size_t i = 0; i < p.points.size(); ++i) {
            // Indices 0 to steps lie on the outer arc and the remaining steps + 1 on the inner
            // one.
            const float want = i <= c.steps ? c.outer : inner;
            EXPECT_NEAR(dist(p.points[i], 10, 20), want, 1e-3) << i;
        }
        // Angle 0 is twelve o'clock, growing clockwise with y pointing down.
        auto at = [&](float angle, float r) {
            // A quarter turn shows the direction: at PI / 2 this gives (10 + r, 20), three
            // o'clock.
            return Point{10 + r * std::sin(angle), 20 - r * std::cos(angle)};
        };
        const Point first = at(c.start, c.outer);
        const Point turn = at(c.end, c.outer);
        const Point back = at(c.end, inner);
        const Point last = at(c.start, inner);
        EXPECT_NEAR(p.points[0].x, first.x, 1e-3);
        EXPECT_NEAR(p.points[0].y, first.y, 1e-3);
        // Points steps and steps + 1 share the end angle, so the edge between them is radial;
        // closing the sub-path draws the matching edge at the start angle.
        EXPECT_NEAR(p.points[c.steps].x, turn.x, 1e-3);
        EXPECT_NEAR(p.points[c.steps].y, turn.y, 1e-3);
        EXPECT_NEAR(p.points[c.steps + 1].x, back.x, 1e-3);
        EXPECT_NEAR(p.points[c.steps + 1].y, back.y, 1e-3);
        EXPECT_NEAR(p.points.back().x, last.x, 1e-3);
        EXPECT_NEAR(p.points.back().y, last.y, 1e-3);
    }
    const Path stroke = ring_segment_stroke_path(0, 0, 5, 10, 0, 1, 1.0f);
    EXPECT_EQ(stroke.stroke_width, 1.0f);
    // Compared without tolerance: the stroke has the very same points as the fill and differs in
    // its width.
    EXPECT_EQ(stroke.points, ring_segment_path(0, 0, 5, 10, 0, 1).points);
}

// Each SubPath holds the first point's index, the point count and the closed flag. The circle of
// radius 10 takes the minimum of 24 steps, so 25 points; the two line points start at 25; the
// segment has 10 px of outer arc, so the minimum of 6 steps and 2 * 7 = 14 points from 27, 41 in
// all.
TEST(SunburstGeometry, BuilderKeepsSubPathsApart) {
    PathBuilder b;
    fill_circle(b, 0, 0, 10);
    b.line_to(1, 1);  // begins an open sub-path of its own
    b.line_to(2, 2);
    fill_ring_segment(b, 0, 0, 5, 10, 0, 1);
    const Path p = b.finish(3);
    ASSERT_EQ(p.subpaths.size(), 3u);
    EXPECT_EQ(p.subpaths[0], (SubPath{0, 25, true}));
    EXPECT_EQ(p.subpaths[1], (SubPath{25, 2, false}));
    EXPECT_EQ(p.subpaths[2], (SubPath{27, 14, true}));
    EXPECT_EQ(p.points.size(), 41u);
    EXPECT_EQ(p.stroke_width, 3);
    // The first finish took everything out of the builder, so a second one has nothing to return.
    EXPECT_TRUE(b.finish().empty());
}

}  // namespace
}  // namespace kestrova::sunburst::geometry

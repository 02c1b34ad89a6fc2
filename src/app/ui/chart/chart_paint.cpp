/*
 * Converts a sunburst scene into Qt shapes once, in make_painted_scene, and replays them in
 * paint_chart, which layers the segments, the centre disc and the transition's cover. Labels also
 * take two steps: place_segment_labels fixes text, position, angle and colour from the ring
 * geometry, and paint_segment_labels draws the result, so both need the same font. The remaining
 * functions time the transition, fit text into the centre hole and draw the progress bar and the
 * spinner. The exported paint functions leave the painter's state as they found it.
 */
#include "app/ui/chart/chart_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/ui/common/palette.h"
#include "core/sunburst/geometry.h"

namespace kestrova::app::ui::sunburst {

namespace geometry = kestrova::sunburst::geometry;
using kestrova::sunburst::scene::NO_NODE;
using kestrova::sunburst::scene::Segment;
using kestrova::sunburst::scene::SunburstScene;
using models::state::NodeInfo;
using models::state::SteadyTime;

namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;

// White at low opacity (0x22 of 255 is about 13%), so one outline colour lightens whatever fill
// lies under it.
const QColor kOutline(255, 255, 255, 0x22);
const QColor kDiscOutline(255, 255, 255, 0x1F);

const QColor kTrack = rgb(0x2A3447);
const QColor kTrackFill = rgb(0xF4C95D);
const QColor kTrackHighlight = rgb(0xFFD55A);

// Spinner: a full ring just short of a whole turn (so that it does not close on itself) and
// the moving arc of 108 degrees, turning at 300 degrees per second.
constexpr float SPINNER_RING = 6.2825f;
constexpr float SPINNER_ARC = 1.8849558f;
// In radians per second: 300 / 360 of 2 pi is about 5.236, which makes one turn every 1.2 seconds.
constexpr double SPINNER_SPEED = 5.2359877;

void paint_outline(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width) {
    p.strokePath(path, QPen(colour, width));
}

}  // namespace

QPainterPath to_qpath(const geometry::Path& path) {
    QPainterPath out;
    for (const geometry::SubPath& sub : path.subpaths) {
        // Sub-paths are ranges in one shared point array, so reading pts[0] of an empty one would
        // take a point of another range or go past the end.
        if (sub.count == 0) continue;
        const geometry::Point* pts = path.points.data() + sub.first;
        out.moveTo(pts[0].x, pts[0].y);
        for (uint32_t i = 1; i < sub.count; ++i) out.lineTo(pts[i].x, pts[i].y);
        if (sub.closed) out.closeSubpath();
    }
    return out;
}

std::shared_ptr<const PaintedScene> make_painted_scene(SunburstScene s) {
    auto out = std::make_shared<PaintedScene>();
    out->segments.reserve(s.segments.size());
    for (Segment& seg : s.segments) {
        PaintedSegment ps;
        // Has to be worked out while the scene still holds both paths; they are emptied at the end
        // of this pass.
        const bool same_outline = seg.outline_path.points == seg.fill_path.points &&
                                  seg.outline_path.subpaths == seg.fill_path.subpaths;
        const auto& subs = seg.fill_path.subpaths;
        // A polygon can stand for one closed loop that is also its own outline. Several sub-paths,
        // an open one, fewer than three points or a different outline need the path form. An empty
        // polygon is how paint_chart and SegmentAccessible::rect recognise that form.
        if (same_outline && subs.size() == 1 && subs[0].closed && subs[0].count >= 3) {
            ps.polygon.reserve(subs[0].count);
            for (uint32_t k = 0; k < subs[0].count; ++k) {
                const geometry::Point& pt = seg.fill_path.points[subs[0].first + k];
                ps.polygon.append(QPointF(pt.x, pt.y));
            }
        } else {
            ps.fill_path = to_qpath(seg.fill_path);
            // Both outlines are the same ring segment: share the converted path when they are.
            ps.outline_path = same_outline ? ps.fill_path : to_qpath(seg.outline_path);
        }
        // A pen of width 0 is Qt's cosmetic pen, which ignores scaling, so a width that is not
        // positive becomes 1.
        ps.outline_width = seg.outline_path.stroke_width > 0 ? seg.outline_path.stroke_width : 1;
        ps.fill = rgb(seg.fill);
        ps.hover_fill = rgb(seg.hover_fill);
        // Exactly one push per scene segment, which keeps both lists parallel; skipping a segment
        // here would shift the hover test and the accessible rectangles.
        out->segments.push_back(std::move(ps));
        // Only the Qt paths are drawn from here on: the scene's own copies would double what
        // the chart holds (thousands of segments on a system volume).
        seg.fill_path = {};
        seg.outline_path = {};
    }
    // The stored scene keeps radii, angles, fills and sizes but no paths; anything needing the
    // outline must use the painted segments.
    out->scene = std::move(s);
    return out;
}

bool is_hovered(const Segment& seg, const NodeInfo& hover) {
    if (seg.node != hover.node) return false;
    if (seg.node != NO_NODE) return true;
    // Segments without a node are told apart by their figures. The share is cut to six decimals,
    // so 0.1234561 and 0.1234567 both give 123456 and match.
    return seg.depth == hover.depth && seg.size == hover.size &&
           std::floor(seg.fraction * 1e6) == std::floor(hover.fraction * 1e6);
}

namespace {

// Linear progress. No start time counts as finished, and a now before the start is held at 0.
// Entering, 0.45 of 0.9 seconds gives 0.5.
double transition_progress(std::optional<SteadyTime> at, bool zoom_in, SteadyTime now) {
    if (!at) return 1;
    const double length = zoom_in ? ZOOM_IN_SECONDS : ZOOM_OUT_SECONDS;
    const double elapsed = std::chrono::duration<double>(now - *at).count();
    return std::clamp(elapsed / length, 0.0, 1.0);
}

}  // namespace

double transition_eased(std::optional<SteadyTime> at, bool zoom_in, SteadyTime now) {
    // Halfway through, rest is 0.5 and the result 1 - 0.125 = 0.875: most of the change comes
    // early.
    const double rest = 1 - transition_progress(at, zoom_in, now);
    return 1 - rest * rest * rest;
}

bool transition_running(std::optional<SteadyTime> at, bool zoom_in, SteadyTime now) {
    // Tests the linear progress, since the cubed remainder can round to nothing slightly before
    // the time is up.
    return transition_progress(at, zoom_in, now) < 1;
}

void paint_chart(QPainter& p, const PaintedScene& ps, const std::optional<NodeInfo>& hover,
                 const QColor& background, double eased, bool zoom_in) {
    const SunburstScene& s = ps.scene;
    // Written as a negation so that a NaN radius is turned away too.
    if (!(s.outer_radius > 0)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (size_t i = 0; i < ps.segments.size(); ++i) {
        const PaintedSegment& seg = ps.segments[i];
        // The hover test needs the node and figures, which only the scene's segment has; the
        // shared index links it to the painted one.
        const bool hot = hover && is_hovered(s.segments[i], *hover);
        if (!seg.polygon.isEmpty()) {
            // Filled, then outlined, in one call, as the paths are below.
            p.setPen(QPen(kOutline, seg.outline_width));
            p.setBrush(hot ? seg.hover_fill : seg.fill);
            p.drawPolygon(seg.polygon);
            continue;
        }
        p.fillPath(seg.fill_path, hot ? seg.hover_fill : seg.fill);
        paint_outline(p, seg.outline_path, kOutline, seg.outline_width);
    }

    // One unit inside the hole, so a hole of radius 40 gets a disc of 39, but never below 4, so
    // that a disc remains when the hole is tiny. It is painted after the segments and covers
    // whatever reaches under it.
    const float disc = std::max(s.hole_radius - 1.0f, 4.0f);
    p.fillPath(to_qpath(geometry::circle_path(s.center_x, s.center_y, disc)), background);
    const geometry::Path ring = geometry::circle_stroke_path(s.center_x, s.center_y, disc, 1.0f);
    paint_outline(p, to_qpath(ring), kDiscOutline, ring.stroke_width);

    if (eased < 1) {
        // Slightly beyond the rim, because an outline is centred on its edge and so sticks out by
        // half its width.
        const float r2 = s.outer_radius + 2.0f;
        if (zoom_in) {
            QColor veil = background;
            // The veil thins out as eased rises: at 0.875 its alpha is 31 of 255.
            veil.setAlpha(static_cast<int>(std::floor((1 - eased) * 255)));
            p.fillPath(to_qpath(geometry::circle_path(s.center_x, s.center_y, r2)), veil);
        } else {
            // The cover is a ring from inner to the rim. With r2 at 202 and eased at 0.5,
            // everything outside radius 101 is still hidden.
            const float inner = std::min(static_cast<float>(eased) * r2, r2);
            p.fillPath(to_qpath(geometry::ring_segment_path(s.center_x, s.center_y, inner, r2, 0,
                                                            static_cast<float>(TWO_PI))),
                       background);
        }
    }
    p.restore();
}

QColor change_colour(kestrova::compare::Change change, bool light) {
    switch (change) {
        case kestrova::compare::Change::Grown: return QColor(0xE6, 0x9F, 0x00);
        case kestrova::compare::Change::Shrunk: return QColor(0x00, 0x72, 0xB2);
        case kestrova::compare::Change::New: return QColor(0xCC, 0x79, 0xA7);
        // Only the unchanged grey depends on the theme; the other colours are the same in both.
        case kestrova::compare::Change::Unchanged: break;
    }
    return light ? QColor(0xD6, 0xD0, 0xC6) : QColor(0x4A, 0x46, 0x40);
}

QColor label_colour_on(const QColor& fill) {
    // Relative luminance in the sRGB sense, good enough to pick the stronger contrast.
    const auto lin = [](qreal c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The channels are made linear before weighting. Grey at 0.5 gives a luminance of about 0.21,
    // hence a contrast of about 4.0 with white and 5.3 with black, so it gets the dark text. The
    // two contrasts meet near 0.18.
    const qreal l = 0.2126 * lin(fill.redF()) + 0.7152 * lin(fill.greenF()) +
                    0.0722 * lin(fill.blueF());
    // Contrast against white (1.05 / (l + 0.05)) against that with black ((l + 0.05) / 0.05).
    return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? QColor(Qt::white) : QColor(0x1A, 0x18, 0x15);
}

std::vector<SegmentLabel> place_segment_labels(const SunburstScene& s,
                                               const std::function<QString(size_t)>& name,
                                               const QFont& font, int max_ring, int min_chars,
                                               qreal pad) {
    std::vector<SegmentLabel> out;
    if (!(s.outer_radius > 0)) return out;
    const QFontMetricsF fm(font);
    const qreal line = fm.height();
    for (size_t i = 0; i < s.segments.size(); ++i) {
        const Segment& seg = s.segments[i];
        // Depth 0 and rings beyond max_ring get no label.
        if (seg.depth < 1 || seg.depth > max_ring) continue;
        const qreal thickness = qreal(seg.outer_radius) - seg.inner_radius;
        // In radians. From half a turn on, the chord formula used below would shrink again, down
        // to 0 for a whole ring, so the inner diameter replaces it.
        const qreal sweep = qreal(seg.end_angle) - seg.start_angle;
        const qreal mid_r = (qreal(seg.outer_radius) + seg.inner_radius) / 2;
        // Along the ring: the chord at the inner edge bounds the width (the text is straight),
        // the thickness its height. Across: the thickness bounds the width, the arc at the
        // inner edge its height.
        const qreal inner_chord =
            sweep >= std::numbers::pi ? 2 * seg.inner_radius : 2 * seg.inner_radius * std::sin(sweep / 2);
        // A direction whose height is too small for a line of text counts as 0. With a thickness
        // of 40, inner radius 100, sweep 0.5, line height 14 and pad 3, along is 49.5 - 6 = 43.5
        // and across is 40 - 6 = 34, so the name lies along the ring.
        const qreal along = thickness >= line + 2 * pad ? inner_chord - 2 * pad : 0;
        const qreal across = sweep * seg.inner_radius >= line + 2 * pad ? thickness - 2 * pad : 0;
        const qreal room = std::max(along, across);
        // A rough test by average character width, which spares the name lookup and the eliding
        // for segments far too small.
        if (room < fm.averageCharWidth() * min_chars) continue;
        const QString full = name(i);
        if (full.isEmpty()) continue;
        // With min_chars at 3, a name cut to "pypi…" keeps four characters and stays, while "py…"
        // keeps two and is dropped. A name that fits whole is kept however short it is.
        QString text = fm.elidedText(full, Qt::ElideRight, room);
        // A cut name keeps at least min_chars characters before its ellipsis.
        if (text != full && text.size() - 1 < min_chars) continue;
        if (text.isEmpty()) continue;

        const qreal mid = (qreal(seg.start_angle) + seg.end_angle) / 2;
        SegmentLabel l;
        // Many segments get no label, so a label's place in the list says nothing about its
        // segment; this index does.
        l.segment = i;
        l.text = std::move(text);
        // Angles start at the top and grow clockwise, with y pointing down: a quarter turn lands
        // to the right of the centre.
        l.centre = QPointF(s.center_x + mid_r * std::sin(mid), s.center_y - mid_r * std::cos(mid));
        qreal deg = mid * 180 / std::numbers::pi;
        // Tangent to the ring, or along the radius (reading outwards on the right half);
        // turned over where it would read upside down, so always within [-90, 90].
        if (along < across) deg -= 90;
        // The double fmod brings negative angles into [0, 360). Along the ring at 200 degrees, the
        // text is turned over to 20; across it at 30 degrees, -60 becomes 300 here and -60 again
        // below.
        deg = std::fmod(std::fmod(deg, 360.0) + 360.0, 360.0);
        if (deg > 90 && deg < 270) {
            deg -= 180;
        } else if (deg >= 270) {
            deg -= 360;
        }
        l.angle = deg;
        // Chosen for the normal fill; the hover fill is not considered.
        l.colour = label_colour_on(rgb(seg.fill));
        out.push_back(std::move(l));
    }
    return out;
}

void paint_segment_labels(QPainter& p, const std::vector<SegmentLabel>& labels, const QFont& font) {
    if (labels.empty()) return;
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font);
    const QFontMetricsF fm(font);
    for (const SegmentLabel& l : labels) {
        p.save();
        // Moved first, then rotated, so that the text turns about its own centre and not about the
        // chart's origin.
        p.translate(l.centre);
        p.rotate(l.angle);
        p.setPen(l.colour);
        // Each name in its own direction, so that "pypi…" is not drawn as "…pypi" in an
        // Arabic window, nor an Arabic name the other way round.
        p.setLayoutDirection(l.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        const qreal w = fm.horizontalAdvance(l.text);
        // The box is centred on the moved origin and one unit wider on each side than the measured
        // text, as slack for rounding.
        p.drawText(QRectF(-w / 2 - 1, -fm.height() / 2, w + 2, fm.height()), Qt::AlignCenter, l.text);
        p.restore();
    }
    p.restore();
}

qreal centre_text_room(const QFont& font, qreal radius, qreal inset) {
    const qreal half = QFontMetricsF(font).height() / 2;
    if (radius <= half) return 0;
    // The chord of the circle at half the text's height, where the corners of the text come
    // closest to the edge. Radius 50 and height 28 give 2 * sqrt(2500 - 196) = 96, and an inset of
    // 0.9 leaves 86.4.
    return 2 * std::sqrt(radius * radius - half * half) * inset;
}

QFont centre_text_font(const QFont& base, const QString& text, qreal radius, qreal min_scale,
                       qreal inset) {
    QFont f = base;
    // A font set in pixels reports a point size of -1, so the size is read, and later written, in
    // the unit the font uses.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : qreal(base.pixelSize());
    const bool points = base.pointSizeF() > 0;
    // Steps of one sixteenth: a min_scale of 0.75 allows five sizes. The small tolerance keeps
    // rounding from losing the last one.
    for (qreal scale = 1.0; scale >= min_scale - 1e-9; scale -= 0.0625) {
        if (points) {
            f.setPointSizeF(size * scale);
        } else {
            f.setPixelSize(std::max(1, int(std::lround(size * scale))));
        }
        // The room is measured again at each size, because smaller text is also lower and gets a
        // longer chord.
        if (QFontMetricsF(f).horizontalAdvance(text) <= centre_text_room(f, radius, inset)) return f;
    }
    return f;
}

void render_progress_bar_pulsed(QPainter& p, const QRectF& rect, double fraction, double pulse) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const qreal radius = rect.height() / 2;
    QPainterPath track;
    track.addRoundedRect(rect, radius, radius);
    p.fillPath(track, kTrack);
    // Keeps the fill and the highlight within the rounded track; the highlight starts and ends its
    // sweep outside it.
    p.setClipPath(track);
    if (fraction > 0) {
        // A bar 200 wide shows at least 8 once anything is done, and a fraction above 1 stops at
        // the full width.
        const qreal w = rect.width() * std::min(std::max(fraction, 0.04), 1.0);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(rect.left(), rect.top(), w, rect.height()), radius, radius);
        p.fillPath(fill, kTrackFill);
    }
    // The left edge runs from -0.25 to 1 times the width. At a pulse of 0.5 the highlight covers
    // 0.375 to 0.625, the middle; at 0 and 1 it is clipped away, so a repeat starts without a
    // visible jump.
    const qreal left = rect.left() + (pulse * 1.25 - 0.25) * rect.width();
    QPainterPath glow;
    glow.addRoundedRect(QRectF(left, rect.top(), rect.width() / 4, rect.height()), radius, radius);
    p.fillPath(glow, kTrackHighlight);
    p.restore();
}

void paint_spinner(QPainter& p, const QRectF& canvas, double seconds) {
    const float side = static_cast<float>(std::min(canvas.width(), canvas.height()));
    const float outer = side / 2 - 6;
    const float inner = std::max(outer - 18, 8.0f);
    // With the margin of 6 and the inner radius held at 8 or more, a canvas side of 28 or less
    // leaves no ring to draw. A side of 100 gives radii 44 and 26.
    if (!(outer > inner)) return;
    const float cx = static_cast<float>(canvas.center().x());
    const float cy = static_cast<float>(canvas.center().y());
    // Reduced to one turn while still a double: narrowed to float first, a large angle would lose
    // precision and the arc would jerk. fmod keeps the sign, hence the correction for negative
    // times.
    double a = std::fmod(seconds * SPINNER_SPEED, TWO_PI);
    if (a < 0) a += TWO_PI;
    const float start = static_cast<float>(a);

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor faint = kActiveBlue;
    faint.setAlpha(16);
    p.fillPath(to_qpath(geometry::ring_segment_path(cx, cy, inner, outer, 0, SPINNER_RING)), faint);
    // Painted after the faint ring, with the same radii, so the arc covers its part of it.
    p.fillPath(
        to_qpath(geometry::ring_segment_path(cx, cy, inner, outer, start, start + SPINNER_ARC)),
        kActiveBlue);
    p.restore();
}

}  // namespace kestrova::app::ui::sunburst

// Painting of the chart area: a sunburst scene turned into Qt paths once and replayed on every
// frame, the chart transition, and the pieces of the scan progress view (bar and spinner).
// Everything here runs on the user-interface thread and keeps no state between frames.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <functional>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/compare/compare.h"
#include "core/models/state.h"
#include "core/sunburst/scene.h"

class QPainter;

namespace kestrova::app::ui::sunburst {

// One segment ready to paint: its shape, its outline and both fills. Nearly every segment is
// one closed outline, kept as a polygon: a QPainterPath would cost twice the points and keep
// Qt's converted copy of them once drawn (thousands of segments on a system volume). Other
// shapes (a whole ring has an outer and an inner circle) keep paths.
struct PaintedSegment {
    QPolygonF polygon;          // the fill, outlined along its own edge; empty: the paths
    QPainterPath fill_path;     // only without polygon
    QPainterPath outline_path;  // only without polygon
    qreal outline_width = 1;
    QColor fill;
    QColor hover_fill;
};

// A scene with its paths converted for Qt, built once per scene and shared read-only between
// the paint step and the mouse handlers. segments[i] paints scene.segments[i].
struct PaintedScene {
    kestrova::sunburst::scene::SunburstScene scene;
    std::vector<PaintedSegment> segments;
};

// Converts the scene's paths once.
std::shared_ptr<const PaintedScene> make_painted_scene(kestrova::sunburst::scene::SunburstScene s);

// A sunburst path as a Qt path (sub-paths kept, closed ones closed).
QPainterPath to_qpath(const kestrova::sunburst::geometry::Path& path);

// Whether seg is the segment the hover details describe: the same node, and for the Other
// entry (no node) also the same depth, size and share to six decimals.
bool is_hovered(const kestrova::sunburst::scene::Segment& seg,
                const models::state::NodeInfo& hover);

// Length of the chart transition: entering is quicker than leaving.
inline constexpr double ZOOM_IN_SECONDS = 0.9;
inline constexpr double ZOOM_OUT_SECONDS = 1.1;

// Progress of the chart transition started at `at` (none: no transition), eased out
// cubically: 1 - (1 - p)^3, where p runs linearly from 0 to 1 over the transition's length.
// 1 once it is over.
double transition_eased(std::optional<models::state::SteadyTime> at, bool zoom_in,
                        models::state::SteadyTime now);
// Whether a transition started at `at` is still running at now.
bool transition_running(std::optional<models::state::SteadyTime> at, bool zoom_in,
                        models::state::SteadyTime now);

// The paint step: every segment (the hovered one in its hover fill) with its outline, the
// centre disc in background, and the transition's cover: with zoom_in the chart fades in
// (eased < 1), otherwise it is uncovered from the centre outwards. A scene whose outer radius
// is not positive paints nothing.
void paint_chart(QPainter& p, const PaintedScene& s,
                 const std::optional<models::state::NodeInfo>& hover, const QColor& background,
                 double eased, bool zoom_in);

// A segment's name as drawn on the chart at rest: centred at `centre`, turned by `angle`
// degrees (clockwise), already elided to the room it has, in a colour readable on its fill.
struct SegmentLabel {
    size_t segment = 0;  // index into the scene's segments
    QString text;
    QPointF centre;
    qreal angle = 0;
    QColor colour;
};

// The names that fit on the rings up to max_ring: for each named segment the longer of the
// two ways a name can lie (along the ring, or across it from the inside out), elided to its
// room; a name that would keep fewer than min_chars characters is left off. name(i) gives
// the name of segment i, empty for none (the Other entry). Upright whatever the angle.
std::vector<SegmentLabel> place_segment_labels(const kestrova::sunburst::scene::SunburstScene& s,
                                               const std::function<QString(size_t)>& name,
                                               const QFont& font, int max_ring, int min_chars,
                                               qreal pad);

// The fill of an entry in the comparison mode, by its change: colours of the Okabe-Ito set,
// told apart with every common colour-vision deficiency (orange grown, blue shrunk, reddish
// purple new), and the theme's faint grey for unchanged entries.
QColor change_colour(kestrova::compare::Change change, bool light);

// Black or white, whichever reads better on fill.
QColor label_colour_on(const QColor& fill);

void paint_segment_labels(QPainter& p, const std::vector<SegmentLabel>& labels, const QFont& font);

// The font for text shown inside the centre hole of the given radius: base shrunk in steps
// down to min_scale of its size until text fits the hole's chord at the text's height
// (inset is the share of that chord it may use). The smallest font when even that is too
// wide: the caller elides.
QFont centre_text_font(const QFont& base, const QString& text, qreal radius, qreal min_scale,
                       qreal inset);

// The width text may take at the centre of a hole of that radius in font.
qreal centre_text_room(const QFont& font, qreal radius, qreal inset);

// The pulsed progress bar in rect (its height is the track's): a rounded track, a fill of
// max(fraction, 0.04) of its width (none for fraction <= 0) and a highlight a quarter wide
// that sweeps from just left of the track to its right end as pulse runs from 0 to 1.
void render_progress_bar_pulsed(QPainter& p, const QRectF& rect, double fraction, double pulse);

// The spinner on its own square canvas: a faint full ring and an opaque 108 degree arc that
// turns 300 degrees per second; seconds is the time since the first frame of the process.
void paint_spinner(QPainter& p, const QRectF& canvas, double seconds);

}  // namespace kestrova::app::ui::sunburst

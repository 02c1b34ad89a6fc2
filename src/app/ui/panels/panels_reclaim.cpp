// The reclaim panels: developer caches and duplicate groups inside the current folder, each
// row with "Reveal" and a way onto the reclaim queue. Nothing is deleted from here.
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/ui/common/accessible.h"
#include "app/ui/common/bidi_text.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/common/path_tooltip.h"
#include "app/ui/common/shown_texts.h"
#include "app/ui/panels/panels_parts.h"
#include "core/i18n/catalog.h"
#include "core/models/reclaim_queue.h"
#include "core/utils/format.h"

namespace kestrova::app::ui::panels {

namespace m = metrics::panels;
namespace scope = ::kestrova::panels;
using models::cleanup::CleanupMatch;
using models::dedup::DuplicateGroup;
using models::state::ScannerState;

namespace {

// Compares the fields that a row paints or acts on, so two matches that pass look and behave alike
// in the list.
bool same_match(const CleanupMatch& a, const CleanupMatch& b) {
    return a.path == b.path && a.size == b.size && a.name == b.name && a.label == b.label &&
           a.ecosystem == b.ecosystem && a.color == b.color;
}

bool same_scope(const scope::ReclaimScope& a, const scope::ReclaimScope& b) {
    // Count and total are compared besides the rows, because the rows are capped and a change
    // beyond the cap may show in those two alone. The four-iterator std::equal also tells lists of
    // different length apart.
    return a.count == b.count && a.total == b.total &&
           std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end(), same_match);
}

// One line of a painted row in box (already mirrored where the window is), shortened to fit.
// Aligned as the row's direction turns it: leading texts lead, trailing ones trail.
void paint_line(QPainter& p, const QWidget& row, const QRect& box, const QFont& font,
                const QColor& colour, const QString& s, Qt::TextElideMode elide,
                Qt::Alignment align) {
    // The painter gets the same font that the text is measured with below, otherwise the shortened
    // text could still run past the box.
    p.setFont(font);
    p.setPen(colour);
    draw_line(p, row.layoutDirection(), box, int(align | Qt::AlignVCenter),
              QFontMetrics(font).elidedText(s, elide, box.width()));
}

}  // namespace

// --- Reclaimable list ---------------------------------------------------------------------

HotspotRow::HotspotRow(ReclaimPanel& panel, QWidget* parent)
    : ListedRow(parent, panel.fonts_.small), panel_(panel) {
    // Only the folder's text shows the whole path.
    attach_path_tooltip(this, [this] {
        return places().folder.contains(mapFromGlobal(QCursor::pos())) ? match_.path : std::string();
    });
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // Read from the owner at the click, so a replaced function takes effect on existing rows.
        // Calling an empty std::function would throw, hence the test.
        if (panel_.owner_.reveal) panel_.owner_.reveal(match_.path);
    });
    connect(queue_, &QPushButton::clicked, this, [this] {
        // The click works on its own copy, which can be moved from while match_ stays whole for
        // the row that is still shown.
        CleanupMatch target = match_;
        panel_.ctx_.update([&](ScannerState& s) {
            models::reclaim_queue::add_one(s, std::move(target.path), target.size);
        });
    });
}

// Fills a pooled row with a match, replacing whatever it showed before. The texts are formatted
// here once, so that painting and measuring only read the stored strings.
void HotspotRow::set(size_t i, const CleanupMatch& match, bool light) {
    set_names("hotspot-row/", "hotspot-reveal/", "hotspot-queue/", i);
    const Palette& pal = theme_palette(light);
    light_ = light;
    match_ = match;
    tag_ = qs(match.ecosystem);
    chip_colour_ = rgb(match.color);
    label_ = qs(shown_texts::cache_label(match.label));
    label_colour_ = pal.text;
    size_ = qs(i18n::bidi_value(utils::format::format_bytes(match.size)));
    size_colour_ = pal.text_muted;
    folder_ = qs(i18n::bidi_path(scope::match_folder_text(match)));
    folder_colour_ = pal.text_faint;
    // The texts are painted and not widgets of their own, so assistive tools learn them from the
    // row's name.
    setAccessibleName(tag_ + QStringLiteral(", ") + label_ + QStringLiteral(", ") + size_ +
                      QStringLiteral(", ") + folder_);
    reveal_->setText(tr_key("common.reveal"));
    queue_->setText(tr_key("panel.queue"));
    // Comes after the texts, since the buttons' widths follow from their captions and their line's
    // top from the height of the chip. updateGeometry() then tells the layout that the size hints
    // may have changed.
    place_buttons();
    updateGeometry();
    update();
}

// The first line is as high as the tallest of the chip, the label and the size; the others are
// centred in it.
int HotspotRow::top_height() const {
    const PanelFonts& f = panel_.fonts_;
    return std::max({chip_size(f.small, tag_).height(), QFontMetrics(f.body).height(),
                     QFontMetrics(f.small).height()});
}

// The folder's line, which the buttons share.
std::pair<int, int> HotspotRow::button_line() const {
    // Returns the top and height of the row's second line. places() and minimumSizeHint() both
    // take the line from here, so the painted folder, the button widgets and the row's height stay
    // in step.
    return {m::kRowPadY + top_height() + m::kLineGap,
            std::max(QFontMetrics(panel_.fonts_.small).height(), buttons_height())};
}

QSize HotspotRow::sizeHint() const {
    const PanelFonts& f = panel_.fonts_;
    // Chip, label and size with the two gaps between them. The extra pixel after a measured text
    // matches the one places() gives the size.
    const int top = chip_size(f.small, tag_).width() + QFontMetrics(f.body).horizontalAdvance(label_) +
                    QFontMetrics(f.small).horizontalAdvance(size_) + 1 + 2 * m::kItemGap;
    const int bottom = QFontMetrics(f.small).horizontalAdvance(folder_) + 1 + m::kItemGap + buttons_width();
    // The wider of the two lines sets the width. The height comes from the minimum, since texts
    // are shortened and not wrapped: a row is equally high at any width.
    return {2 * m::kRowPadX + std::max(top, bottom), minimumSizeHint().height()};
}

// The label and the folder shorten to nothing before the chip, the size or a button does.
QSize HotspotRow::minimumSizeHint() const {
    const PanelFonts& f = panel_.fonts_;
    // The label is left out but both gaps stay, because places() keeps them even when the label
    // has no width left.
    const int top = chip_size(f.small, tag_).width() + QFontMetrics(f.small).horizontalAdvance(size_) + 1 +
                    2 * m::kItemGap;
    const int bottom = m::kItemGap + buttons_width();
    const auto [line_top, line_height] = button_line();
    return {2 * m::kRowPadX + std::max(top, bottom), line_top + line_height + m::kRowPadY};
}

// Works out the pieces as if the window ran left to right. Callers pass each rectangle through
// visual() before painting, so mirroring is done in one place.
HotspotRow::Places HotspotRow::places() const {
    const PanelFonts& f = panel_.fonts_;
    const int left = m::kRowPadX;
    const int right = width() - m::kRowPadX;
    const int top = m::kRowPadY;
    const int top_h = top_height();
    const auto [bottom, bottom_h] = button_line();
    // Each piece at its own height, centred on its line as a box layout would.
    const auto on_line = [](int line_top, int line_h, int x, int w, int h) {
        return QRect(x, line_top + (line_h - h) / 2, std::max(0, w), h);
    };
    Places at;
    const QSize chip = chip_size(f.small, tag_);
    at.chip = on_line(top, top_h, left, chip.width(), chip.height());
    const QFontMetrics small(f.small);
    const int size_w = small.horizontalAdvance(size_) + 1;
    // The size is placed from the right edge before the label, because the label gets what remains
    // between the chip and the size.
    at.size = on_line(top, top_h, right - size_w, size_w, small.height());
    // QRect::right() is the last pixel inside: a chip at x 8 with width 30 ends at 37, so the 1
    // brings the gap's start to 38.
    const int label_x = at.chip.right() + 1 + m::kItemGap;
    at.label = on_line(top, top_h, label_x, at.size.left() - m::kItemGap - label_x,
                       QFontMetrics(f.body).height());
    // The same calculation that places the button widgets, so the folder's text ends one gap
    // before "Reveal".
    const ButtonPlaces buttons = button_places(bottom, bottom_h);
    at.folder = on_line(bottom, bottom_h, left, buttons.reveal.left() - m::kItemGap - left, small.height());
    return at;
}

void HotspotRow::paintEvent(QPaintEvent* e) {
    // The hover colour goes underneath, so the base paints first. It is also done before the
    // painter below is opened, as Qt allows one active painter on a widget at a time.
    ListedRow::paintEvent(e);
    const PanelFonts& f = panel_.fonts_;
    const Places at = places();
    QPainter p(this);
    paint_chip(p, visual(at.chip), f.small, tag_, chip_colour_);
    paint_line(p, *this, visual(at.label), f.body, label_colour_, label_, Qt::ElideRight,
               Qt::AlignLeft);
    paint_line(p, *this, visual(at.size), f.small, size_colour_, size_, Qt::ElideNone,
               Qt::AlignRight);
    // The start of the folder is dropped when space is short, which keeps its last and most
    // telling part.
    paint_line(p, *this, visual(at.folder), f.small, folder_colour_, folder_, Qt::ElideLeft,
               Qt::AlignLeft);
}

ReclaimPanel::ReclaimPanel(AppContext& ctx, RightPanel& owner)
    : PanelCard(&owner), ctx_(ctx), owner_(owner), fonts_(owner.font()) {
    setObjectName(QStringLiteral("hotspots-panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);
    heading_ = new PanelText(this, fonts_.heading);
    heading_->setObjectName(QStringLiteral("hotspots-heading"));
    mark_group(this, heading_);
    finding_ = new PanelText(this, fonts_.small);
    finding_->setObjectName(QStringLiteral("hotspots-finding"));
    total_ = new PanelText(this, fonts_.total);
    total_->setObjectName(QStringLiteral("hotspots-total"));
    summary_ = new PanelText(this, fonts_.small);
    summary_->setObjectName(QStringLiteral("hotspots-summary"));
    notice_ = new PanelText(this, fonts_.small);
    notice_->setObjectName(QStringLiteral("hotspots-notice"));
    // The rows have a widget of their own so that sync() can hide the whole list at once. No row
    // exists yet: sync() makes them as they are needed.
    auto* rows = new QWidget(this);
    rows->setObjectName(QStringLiteral("hotspots-rows"));
    rows_layout_ = new QVBoxLayout(rows);
    // The column's spacing adds kLineGap above this widget, which makes kBlockGap between the
    // notice and the first row.
    rows_layout_->setContentsMargins(0, m::kBlockGap - m::kLineGap, 0, 0);
    rows_layout_->setSpacing(m::kRowGap);
    for (QWidget* w :
         std::initializer_list<QWidget*>{heading_, finding_, total_, summary_, notice_, rows})
        col->addWidget(w);
}

// Two tests keep redraws cheap. The first compares what goes in (list, folder, theme, language,
// running search) and avoids scoping altogether; the second compares the scoped result and leaves
// the widgets alone when a new list or folder gives the same rows.
void ReclaimPanel::sync(const ScannerState& s) {
    const std::string locale = i18n::current_locale();
    // False until something has been shown, so the first call builds the panel, and the comparison
    // further down may dereference shown_scope_.
    const bool same_look =
        shown_scope_ && shown_running_ == s.cleanup_running && shown_light_ == s.light && shown_locale_ == locale;
    // The same list seen from the same folder scopes to the same rows: most redraws stop here.
    if (same_look && scoped_from_.same_as(s.cleanup_matches) && scoped_current_ == s.current_path) return;
    // Stored before the second test, so that even when the rows turn out the same, the next redraw
    // stops at the first test.
    scoped_from_ = s.cleanup_matches;
    scoped_current_ = s.current_path;
    scope::ReclaimScope scoped = scope::scope_reclaimable(s.cleanup_matches, s.current_path);
    if (same_look && same_scope(*shown_scope_, scoped)) return;
    shown_scope_ = std::move(scoped);
    shown_running_ = s.cleanup_running;
    shown_light_ = s.light;
    shown_locale_ = locale;

    const scope::ReclaimScope& sc = *shown_scope_;
    const scope::ReclaimShow mode = scope::reclaim_show(sc, s.cleanup_running);
    setVisible(mode != scope::ReclaimShow::Hidden);
    // What was shown is already recorded, so a hidden panel stops at the tests above too, until
    // the scope or the look changes.
    if (mode == scope::ReclaimShow::Hidden) return;

    const Palette& pal = theme_palette(s.light);
    set_light(s.light);
    heading_->set_text(tr_key("panel.reclaimable"));
    heading_->set_colour(pal.text_muted);
    // Past the hidden case there are two faces: the list with its total, summary and notice, or
    // the single line saying that the search is under way.
    const bool list = mode == scope::ReclaimShow::List;
    finding_->setVisible(!list);
    for (QWidget* w :
         std::initializer_list<QWidget*>{total_, summary_, notice_, rows_layout_->parentWidget()})
        w->setVisible(list);
    if (!list) {
        finding_->set_text(tr_key("panel.finding_reclaimable"));
        finding_->set_colour(pal.text_faint);
        return;
    }
    total_->set_text(qs(i18n::bidi_value(utils::format::format_bytes(sc.total))));
    total_->set_colour(pal.text);
    summary_->set_text(qs(scope::reclaim_summary(sc.count)));
    summary_->set_colour(pal.text_muted);
    notice_->set_colour(pal.text_faint);
    notice_->set_text(tr_key("panel.read_before_deleting"));
    notice_->setToolTip(notice_tooltip("notice.reclaim.title", "notice.reclaim.body",
                                       "notice.reclaim.settings_hint"));
    for (size_t i = 0; i < sc.rows.size(); ++i) {
        // Rows are added one at a time as i reaches the pool's end: with 3 pooled and 5 to show, 0
        // to 2 are reused and 3 and 4 are made. The pool does not shrink.
        if (i == pool_.size()) {
            auto* row = new HotspotRow(*this, rows_layout_->parentWidget());
            rows_layout_->addWidget(row);
            pool_.push_back(row);
        }
        pool_[i]->set(i, sc.rows[i], s.light);
        pool_[i]->show();
    }
    // Rows from an earlier, longer list: with 5 pooled and 2 shown, rows 2 to 4 are retired and
    // wait for reuse.
    for (size_t i = sc.rows.size(); i < pool_.size(); ++i) pool_[i]->retire();
}

// --- Duplicates ---------------------------------------------------------------------------

DupGroupRow::DupGroupRow(DuplicatesPanel& panel, QWidget* parent)
    : ListedRow(parent, panel.fonts_.small), panel_(panel) {
    // Each copy's line shows its whole path.
    attach_path_tooltip(this, [this] {
        // The tooltip looks for the line under the pointer and answers with the path of the same
        // index. The rectangles are mirrored first, because the pointer's position is where things
        // are on screen. Between the lines, or on the heading line, the answer is empty.
        const QPoint at = mapFromGlobal(QCursor::pos());
        const Places p = places();
        for (size_t j = 0; j < p.lines.size() && j < group_.paths.size(); ++j)
            if (visual(p.lines[j]).contains(at)) return group_.paths[j];
        return std::string();
    });
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // The first path is the newest copy. front() on an empty list is undefined, so that case
        // is tested before.
        if (!group_.paths.empty() && panel_.owner_.reveal) panel_.owner_.reveal(group_.paths.front());
    });
    // The shown group is the scoped one: copies outside the current folder stay off the
    // queue.
    connect(queue_, &QPushButton::clicked, this, [this] {
        const DuplicateGroup target = group_;
        panel_.ctx_.update([&](ScannerState& s) { models::reclaim_queue::add_copies(s, target); });
    });
}

// Shows another group in this row. lines_ gets one text per path in the same order, which the
// tooltip relies on when it turns a line's index into a path.
void DupGroupRow::set(size_t i, const DuplicateGroup& group, bool light) {
    const Palette& pal = theme_palette(light);
    light_ = light;
    group_ = group;
    set_names("dup-group-row/", "dup-reveal/", "dup-queue/", i);
    reclaim_ = qs(i18n::bidi_value(utils::format::format_bytes(models::dedup::reclaimable_bytes(group))));
    reclaim_colour_ = pal.text;
    copies_ = qs(scope::copies_line(group));
    copies_colour_ = pal.text_faint;
    lines_.clear();
    for (size_t j = 0; j < group.paths.size(); ++j) lines_.push_back(qs(scope::dup_line_text(group, j)));
    line_colour_ = pal.text_muted;
    QString name = reclaim_ + QStringLiteral(", ") + copies_;
    for (const QString& line : lines_) name += QStringLiteral(", ") + line;
    setAccessibleName(name);
    reveal_->setText(tr_key("common.reveal"));
    queue_->setText(tr_key("panel.queue_dupes"));
    // Must follow the filling of lines_: the buttons sit below the copies, so their top depends on
    // how many there are.
    place_buttons();
    updateGeometry();
    update();
}

namespace {

constexpr int kDupLineGap = 1;  // between the copies' lines

}  // namespace

// Below the copies' lines.
std::pair<int, int> DupGroupRow::button_line() const {
    const PanelFonts& f = panel_.fonts_;
    const int line_h = QFontMetrics(f.small).height();
    const int lines = lines_.empty() ? 0
                                     : static_cast<int>(lines_.size()) * line_h +
                                           static_cast<int>(lines_.size() - 1) * kDupLineGap;
    const int top_h = std::max(QFontMetrics(f.strong).height(), line_h);
    return {m::kRowPadY + top_h + m::kLineGap + lines + m::kLineGap, buttons_height()};
}

QSize DupGroupRow::sizeHint() const {
    const PanelFonts& f = panel_.fonts_;
    const QFontMetrics small(f.small);
    int widest = QFontMetrics(f.strong).horizontalAdvance(reclaim_) + m::kItemGap +
                 small.horizontalAdvance(copies_) + 1;
    // A copy's line may be wider than the heading line, so the widest of them all decides. The
    // buttons are not counted here; their width is part of the minimum.
    for (const QString& line : lines_) widest = std::max(widest, small.horizontalAdvance(line) + 1);
    return {2 * m::kRowPadX + widest, minimumSizeHint().height()};
}

// The texts shorten to nothing before the copies' count or a button does.
QSize DupGroupRow::minimumSizeHint() const {
    const PanelFonts& f = panel_.fonts_;
    const QFontMetrics small(f.small);
    // Only the copies' count is kept at full width. The reclaimable size and the paths count as
    // nothing, since they can be shortened.
    const int top = small.horizontalAdvance(copies_) + 1 + m::kItemGap;
    const auto [line_top, line_height] = button_line();
    return {2 * m::kRowPadX + std::max(top, buttons_width()), line_top + line_height + m::kRowPadY};
}

// The rectangles of the painted texts, left to right like those of a reclaimable row. The buttons
// are not among them: they are placed by way of button_line(), which adds up the same heights and
// gaps, so a change to the spacing has to be made in both.
DupGroupRow::Places DupGroupRow::places() const {
    const PanelFonts& f = panel_.fonts_;
    const QFontMetrics small(f.small);
    const QFontMetrics strong(f.strong);
    const int left = m::kRowPadX;
    const int right = width() - m::kRowPadX;
    const int top_h = std::max(strong.height(), small.height());
    Places at;
    const int copies_w = small.horizontalAdvance(copies_) + 1;
    at.copies = QRect(right - copies_w, m::kRowPadY + (top_h - small.height()) / 2, copies_w, small.height());
    // Takes what the count leaves free on the first line, and never less than 0. Both texts are
    // centred on the taller of the two fonts.
    at.reclaim = QRect(left, m::kRowPadY + (top_h - strong.height()) / 2,
                       std::max(0, at.copies.left() - m::kItemGap - left), strong.height());
    int y = m::kRowPadY + top_h + m::kLineGap;
    for (size_t j = 0; j < lines_.size(); ++j) {
        at.lines.emplace_back(left, y, std::max(0, right - left), small.height());
        y += small.height() + kDupLineGap;
    }
    return at;
}

void DupGroupRow::paintEvent(QPaintEvent* e) {
    ListedRow::paintEvent(e);
    const PanelFonts& f = panel_.fonts_;
    const Places at = places();
    QPainter p(this);
    paint_line(p, *this, visual(at.reclaim), f.strong, reclaim_colour_, reclaim_, Qt::ElideRight,
               Qt::AlignLeft);
    // The count is painted unshortened, which fits because places() gives it its full measured
    // width.
    paint_line(p, *this, visual(at.copies), f.small, copies_colour_, copies_, Qt::ElideNone,
               Qt::AlignRight);
    for (size_t j = 0; j < lines_.size() && j < at.lines.size(); ++j)
        paint_line(p, *this, visual(at.lines[j]), f.small, line_colour_, lines_[j], Qt::ElideRight,
                   Qt::AlignLeft);
}

DuplicatesPanel::DuplicatesPanel(AppContext& ctx, RightPanel& owner)
    : PanelCard(&owner), ctx_(ctx), owner_(owner), fonts_(owner.font()) {
    setObjectName(QStringLiteral("duplicates-panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);
    auto* head = new QHBoxLayout();
    head->setSpacing(m::kItemGap);
    heading_ = new PanelText(this, fonts_.heading);
    heading_->setObjectName(QStringLiteral("dup-heading"));
    mark_group(this, heading_);
    // Fixed, so that the heading takes just its own width, the sign follows directly after it and
    // the stretch pushes "Dismiss" to the trailing end.
    heading_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    info_ = new PanelText(this, fonts_.small);
    info_->setObjectName(QStringLiteral("dup-notice"));
    info_->set_text(QStringLiteral("ⓘ"));
    info_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dismiss_ = panel_button(this, fonts_.small, "dup-dismiss");
    head->addWidget(heading_);
    head->addWidget(info_);
    head->addStretch(1);
    head->addWidget(dismiss_);
    col->addLayout(head);
    auto* rows = new QWidget(this);
    rows->setObjectName(QStringLiteral("dup-rows"));
    rows_layout_ = new QVBoxLayout(rows);
    rows_layout_->setContentsMargins(0, m::kBlockGap - m::kLineGap, 0, 0);
    rows_layout_->setSpacing(m::kRowGap);
    col->addWidget(rows);
    // The search's result goes with the panel; the next search fills it again.
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        ctx_.update([](ScannerState& s) {
            // The list is const and shared, so it is replaced by an empty one and not cleared;
            // whoever still holds the old one keeps it unchanged. With dedup_done off, the next
            // sync() hides the panel.
            s.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>();
            s.dedup_done = false;
        });
    });
}

// Works in two stages with separate memories: the groups in scope depend on the result and the
// folder, the rows on those groups and on theme and language. A change of theme thus fills the
// rows again without scoping again. The return value is given on every path, also when nothing had
// to be done.
scope::DupShow DuplicatesPanel::sync(const ScannerState& s) {
    if (!s.dedup_done) {
        // Let go of a dismissed or outdated result: it may be large.
        scoped_ = false;
        scoped_from_.reset();
        groups_.clear();
        hide();
        return scope::DupShow::Hidden;
    }
    // Comparing the pointers is enough, as a new result comes as a new list. Holding the old list
    // in scoped_from_ also keeps its address from being given to a new one.
    if (!scoped_ || scoped_from_ != s.dup_groups || scoped_current_ != s.current_path) {
        // Needs dup_groups to be set whenever dedup_done is, since the pointer is dereferenced
        // without a test.
        groups_ = scope::scope_duplicates(*s.dup_groups, s.current_path);
        scoped_from_ = s.dup_groups;
        scoped_current_ = s.current_path;
        scoped_ = true;
        // New groups make the rows stale even if theme and language are the same.
        rows_valid_ = false;
    }
    // The first argument is true because an unfinished or dismissed search has already returned
    // above.
    const scope::DupShow show = scope::dup_show(true, groups_);
    setVisible(show == scope::DupShow::Groups);
    if (show != scope::DupShow::Groups) return show;

    std::string locale = i18n::current_locale();
    if (rows_valid_ && rows_light_ == s.light && rows_locale_ == locale) return show;
    rows_valid_ = true;
    rows_light_ = s.light;
    rows_locale_ = std::move(locale);

    const Palette& pal = theme_palette(s.light);
    set_light(s.light);
    heading_->set_text(tr_key("panel.duplicates"));
    heading_->set_colour(pal.text_muted);
    info_->set_colour(pal.text_faint);
    info_->setToolTip(
        notice_tooltip("notice.dup.title", "notice.dup.body", "notice.dup.settings_hint"));
    dismiss_->setText(tr_key("common.dismiss"));
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (i == pool_.size()) {
            auto* row = new DupGroupRow(*this, rows_layout_->parentWidget());
            rows_layout_->addWidget(row);
            pool_.push_back(row);
        }
        pool_[i]->set(i, groups_[i], s.light);
        pool_[i]->show();
    }
    // Rows beyond the current groups stay in the pool, hidden and without names, until a longer
    // list needs them.
    for (size_t i = groups_.size(); i < pool_.size(); ++i) pool_[i]->retire();
    return show;
}

}  // namespace kestrova::app::ui::panels

/*
 * Builds the right-hand column of panels and the small painted widgets they share. RightPanel
 * creates its panels once, and its sync() then passes the current ScannerState to them in turn;
 * changes travel the other way through ctx_.update(). Setters such as set_text() and
 * ShareBar::set() compare with the stored value first, so a sync that brings nothing new costs no
 * repaint there. Cards, bars and rows paint with theme_palette() colours picked by a stored light
 * flag, while buttons and labels take theirs from the style sheet of apply_theme().
 */
#include "app/ui/panels/panels.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/reveal.h"
#include "app/ui/common/accessible.h"
#include "app/ui/common/bidi_text.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/panels/panels_parts.h"
#include "core/i18n/catalog.h"

namespace kestrova::app::ui::panels {

namespace m = metrics::panels;
using models::state::ScannerState;

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QString tr_key(std::string_view key) { return qs(i18n::translate(key)); }

// The tooltip is rich text, so each translation is escaped: a "<" in it would otherwise start a
// tag. The three texts go into one arg() call, which fills the markers in a single pass; a "%2"
// inside a title is therefore not taken for a marker.
QString notice_tooltip(std::string_view title_key, std::string_view body_key,
                       std::string_view hint_key) {
    // A fixed-width table makes the tooltip wrap its long body into a readable column.
    return QStringLiteral("<table width=\"") + QString::number(m::kNoticeWidth) +
           QStringLiteral("\"><tr><td><p><b>%1</b></p><p>%2</p><p><i>%3</i></p></td></tr></table>")
               .arg(tr_key(title_key).toHtmlEscaped(), tr_key(body_key).toHtmlEscaped(),
                    tr_key(hint_key).toHtmlEscaped());
}

PanelFonts::PanelFonts(const QFont& base)
    : heading(scaled_font(base, 0.75, QFont::DemiBold)),
      small(extra_small(base)),
      body(base),
      strong(scaled_font(base, 1.0, QFont::DemiBold)),
      total(scaled_font(base, 1.125, QFont::DemiBold)) {}

// The button comes without a label; its owner sets one later, as NoDuplicatesPanel::sync() does.
// With the fixed size policy a layout keeps it at its size hint instead of stretching it.
QPushButton* panel_button(QWidget* parent, const QFont& font, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// --- PanelText ---------------------------------------------------------------------------

PanelText::PanelText(QWidget* parent, const QFont& font, Qt::TextElideMode elide,
                     Qt::Alignment align)
    : QWidget(parent), elide_(elide), align_(align) {
    mark_role(this, QAccessible::StaticText);
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The size hint follows the text's width, so the layout has to be told through updateGeometry();
// update() alone would repaint the new text in the old space. Screen readers get the full text,
// even where the painted one is shortened.
void PanelText::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// A colour changes no size, so a repaint is enough.
void PanelText::set_colour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

namespace {

// "ⓘ" (U+24D8) is in no Latin font shipped with the system, only in the CJK fonts: drawing it
// would load one of those (1.4 MiB resident) at start, or show an empty box where none is
// installed. It is painted as a ring with an "i" instead, the size of a capital letter.
constexpr char16_t kInfoMark = u'\u24D8';

// Must leave room for the ring that paint_info_mark() draws. A capital height of 10 gives 10 + 3 +
// 2 = 15; the ring is 13.33 wide and starts 1 px in, so it ends at 14.33.
int info_mark_width(const QFontMetrics& fm) { return fm.capHeight() + fm.capHeight() / 3 + 2; }

// The emptiness test has to come first, since front() needs at least one character.
bool starts_with_info_mark(const QString& text) {
    return !text.isEmpty() && text.front() == QChar(kInfoMark);
}

// save() and restore() keep the ring's pen, brush and small font away from the text that the
// caller draws next with the same painter.
void paint_info_mark(QPainter& p, const QRect& box, const QFontMetrics& fm, const QColor& colour) {
    const qreal d = fm.capHeight() + fm.capHeight() / 3.0;
    // center() names a whole pixel and the added half leads to its middle. In a box of height 21
    // with d at 12, the ring runs from 4.5 to 16.5, around 10.5.
    const QRectF ring(box.left() + 1, box.center().y() - d / 2 + 0.5, d, d);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, std::max(1.0, d / 12)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont small = p.font();
    // The letter grows with the ring but stays at 6 pixels or more: a d of 12 gives 8.
    small.setPixelSize(std::max(6, static_cast<int>(d * 0.7)));
    small.setBold(true);
    p.setFont(small);
    p.drawText(ring, Qt::AlignCenter, QStringLiteral("i"));
    p.restore();
}

}  // namespace

// Measures the same pieces that paintEvent() draws: with a leading mark, the ring's width plus the
// text without its first character. The spare pixel matches the one added there.
QSize PanelText::sizeHint() const {
    const QFontMetrics fm(font());
    if (starts_with_info_mark(text_))
        return {info_mark_width(fm) + fm.horizontalAdvance(text_.mid(1)) + 1, fm.height()};
    return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

// Any width will do: the text shortens itself instead of widening the column.
QSize PanelText::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void PanelText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(colour_);
    const QFontMetrics fm(font());
    if (starts_with_info_mark(text_)) {
        // The mark leads (on the right in a right-to-left window), the rest follows it.
        const int mark = info_mark_width(fm);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QString rest = text_.mid(1);
        // The text after the mark gets what the mark leaves, and not less than 0. In a widget 100
        // wide with a mark of 14, a rest of 120 is held to 86 and shortened.
        const int rest_width = std::min(fm.horizontalAdvance(rest) + 1, std::max(0, width() - mark));
        const int total = mark + rest_width;
        // As drawText would place it: leading alignment follows the direction.
        const Qt::Alignment visual = QStyle::visualAlignment(layoutDirection(), align_);
        // Left edge of mark and rest taken as one group. With a width of 100 and a total of 60 it
        // is 0 for left, 40 for right and 20 for centred text.
        int left = 0;
        if (visual & Qt::AlignRight) left = width() - total;
        else if (visual & Qt::AlignHCenter) left = (width() - total) / 2;
        // Right to left, the two swap places inside the group: with left at 40, a rest of 46 and a
        // mark of 14, the rest starts at 40 and the mark at 86.
        const QRect mark_box = rtl ? QRect(left + rest_width, 0, mark, height()) : QRect(left, 0, mark, height());
        const QRect rest_box = rtl ? QRect(left, 0, rest_width, height()) : QRect(left + mark, 0, rest_width, height());
        paint_info_mark(p, mark_box, fm, colour_);
        draw_line(p, layoutDirection(), rest_box, int(Qt::AlignLeft | Qt::AlignVCenter),
                  fm.elidedText(rest, elide_, rest_box.width()));
        return;
    }
    draw_line(p, layoutDirection(), rect(), int(align_ | Qt::AlignVCenter),
              fm.elidedText(text_, elide_, width()));
}

// --- PanelCard, ShareBar, chips, listed rows ---------------------------------------------------

PanelCard::PanelCard(QWidget* parent) : QWidget(parent) {}

void PanelCard::set_light(bool light) {
    if (light == light_) return;
    light_ = light;
    update();
}

void PanelCard::paintEvent(QPaintEvent*) {
    const Palette& pal = theme_palette(light_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(pal.border, 1));
    p.setBrush(pal.card_bg);
    // Moved in by half a pixel so that the 1 px border covers whole pixels and is not cut at the
    // edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m::kRadius, m::kRadius);
}

ShareBar::ShareBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(m::kBarHeight);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Clamped before the comparison, so 1.2 after 1.0 counts as no change.
void ShareBar::set(float fill, bool light) {
    fill = std::clamp(fill, 0.0f, 1.0f);
    if (fill == fill_ && light == light_) return;
    fill_ = fill;
    light_ = light;
    update();
}

void ShareBar::paintEvent(QPaintEvent*) {
    const Palette& pal = theme_palette(light_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = height() / 2.0;
    p.setBrush(pal.border);
    p.drawRoundedRect(QRectF(rect()), r, r);
    if (fill_ > 0.0f) {
        p.setBrush(pal.accent);
        // The fill is at least as wide as the bar is high, so a tiny share still shows as a round
        // dot. In a bar 200 wide and 6 high, a share of 0.01 would be 2 px and is drawn as 6; a
        // share of exactly 0 draws nothing.
        p.drawRoundedRect(QRectF(0, 0, std::max<qreal>(height(), width() * fill_), height()), r, r);
    }
}

// Room for the tag and its padding on all sides. paint_chip() centres the tag in the box it is
// given without shortening it, so the box should be at least this large for the same font.
QSize chip_size(const QFont& font, const QString& tag) {
    const QFontMetrics fm(font);
    return {fm.horizontalAdvance(tag) + 2 * m::kChipPadX, fm.height() + 2 * m::kChipPadY};
}

void paint_chip(QPainter& p, const QRect& box, const QFont& font, const QString& tag, QColor colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(box), m::kChipRadius, m::kChipRadius);
    // Dark text on light chips, white on dark ones, whatever the theme.
    const int luma = (299 * colour.red() + 587 * colour.green() + 114 * colour.blue()) / 1000;
    p.setPen(luma > 150 ? rgb(0x1A1814) : rgb(0xFFFFFF));
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, tag);
    p.restore();
}

// The two buttons are children without a layout: place_buttons() positions them by hand. Their
// object names stay empty until set_names() is called.
ListedRow::ListedRow(QWidget* parent, const QFont& button_font)
    : QWidget(parent), reveal_(panel_button(this, button_font, "")), queue_(panel_button(this, button_font, "")) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Clears the names as well as hiding the row, so a search by object name no longer finds it or its
// buttons. set_names() followed by showing it puts the row back in use.
void ListedRow::retire() {
    for (QObject* o : std::initializer_list<QObject*>{this, reveal_, queue_}) o->setObjectName(QString());
    hide();
}

// Appends the index to each prefix to tell the rows apart: "x-" with index 3 becomes "x-3".
void ListedRow::set_names(const char* row, const char* reveal, const char* queue, size_t i) {
    const QString n = QString::number(i);
    setObjectName(QString::fromLatin1(row) + n);
    reveal_->setObjectName(QString::fromLatin1(reveal) + n);
    queue_->setObjectName(QString::fromLatin1(queue) + n);
}

// Computes as if the window ran left to right, starting from the right padding; place_buttons()
// mirrors the result. With right at 290, a queue button of 60, a reveal button of 50 and a gap of
// 8, they start at 230 and 172. Each is centred in the given line by its own height.
ListedRow::ButtonPlaces ListedRow::button_places(int line_top, int line_height) const {
    const int right = width() - m::kRowPadX;
    const QSize queue = queue_->sizeHint();
    const QSize reveal = reveal_->sizeHint();
    ButtonPlaces at;
    at.queue = QRect(right - queue.width(), line_top + (line_height - queue.height()) / 2, queue.width(),
                     queue.height());
    at.reveal = QRect(at.queue.left() - m::kItemGap - reveal.width(),
                      line_top + (line_height - reveal.height()) / 2, reveal.width(), reveal.height());
    return at;
}

// The span that button_places() fills, without the padding at the row's edge.
int ListedRow::buttons_width() const {
    return reveal_->sizeHint().width() + m::kItemGap + queue_->sizeHint().width();
}

int ListedRow::buttons_height() const {
    return std::max(reveal_->sizeHint().height(), queue_->sizeHint().height());
}

// Runs on a resize and on a change of direction. A new label alters a button's size hint but
// triggers neither, so whoever sets one has to call this again.
void ListedRow::place_buttons() {
    const auto [top, height] = button_line();
    const ButtonPlaces at = button_places(top, height);
    reveal_->setGeometry(visual(at.reveal));
    queue_->setGeometry(visual(at.queue));
}

void ListedRow::paintEvent(QPaintEvent*) {
    if (!underMouse()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme_palette(light_).hover_bg);
    p.drawRoundedRect(QRectF(rect()), m::kRowRadius, m::kRowRadius);
}

void ListedRow::enterEvent(QEnterEvent*) { update(); }
void ListedRow::leaveEvent(QEvent*) { update(); }

void ListedRow::resizeEvent(QResizeEvent* e) {
    place_buttons();
    QWidget::resizeEvent(e);
}

void ListedRow::changeEvent(QEvent* e) {
    // Turning the direction leaves the row's size as it is, so no resize event would move the
    // buttons to the other side.
    if (e->type() == QEvent::LayoutDirectionChange) place_buttons();
    QWidget::changeEvent(e);
}

// In a right-to-left row 300 wide, a rectangle at 230 with a width of 60 lands at 10; left to
// right it comes back unchanged.
QRect ListedRow::visual(const QRect& logical) const {
    return QStyle::visualRect(layoutDirection(), rect(), logical);
}

// --- NoDuplicatesPanel --------------------------------------------------------------------

NoDuplicatesPanel::NoDuplicatesPanel(AppContext& ctx, QWidget* parent)
    : PanelCard(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("no-dups-panel"));
    // Reads the parent's font, so the parent must not be null.
    const PanelFonts fonts(parent->font());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("no-dups-text"));
    text_->setFont(fonts.small);
    text_->setWordWrap(true);
    dismiss_ = panel_button(this, fonts.small, "no-dups-dismiss");
    col->addWidget(text_);
    col->addWidget(dismiss_, 0, Qt::AlignLeft);
    // Only the finished search's flag goes: the (empty or out-of-scope) groups stay.
    connect(dismiss_, &QPushButton::clicked, this,
            [this] { ctx_.update([](ScannerState& s) { s.dedup_done = false; }); });
}

// Looks the texts up on each call instead of keeping them from the constructor, which leaves both
// empty.
void NoDuplicatesPanel::sync(const ScannerState& s) {
    set_light(s.light);
    text_->setText(tr_key("panel.no_duplicates"));
    dismiss_->setText(tr_key("common.dismiss"));
}

// --- RightPanel ---------------------------------------------------------------------------

RightPanel::RightPanel(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("right-panel"));
    // The paths of a tree read from a file may name nothing here.
    reveal = [this](const std::string& path) {
        // Asks for the state at each call, so a snapshot opened after this panel was built counts
        // too.
        if (!ctx_.state().snapshot_source) reveal::reveal_in_files(path);
    };
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kColumnPad, m::kColumnPad, m::kColumnPad, m::kColumnPad);
    col->setSpacing(m::kPanelGap);
    changes_ = new ChangesPanel(ctx_, this);
    selection_ = new SelectionPanel(*this);
    reclaim_ = new ReclaimPanel(ctx_, *this);
    duplicates_ = new DuplicatesPanel(ctx_, *this);
    no_duplicates_ = new NoDuplicatesPanel(ctx_, this);
    col->addWidget(changes_);
    ages_ = new AgesPanel(this);
    col->addWidget(selection_);
    col->addWidget(reclaim_);
    col->addWidget(duplicates_);
    col->addWidget(no_duplicates_);
    col->addWidget(ages_);
    // Takes up the spare height, so the visible panels stay together at the top.
    col->addStretch(1);
    changes_->hide();
    reclaim_->hide();
    duplicates_->hide();
    no_duplicates_->hide();
}

// Setting a style sheet makes Qt restyle the whole column, and sync() comes through here each
// time, so an unchanged theme returns early. themed_ marks the first call: without it, a first
// theme equal to the initial themed_light_ would leave the column without its style sheet.
void RightPanel::apply_theme(bool light) {
    if (themed_ && themed_light_ == light) return;
    themed_ = true;
    themed_light_ = light;
    const Palette& c = theme_palette(light);
    setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent;"
                                 " border: 1px solid %2; border-radius: %4px; padding: %5px %6px; }"
                                 "QPushButton:hover { background: %3; }"
                                 "QLabel { color: %7; }")
                      .arg(c.text.name(), c.border.name(), c.hover_bg.name(),
                           QString::number(m::kButtonRadius), QString::number(m::kButtonPadY),
                           QString::number(m::kButtonPadX), c.text_muted.name()) +
                  // The ring's extra pixel comes out of the padding: focus moves nothing.
                  focus_ring_css(QStringLiteral("QPushButton"),
                                 QStringLiteral("%1px %2px")
                                     .arg(std::max(0, m::kButtonPadY - 1))
                                     .arg(std::max(0, m::kButtonPadX - 1))));
}

// The result of duplicates_->sync() decides whether the no-duplicates panel appears, so that call
// has to come first. The panel is filled before it is shown and does not come up with old or empty
// texts; while hidden it is not synced at all.
void RightPanel::sync() {
    const ScannerState& s = ctx_.state();
    apply_theme(s.light);
    changes_->sync(s);
    selection_->sync(s);
    reclaim_->sync(s);
    const auto dups = duplicates_->sync(s);
    const bool none = dups == ::kestrova::panels::DupShow::NoDuplicates;
    if (none) no_duplicates_->sync(s);
    no_duplicates_->setVisible(none);
    ages_->sync(s);
}

}  // namespace kestrova::app::ui::panels

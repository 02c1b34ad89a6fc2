/*
 * Paints one volume card by hand and turns mouse and key input into signals. The constructor loads
 * the icons, fixes the height from the font and calls relayout(), which turns content_, the font
 * and the current width into the rectangles and shortened texts of geo_. paintEvent() and
 * mousePressEvent() work from geo_ and measure no text themselves, so a change of size or font has
 * to pass through relayout() first. build_vol_card() packs loose values into a VolCardContent and
 * returns a new card.
 */
#include "app/ui/pages/volumes_card.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "app/assets.h"
#include "app/ui/common/accessible.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "core/i18n/catalog.h"

namespace kestrova::app::ui::volumes {

using utils::disks::DriveKind;
namespace m = metrics::volumes;

namespace {

const QColor kUsageRed{0xE0, 0x5C, 0x5C};

// The length is passed along, so an embedded null byte does not cut the text short.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// content_height(), relayout() and paintEvent() share these font helpers: text painted in another
// font than it was measured in would no longer fit its rectangle.
QFont name_font(const QFont& base) {
    QFont f = base;
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont small_font(const QFont& base) { return extra_small(base); }

QFont badge_font(const QFont& base) {
    QFont f = small_font(base);
    f.setWeight(QFont::DemiBold);
    return f;
}

// The protocol of a network volume, the provider of a cloud drive; empty for a local one.
std::string badge_of(const DriveKind& kind) {
    if (const auto* n = kind.network()) return n->protocol;
    if (const auto* c = kind.cloud()) return c->provider;
    return {};
}

}  // namespace

// The test comes before the subtraction because an unsigned difference would wrap around to a huge
// number. Total 100 and free 30 give 70 used and a fraction of 0.7; total 100 and free 120 give 0
// and 0. With total 0 the fraction keeps its default and nothing is divided.
Usage usage_of(uint64_t total, uint64_t free) {
    Usage u;
    u.used = free > total ? 0 : total - free;
    if (total > 0) u.fraction = std::min(1.0, double(u.used) / double(total));
    return u;
}

// The limit itself still counts as blue: 0.85 is blue, 0.86 is red.
QColor usage_bar_color(double fraction) { return fraction > 0.85 ? kUsageRed : kActiveBlue; }

// The paths are string literals, so the pointer stays valid and nobody has to free it. Network is
// tested before cloud, the same order as in badge_of().
const char* icon_for(const DriveKind& kind) {
    if (kind.network()) return "icons/drive-network.svg";
    if (kind.cloud()) return "icons/drive-cloud.svg";
    return "icons/drive-local.svg";
}

VolCard::VolCard(VolCardContent content, const Palette& colors, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), colors_(colors) {
    // An icon named in the content wins over the kind's. The pointer may lead into content_.icon,
    // so it is used only here, while that string stays unchanged.
    const char* icon = content_.icon.empty() ? icon_for(content_.kind) : content_.icon.c_str();
    // If the asset does not load, icon_ stays null: paintEvent() then skips it, while relayout()
    // still keeps its space.
    if (auto svg = assets::load(icon)) icon_ = std::make_unique<QSvgRenderer>(*svg);
    if (content_.account) {
        if (auto svg = assets::load("icons/close.svg")) close_icon_ = std::make_unique<QSvgRenderer>(*svg);
    }
    // Enter presses the card: a button to a screen reader, with its sub-line as description.
    mark_pressable(this, QAccessible::Button);
    setAccessibleName(qs(content_.name));
    setAccessibleDescription(qs(content_.sub));
    setFocusPolicy(Qt::TabFocus);
    // An active card keeps the normal cursor and gets no hover background, yet a press on it still
    // emits pressed().
    if (!content_.active) setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(content_height());
    // Gives geo_ a first value at the widget's initial width; resizeEvent() computes it again for
    // later sizes.
    relayout();
}

VolCard::~VolCard() = default;

QSize VolCard::sizeHint() const { return {m::kPreferredWidth, content_height()}; }

QSize VolCard::minimumSizeHint() const { return {m::kMinimumWidth, content_height()}; }

// Adds up the same rows that relayout() places, so a row added to one must be added to the other,
// or the card cuts it off or leaves a gap. Font heights are fractional, hence the rounding up:
// 61.2 becomes 62.
int VolCard::content_height() const {
    const qreal name_h = QFontMetricsF(name_font(font())).height();
    const qreal small_h = QFontMetricsF(small_font(font())).height();
    qreal text = name_h + m::kLineGap + small_h;
    if (content_.kind.network()) text += m::kLineGap + small_h;
    qreal h = m::kPadY + std::max(text, m::kIcon);
    if (content_.show_usage) h += m::kBarGap + m::kBarHeight + m::kUsageGap + small_h;
    return int(std::ceil(h + m::kPadY));
}

// Walks y down from the top padding and fills a fresh CardGeometry, so the rectangles of parts
// this card lacks stay empty, which paintEvent() and mousePressEvent() read as "not there". Widths
// are held at 0 or more, so a very narrow card gets empty rectangles instead of negative ones.
void VolCard::relayout() {
    const QFont nf = name_font(font());
    const QFont sf = small_font(font());
    const QFont bf = badge_font(font());
    const QFontMetricsF nm(nf), sm(sf), bm(bf);
    const qreal w = width();
    const qreal left = m::kPadX + m::kIcon + m::kIconGap;
    const qreal right = std::max(left, w - m::kPadX);

    CardGeometry g;
    // The half pixel puts the middle of the 1 px border on pixel centres: antialiasing leaves it
    // sharp and the widget's edge does not cut it.
    g.frame = QRectF(0.5, 0.5, std::max(0.0, w - 1), std::max(0.0, height() - 1.0));

    qreal y = m::kPadY;
    const qreal head = nm.height() + m::kLineGap + sm.height();  // name and sub-line
    // Centred on the name and sub-line together; the third line of a network volume does not move
    // it.
    g.icon = QRectF(m::kPadX, y + (head - m::kIcon) / 2, m::kIcon, m::kIcon);

    // The name may run to the right padding unless a close icon or a badge ends it earlier. On an
    // account card the close icon wins, even if the kind has a provider to name.
    qreal name_right = right;
    if (content_.account) {
        g.close = QRectF(right - m::kCloseIcon, y + (nm.height() - m::kCloseIcon) / 2, m::kCloseIcon,
                         m::kCloseIcon);
        name_right = g.close.left() - m::kBadgeGap;
    } else if (const std::string badge = badge_of(content_.kind); !badge.empty()) {
        // The badge, padding included, takes at most half of the text column. With a column of 200
        // and a padding of 6, its text may be 100 - 12 = 88 wide before it is shortened.
        const qreal max_text = std::max(0.0, (right - left) / 2 - 2 * m::kBadgePadX);
        g.badge_text = bm.elidedText(qs(badge), Qt::ElideRight, max_text);
        const qreal bw = bm.horizontalAdvance(g.badge_text) + 2 * m::kBadgePadX;
        const qreal bh = bm.height() + 2 * m::kBadgePadY;
        g.badge = QRectF(right - bw, y + (nm.height() - bh) / 2, bw, bh);
        name_right = g.badge.left() - m::kBadgeGap;
    }
    g.name = QRectF(left, y, std::max(0.0, name_right - left), nm.height());
    g.name_text = nm.elidedText(qs(content_.name), Qt::ElideRight, g.name.width());
    y += nm.height() + m::kLineGap;

    // Sub-lines often end in a path: keep both ends visible.
    g.sub = QRectF(left, y, right - left, sm.height());
    g.sub_text = sm.elidedText(qs(content_.sub), Qt::ElideMiddle, g.sub.width());
    y += sm.height();

    if (const auto* n = content_.kind.network()) {
        y += m::kLineGap;
        g.source = QRectF(left, y, right - left, sm.height());
        g.source_text =
            sm.elidedText(qs(i18n::bidi_path(n->source)), Qt::ElideMiddle, g.source.width());
        y += sm.height();
    }
    // Text shorter than the icon still takes up the icon's height, as in content_height().
    y = std::max(y, m::kPadY + m::kIcon);

    if (content_.show_usage) {
        y += m::kBarGap;
        const qreal full = std::max(0.0, w - 2 * m::kPadX);
        g.bar = QRectF(m::kPadX, y, full, m::kBarHeight);
        // The fraction comes from the caller and is clamped so that the fill cannot leave the
        // track. A track of 200 with a fraction of 0.25 is filled for 50.
        g.bar_fill =
            QRectF(m::kPadX, y, full * std::clamp(content_.fraction, 0.0, 1.0), m::kBarHeight);
        y += m::kBarHeight + m::kUsageGap;
        // The free text sits on the right; the used text gets what is left.
        const qreal free_w = std::min(sm.horizontalAdvance(qs(content_.free_text)), full / 2);
        g.free = QRectF(m::kPadX + full - free_w, y, free_w, sm.height());
        g.free_text = sm.elidedText(qs(content_.free_text), Qt::ElideRight, free_w);
        g.used = QRectF(m::kPadX, y, std::max(0.0, full - free_w - m::kBadgeGap), sm.height());
        g.used_text = sm.elidedText(qs(content_.used_text), Qt::ElideRight, g.used.width());
    }
    geo_ = std::move(g);
}

void VolCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const CardGeometry& g = geo_;

    p.setPen(QPen(content_.active ? kActiveBlue : kInactiveBorder, 1));
    p.setBrush(hovered_ && !content_.active ? colors_.hover_bg : colors_.card_bg);
    p.drawRoundedRect(g.frame, m::kRadius, m::kRadius);

    if (icon_ && icon_->isValid()) icon_->render(&p, g.icon);
    if (close_icon_ && close_icon_->isValid() && !g.close.isEmpty()) close_icon_->render(&p, g.close);

    p.setFont(name_font(font()));
    p.setPen(colors_.text);
    p.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter, g.name_text);

    if (!g.badge.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors_.border);
        p.drawRoundedRect(g.badge, g.badge.height() / 2, g.badge.height() / 2);
        p.setFont(badge_font(font()));
        p.setPen(colors_.text_muted);
        p.drawText(g.badge, Qt::AlignCenter, g.badge_text);
    }

    const QFont sf = small_font(font());
    p.setFont(sf);
    p.setPen(colors_.text_muted);
    p.drawText(g.sub, Qt::AlignLeft | Qt::AlignVCenter, g.sub_text);
    if (!g.source.isEmpty()) {
        p.setPen(colors_.text_faint);
        p.drawText(g.source, Qt::AlignLeft | Qt::AlignVCenter, g.source_text);
    }

    if (!g.bar.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors_.border);
        p.drawRoundedRect(g.bar, m::kBarHeight / 2, m::kBarHeight / 2);
        if (g.bar_fill.width() > 0) {
            p.setBrush(usage_bar_color(content_.fraction));
            p.drawRoundedRect(g.bar_fill, m::kBarHeight / 2, m::kBarHeight / 2);
        }
        p.setPen(colors_.text_muted);
        p.drawText(g.used, Qt::AlignLeft | Qt::AlignVCenter, g.used_text);
        p.setPen(colors_.text_faint);
        p.drawText(g.free, Qt::AlignRight | Qt::AlignVCenter, g.free_text);
    }
    // Inside the border: an active card's border is already blue.
    if (hasFocus()) {
        // The radius shrinks by the same inset, so the ring's corners run parallel to the
        // border's.
        const qreal in = metrics::focus::kCardInset;
        paint_focus_ring(p, g.frame.adjusted(in, in, -in, -in),
                         std::max<qreal>(0, m::kRadius - in));
    }
}

void VolCard::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

// Acts when the button goes down, not on release. The close icon reacts kCloseSlop beyond its
// picture on each side; the isEmpty() test is needed because an empty rectangle grown by that much
// would become a live spot in the top left corner of cards without the icon.
void VolCard::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        e->accept();
        // The close icon keeps its press from the card.
        if (!geo_.close.isEmpty() && geo_.close.adjusted(-m::kCloseSlop, -m::kCloseSlop, m::kCloseSlop,
                                                         m::kCloseSlop).contains(e->position())) {
            Q_EMIT close_pressed();
        } else {
            Q_EMIT pressed();
        }
        return;
    }
    if (e->button() == Qt::RightButton) {
        e->accept();
        Q_EMIT right_pressed(e->position().toPoint());
        return;
    }
    QWidget::mousePressEvent(e);
}

void VolCard::keyPressEvent(QKeyEvent* e) {
    // Qt flags the Enter key of the number pad with KeypadModifier, which would fail the
    // comparison with NoModifier. Other modifiers do count: Ctrl+Enter goes on to the base class.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    if (mods == Qt::NoModifier &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        e->accept();
        Q_EMIT pressed();
    } else if ((key == Qt::Key_Menu && mods == Qt::NoModifier) ||
               (key == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        e->accept();
        Q_EMIT right_pressed(rect().center());
    } else {
        QWidget::keyPressEvent(e);
    }
}

void VolCard::focusInEvent(QFocusEvent* e) {
    // paintEvent() draws the ring from hasFocus(), so gaining and losing focus both need a
    // repaint.
    update();
    QWidget::focusInEvent(e);
}

void VolCard::focusOutEvent(QFocusEvent* e) {
    update();
    QWidget::focusOutEvent(e);
}

void VolCard::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    QWidget::enterEvent(e);
}

void VolCard::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(e);
}

// A new font changes the row heights and where texts are cut. setFixedHeight() leads to a resize
// event only if the height really changes, so relayout() is called directly as well: a font of
// equal height but wider letters would otherwise keep the old texts.
void VolCard::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        setFixedHeight(content_height());
        relayout();
        update();
    }
}

// Leaves icon and account at their defaults, so the card shows its kind's icon and has no close
// icon. The parent owns the new card; without a parent the caller does.
VolCard* build_vol_card(std::string name, std::string sub, std::string used_text,
                        std::string free_text, bool active, bool show_usage, std::string target,
                        DriveKind kind, double fraction, const Palette& colors, QWidget* parent) {
    VolCardContent content;
    content.name = std::move(name);
    content.sub = std::move(sub);
    content.used_text = std::move(used_text);
    content.free_text = std::move(free_text);
    content.active = active;
    content.show_usage = show_usage;
    content.target = std::move(target);
    content.kind = std::move(kind);
    content.fraction = fraction;
    return new VolCard(std::move(content), colors, parent);
}

}  // namespace kestrova::app::ui::volumes

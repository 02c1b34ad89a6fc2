/*
 * Builds the parts of a modal box: the frame with its column, the labels and the buttons. The box
 * carries a single style sheet, and the children set only "tone" and "kind" properties that its
 * selectors match, so property strings and selectors must change together. A further property
 * marks the default button, which the overlay layer looks up for focus and Enter.
 */
#include "app/ui/modals/modals_box.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"

namespace kestrova::app::ui::modals {

namespace m = metrics::modals;

namespace {

// Written by set_default_button() and read by default_button(); a button without it reads as
// false.
constexpr char kDefaultProperty[] = "kestrova_default";

// HexRgb drops the alpha channel: black at alpha 0x66 comes out as "#000000", fully opaque.
QString css(const QColor& c) { return c.name(QColor::HexRgb); }

// The strings must equal the tone values in box_style(). "text" has no rule of its own there and
// takes the plain QLabel colour.
const char* tone_name(Tone tone) {
    switch (tone) {
        case Tone::Text:
            return "text";
        case Tone::Muted:
            return "muted";
        case Tone::Faint:
            return "faint";
        case Tone::Accent:
            return "accent";
    }
    return "text";
}

// As with the tones, "secondary" has no rule of its own: the plain QPushButton rules are its look,
// which also makes it a harmless fallback.
const char* kind_name(ButtonKind kind) {
    switch (kind) {
        case ButtonKind::Primary:
            return "primary";
        case ButtonKind::Secondary:
            return "secondary";
        case ButtonKind::Corner:
            return "corner";
        case ButtonKind::Link:
            return "link";
    }
    return "secondary";
}

// One style sheet per box: the children pick their colours by their "tone" and "kind"
// properties, so that a theme switch only needs a rebuilt box.
QString box_style(const QString& name, const Palette& p) {
    // "#%1" matches by object name, so the card's background and border apply to the box and not
    // to each child. The arguments fill %1 to %9 in the order given: %7 is the accent, and %9 the
    // accent at 115 percent brightness for the primary button's hover.
    return QStringLiteral(
               "#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }"
               "QLabel { background: transparent; border: none; color: %4; }"
               "QLabel[tone=\"muted\"] { color: %5; }"
               "QLabel[tone=\"faint\"] { color: %6; }"
               "QLabel[tone=\"accent\"] { color: %7; }"
               "QPushButton { color: %4; background: transparent; border: 1px solid %3;"
               " border-radius: 6px; padding: 6px 14px; }"
               "QPushButton:hover { background: %8; }"
               "QPushButton[kind=\"primary\"] { color: %2; background: %7; border-color: %7; }"
               "QPushButton[kind=\"primary\"]:hover { background: %9; border-color: %9; }"
               "QPushButton[kind=\"corner\"] { color: %5; border: none; padding: 0px; }"
               "QPushButton[kind=\"corner\"]:hover { color: %4; background: %8; }"
               "QPushButton[kind=\"link\"] { color: %7; border: 2px solid transparent;"
               " padding: 0px; text-align: left; }"
               "QPushButton[kind=\"link\"]:hover { background: transparent;"
               " text-decoration: underline; }")
               .arg(name, css(p.card_bg), css(p.border), css(p.text), css(p.text_muted),
                    css(p.text_faint), css(p.accent), css(p.hover_bg), css(p.accent.lighter(115))) +
           // Last, so that it wins over the kinds' borders; corner and link keep their size.
           focus_ring_css(QStringLiteral("QPushButton"), QStringLiteral("5px 13px")) +
           focus_ring_css(QStringLiteral("QPushButton[kind=\"corner\"]"), QStringLiteral("0px")) +
           focus_ring_css(QStringLiteral("QPushButton[kind=\"link\"]"), QStringLiteral("0px"));
}

}  // namespace

// The box has no parent yet: the caller must give it one, as modal_centered() does by adding it to
// its grid. Only the width is fixed; the height follows the column's content.
QFrame* modal_box(const QString& name, const Palette& pal, int width) {
    auto* box = new QFrame;
    box->setObjectName(name);
    box->setStyleSheet(box_style(name, pal));
    box->setFixedWidth(width);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(m::kBoxPad, m::kBoxPad, m::kBoxPad, m::kBoxPad);
    col->setSpacing(m::kBoxGap);
    return box;
}

// The cast is unchecked, so pass only a box from modal_box(), whose layout is a QVBoxLayout.
QVBoxLayout* box_column(QFrame* box) { return static_cast<QVBoxLayout*>(box->layout()); }

QLabel* box_label(const QString& text, Tone tone, qreal size, QFont::Weight weight, QWidget* box) {
    auto* label = new QLabel(text, box);
    // Set before the label is first shown. Qt does not evaluate property selectors again by
    // itself, so changing the tone of a visible label would not recolour it.
    label->setProperty("tone", tone_name(tone));
    // size is a factor on the box's font, not a point size.
    label->setFont(scaled_font(box->font(), size, weight));
    label->setWordWrap(true);
    // Names and error texts may contain markup characters; "<b>" is shown as typed, not
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* box_title(const QString& text, QWidget* box) {
    return box_label(text, Tone::Text, 1.125, QFont::DemiBold, box);
}

QPushButton* box_button(const QString& text, const QString& name, ButtonKind kind,
                        std::function<void()> on_click, QWidget* box) {
    auto* button = new QPushButton(text, box);
    // The name is also how the overlay layer finds its default and first controls, so it must
    // match the names in the layer's entries.
    button->setObjectName(name);
    button->setProperty("kind", kind_name(kind));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(
        kind == ButtonKind::Corner
            ? scaled_font(box->font(), 1.25, QFont::Normal)
            : scaled_font(box->font(), 0.875,
                          kind == ButtonKind::Primary ? QFont::DemiBold : QFont::Normal));
    if (kind == ButtonKind::Corner) button->setFixedSize(m::kCornerButton, m::kCornerButton);
    // Enter presses the focused button, as in a dialog (boxes are not QDialogs).
    button->setAutoDefault(true);
    // on_click must not be empty, since it is called without a test. With box as context, the
    // connection ends when either the box or the button is destroyed.
    QObject::connect(button, &QPushButton::clicked, box, [fn = std::move(on_click)] { fn(); });
    return button;
}

// Does not clear an earlier mark: use it for one button per overlay, because default_button()
// returns the first marked one it finds.
void set_default_button(QPushButton* button) { button->setProperty(kDefaultProperty, true); }

// Also returns a disabled button; callers check isEnabled() before focusing or clicking it.
QPushButton* default_button(QWidget* overlay) {
    for (QPushButton* b : overlay->findChildren<QPushButton*>()) {
        if (b->property(kDefaultProperty).toBool()) return b;
    }
    return nullptr;
}

}  // namespace kestrova::app::ui::modals

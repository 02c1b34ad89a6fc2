// The look shared by the modal boxes of the window: the box itself and the texts and buttons
// inside it, all in the colours of the current theme.
#pragma once

#include <QFont>
#include <QFrame>
#include <QString>
#include <functional>

#include "app/ui/common/palette.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrova::app::ui::modals {

// Text colours of a box: palette entries text, text_muted, text_faint, accent.
enum class Tone { Text, Muted, Faint, Accent };

enum class ButtonKind {
    Primary,    // the main action: accent background
    Secondary,  // outlined
    Corner,     // the borderless "×" of a corner
    Link,       // accent text, no frame
};

// A modal box named name, width px wide: card_bg with a 1 px border, 12 px radius and 20 px
// padding, laid out as a column (box->layout() is that QVBoxLayout).
QFrame* modal_box(const QString& name, const Palette& pal, int width);
QVBoxLayout* box_column(QFrame* box);

// A text of the box; long texts wrap.
QLabel* box_label(const QString& text, Tone tone, qreal size, QFont::Weight weight, QWidget* box);
// The title of a modal: 1.125 of the base size, weight 600.
QLabel* box_title(const QString& text, QWidget* box);
// A button named name whose click runs on_click. Enter and Space press it while it has focus;
// it shows the focus ring.
QPushButton* box_button(const QString& text, const QString& name, ButtonKind kind,
                        std::function<void()> on_click, QWidget* box);

// Makes button its box's default: the one that takes the focus when the modal opens and that
// Enter presses while no other button has the focus.
void set_default_button(QPushButton* button);
// The default button inside overlay, or null.
QPushButton* default_button(QWidget* overlay);

}  // namespace kestrova::app::ui::modals

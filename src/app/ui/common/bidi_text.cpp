/*
 * Takes the alignment from the widget's direction and the reading order from the text, then passes
 * both to the painter as fixed flags.
 */
#include "app/ui/common/bidi_text.h"

#include <QStyle>

namespace kestrova::app::ui {

void draw_line(QPainter& p, Qt::LayoutDirection side, const QRectF& box, int text_flags,
               const QString& text) {
    const Qt::Alignment align =
        QStyle::visualAlignment(side, Qt::Alignment(text_flags) & Qt::AlignHorizontal_Mask);
    // AlignAbsolute keeps drawText from mirroring the already turned alignment a second time.
    const int flags = (text_flags & ~int(Qt::AlignHorizontal_Mask)) | int(align) |
                      Qt::AlignAbsolute |
                      (text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    p.drawText(box, flags, text);
}

}  // namespace kestrova::app::ui

/*
 * Packs a path and its size into private drag data, reads them back on the drop side, and paints
 * the pill shown during the drag. Starting a drag joins the two: the same DragPath fills the
 * payload and labels the picture.
 */
#include "app/ui/common/drag_path.h"

#include <QDataStream>
#include <QDrag>
#include <QFont>
#include <QFontMetrics>
#include <QIODevice>
#include <QPainter>
#include <QWidget>

#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::app::ui {

namespace m = metrics::drag;

std::unique_ptr<QMimeData> to_mime(const DragPath& drag) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The path goes as raw bytes with their length, so names that are not valid UTF-8 survive the
    // trip. from_mime must read the same fields in the same order and types.
    out << QByteArray::fromStdString(drag.path) << quint64(drag.size);
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(DRAG_PATH_MIME), bytes);
    return data;
}

std::optional<DragPath> from_mime(const QMimeData* data) {
    if (data == nullptr || !data->hasFormat(QString::fromLatin1(DRAG_PATH_MIME))) return {};
    QByteArray bytes = data->data(QString::fromLatin1(DRAG_PATH_MIME));
    QDataStream in(bytes);
    QByteArray path;
    quint64 size = 0;
    in >> path >> size;
    // A payload that ends too early sets the stream's status, and the drop then counts as carrying
    // no path.
    if (in.status() != QDataStream::Ok) return {};
    return DragPath{path.toStdString(), size};
}

QString drag_label(std::string_view path) {
    const auto name = utils::file_name(path);
    return QString::fromStdString(name ? utils::to_utf8_lossy(*name) : utils::display_path(path));
}

QPixmap drag_picture(const DragPath& drag, const QFont& base_font, qreal device_pixel_ratio) {
    const QFont font = extra_small(base_font);
    const QFontMetrics fm(font);
    const QString label = drag_label(drag.path);
    // The taller of dot and text sets the height: with a 15 pixel font the pill is 6 + 15 + 6 = 27
    // high, and the 8 pixel dot starts at 9.5.
    const int content_h = std::max(m::kDot, fm.height());
    const QSize size(m::kPadX + m::kDot + m::kGap + fm.horizontalAdvance(label) + m::kPadX,
                     m::kPadY + content_h + m::kPadY);

    const qreal dpr = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
    // The pixmap is sized in device pixels but painted in logical ones: a 100 by 27 pill at ratio
    // 2 gets 200 by 54 pixels.
    QPixmap pix(size * dpr);
    pix.setDevicePixelRatio(dpr);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = rgb(0x1C1A17);
    bg.setAlpha(0xF2);
    p.setPen(QPen(kActiveBlue, 1));
    p.setBrush(bg);
    // Insetting by half a pixel keeps the one-pixel border whole within the pixmap's edge.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), m::kRadius,
                      m::kRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(kActiveBlue);
    p.drawEllipse(QRectF(m::kPadX, (size.height() - m::kDot) / 2.0, m::kDot, m::kDot));
    p.setPen(rgb(0xF5F0E8));
    p.setFont(font);
    p.drawText(
        QRect(m::kPadX + m::kDot + m::kGap, m::kPadY, fm.horizontalAdvance(label), content_h),
        Qt::AlignLeft | Qt::AlignVCenter, label);
    return pix;
}

void start_path_drag(QWidget* source, const DragPath& drag) {
    auto* d = new QDrag(source);
    // The drag takes ownership of the released data, and Qt disposes of the drag object itself
    // after exec.
    d->setMimeData(to_mime(drag).release());
    const QPixmap pix = drag_picture(drag, source->font(), source->devicePixelRatioF());
    d->setPixmap(pix);
    // The pill hangs just below and to the right of the pointer, leaving the target visible.
    d->setHotSpot(QPoint(-m::kPointerOffset, -m::kPointerOffset));
    d->exec(Qt::CopyAction);
}

}  // namespace kestrova::app::ui

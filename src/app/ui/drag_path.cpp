/*
 * Packs a path and its size into drag data and unpacks them again; both directions must agree on
 * field order and types.
 */
#include "app/ui/drag_path.h"

#include <QDataStream>
#include <QDrag>
#include <QIODevice>
#include <QWidget>

namespace kestrova::app::ui {

std::unique_ptr<QMimeData> to_mime(const DragPath& drag) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The path travels as raw bytes with its length in front, so names that aren't valid UTF-8
    // survive.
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
    // A payload cut short fails here, so no half-read path is returned.
    if (in.status() != QDataStream::Ok) return {};
    return DragPath{path.toStdString(), size};
}

void start_path_drag(QWidget* source, const DragPath& drag) {
    auto* d = new QDrag(source);
    // The drag takes ownership of the data, and Qt deletes the drag itself afterwards.
    d->setMimeData(to_mime(drag).release());
    d->exec(Qt::CopyAction);
}

}  // namespace kestrova::app::ui

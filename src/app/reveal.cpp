#include "app/reveal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>

#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::app::reveal {

namespace {

// Opens folder in the default file manager, detached.
void open_folder(const std::string& folder) {
    // A valid UTF-8 path goes as itself (what xdg-open handles best); other bytes cannot pass
    // through a QString unchanged, so they go as a URI.
    const QString arg =
        utils::is_valid_utf8(folder) ? QString::fromStdString(folder) : file_uri(folder);
    QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{arg});
}

}  // namespace

QString file_uri(std::string_view path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

void reveal_in_files(const std::string& path) {
    const std::string folder = utils::parent_path(path).value_or(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open_folder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file_uri(path)} << QString();  // no start-up notification id
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* w) {
                         if (w->isError()) open_folder(folder);
                         w->deleteLater();
                     });
}

}  // namespace kestrova::app::reveal

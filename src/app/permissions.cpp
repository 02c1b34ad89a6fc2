#include "app/permissions.h"

#include <QProcess>
#include <QStandardPaths>

namespace kestrova::app::permissions {

void open_fda_settings() {
    const QString panel = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (panel.isEmpty()) return;
    QProcess::startDetached(panel, {QStringLiteral("applications")});
}

}  // namespace kestrova::app::permissions

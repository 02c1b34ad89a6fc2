/*
 * Serves SVG images from the Qt resources, as raw bytes or drawn into a multi-size icon. load()
 * checks a path against a fixed table before it touches the resource system, and icon() draws what
 * load() returns.
 */
#include "app/assets.h"

#include <QFile>
#include <QSvgRenderer>
#include <QPainter>
#include <QPixmap>
#include <array>

// The images are compiled into this static library; its resources must be registered by hand.
static void register_compiled_assets() { Q_INIT_RESOURCE(assets); }

namespace kestrova::app::assets {

namespace {
constexpr std::array<std::string_view, 8> kPaths = {
    "icons/close.svg",       "icons/dropbox.svg",       "icons/logo-mark.svg",
    "icons/drive-local.svg", "icons/drive-cloud.svg",   "icons/drive-network.svg",
    "icons/kestrova-icon.svg", "icons/kestrova-icon-topbar.svg"};
}  // namespace

std::optional<QByteArray> load(std::string_view path) {
    bool known = false;
    for (auto p : kPaths) known = known || p == path;
    if (!known) return std::nullopt;
    // The static runs the registration once, on the first known path and ahead of the open below,
    // which would find nothing without it.
    static const bool registered = (register_compiled_assets(), true);
    (void)registered;
    QFile f(QStringLiteral(":/kestrova/") + QString::fromUtf8(path.data(), qsizetype(path.size())));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

QStringList list(std::string_view) { return {}; }

QIcon icon(std::string_view path) {
    auto svg = load(path);
    if (!svg) return {};
    QSvgRenderer renderer(*svg);
    QIcon out;
    for (int side : {16, 32, 64, 128, 256}) {
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        renderer.render(&p);
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

}  // namespace kestrova::app::assets

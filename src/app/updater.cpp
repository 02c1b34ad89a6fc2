#include "app/updater.h"

#include <QCoreApplication>

#include "app/updater_controller.h"
#include "app/updater_dialog.h"

namespace kestrova::app::updater {

namespace {

Controller* g_controller = nullptr;

// Created at most once; the application object owns it, so a fetch still running at exit is
// cancelled and joined instead of outliving the event loop.
Controller& ensure_controller() {
    if (!g_controller) {
        g_controller = new Controller(build_options(), QCoreApplication::instance());
        QObject::connect(g_controller, &QObject::destroyed, [] { g_controller = nullptr; });
    }
    return *g_controller;
}

}  // namespace

Controller* global_controller() { return g_controller; }

Options build_options() {
    Options o;
    o.feed_url = KESTROVA_UPDATE_FEED_URL;
    o.running_version = KESTROVA_VERSION;
    o.present = [](const Report& r) { show_report(r); };
    return o;
}

}  // namespace kestrova::app::updater

extern "C" {

void kestrova_updater_start(void) {
    using namespace kestrova::app::updater;
    if (global_controller()) return;
    ensure_controller().start();
}

void kestrova_updater_check_now(void) { kestrova::app::updater::ensure_controller().check_now(); }
}

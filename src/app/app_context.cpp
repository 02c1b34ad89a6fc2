/*
 * Carries redraw requests and delayed tasks from core code onto the Qt event loop. QtUi passes
 * redraws to its AppContext, which merges them into one queued changed() signal, and turns tasks
 * into single-shot timers.
 */
#include "app/app_context.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

namespace kestrova::app {

QtUi::QtUi(AppContext& ctx) : ctx_(ctx) {}

void QtUi::redraw() { ctx_.redraw(); }

void QtUi::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    auto arm = [this, delay, task = std::move(task)]() mutable {
        // With this as the timer's context object, a task still waiting when the QtUi is destroyed
        // is dropped.
        QTimer::singleShot(delay, this, std::move(task));
    };
    if (QThread::currentThread() == thread()) {
        arm();
    } else {
        // Timers belong to the user-interface thread: hand the arming over to it.
        QMetaObject::invokeMethod(this, std::move(arm), Qt::QueuedConnection);
    }
}

bool QtUi::window_active() const { return QApplication::activeWindow() != nullptr; }

AppContext::AppContext(models::state::ScannerState state, std::string settings_dir,
                       QObject* parent)
    : QObject(parent),
      state_(std::move(state)),
      settings_dir_(std::move(settings_dir)),
      ui_(std::make_unique<QtUi>(*this)) {}

AppContext::~AppContext() = default;

void AppContext::update(const std::function<void(models::state::ScannerState&)>& fn) {
    fn(state_);
    redraw();
}

void AppContext::redraw() {
    if (redraw_pending_) return;
    redraw_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal goes out, so a redraw requested by a slot of changed() queues
        // another one.
        redraw_pending_ = false;
        Q_EMIT changed();
    });
}

}  // namespace kestrova::app

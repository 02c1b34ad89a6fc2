/*
 * Runs at most one feed check at a time and decides whether its result is told. start() and
 * check_now() lead to begin_check(), whose worker thread fetches the feed and queues finish() on
 * this object's thread. The flags are touched only there; the worker shares just the atomic
 * cancel_.
 */
#include "app/updater_controller.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <QMetaObject>

#include "app/updater_fetch.h"

namespace kestrova::app::updater {

namespace feed = utils::update_feed;

Controller::Controller(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

// The flag must be set before the join, or the destructor would wait for the whole fetch. The join
// keeps the worker from using a destroyed object.
Controller::~Controller() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    // A result the worker posted before it ended is dropped with this object's pending events.
}

void Controller::start() {
    if (started_) return;
    started_ = true;
    if (options_.feed_url.empty()) return;
    begin_check(false);
}

void Controller::check_now() {
    if (options_.feed_url.empty()) {
        Report r;
        r.outcome = Outcome::NoFeed;
        r.running_version = options_.running_version;
        if (options_.present) options_.present(r);
        return;
    }
    begin_check(true);
}

void Controller::begin_check(bool interactive) {
    if (busy_) {
        interactive_ = interactive_ || interactive;
        return;
    }
    busy_ = true;
    interactive_ = interactive;
    // The previous worker has posted its result already; it is ending or ended.
    if (worker_.joinable()) worker_.join();
    try {
        // The worker gets its own copy of the address and does not read options_.
        worker_ = std::thread([this, url = options_.feed_url] {
            auto fetched = fetch_feed(url, cancel_);
            QMetaObject::invokeMethod(
                this, [this, fetched = std::move(fetched)] { finish(fetched); },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

void Controller::finish(const utils::Result<std::string, std::string>& fetched) {
    Report r;
    r.running_version = options_.running_version;
    if (!fetched) {
        r.error = fetched.error();
    } else {
        feed::Assessment a = feed::assess(options_.running_version, fetched.value());
        r.outcome = a.verdict == feed::Verdict::Newer      ? Outcome::Newer
                    : a.verdict == feed::Verdict::UpToDate ? Outcome::UpToDate
                                                           : Outcome::Failed;
        r.feed = std::move(a.feed);
        r.error = std::move(a.error);
    }
    // Decided before the flags are cleared. They are cleared before the call because present may
    // start another check, which begin_check() would otherwise merge into this finished one.
    bool tell = interactive_ || r.outcome == Outcome::Newer;
    busy_ = false;
    interactive_ = false;
    if (tell && options_.present) options_.present(r);
}

}  // namespace kestrova::app::updater

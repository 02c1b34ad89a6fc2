// A scan worker that walks for real but holds the walk at its first reported file until the
// run is cancelled, so that a test can act while a scan is surely under way.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/runs/scan_run.h"
#include "core/scanner/fs.h"

namespace kestrova::testing {

class HeldWalk {
  public:
    // The worker to put in ScanHooks::worker.
    runs::scan_run::ScanWorker worker() const {
        return [held = held_](const std::string& path, models::state::ScanLive& live,
                              runs::scan_run::ScanSender sender) {
            std::atomic<bool> first{true};
            auto result = scanner::fs::scan_root_frac(
                path,
                [&](std::string_view name, uint64_t bytes) {
                    runs::scan_run::report_item(live, name, bytes);
                    if (!first.exchange(false)) return;
                    held->store(true);
                    while (live.cancel.load() == models::scan_cancel::Cancel::None) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                },
                {}, live.basis, {}, scanner::fs::ScanControl{&live.cancel, &live.folders});
            sender.set_value(std::move(result));
        };
    }

    // Waits until the walk is held (bounded, so that a broken run fails instead of hanging).
    bool wait() const {
        for (int i = 0; i < 60000 && !held_->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return held_->load();
    }

  private:
    std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kestrova::testing

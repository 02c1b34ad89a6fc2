// A Ui that records what core code asks of the window and runs scheduled tasks only when the
// test says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/runs/ui.h"

namespace kestrova::testing {

class RecordingUi final : public runs::ui::Ui {
  public:
    void redraw() override { ++redraws; }

    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mu_);
        delays_.push_back(delay);
        queue_.push_back(std::move(task));
    }

    bool window_active() const override { return active; }

    // Runs the tasks queued so far, oldest first, ignoring their delays; tasks they schedule
    // wait for the next call. Returns how many ran.
    size_t run_scheduled() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mu_);
            batch.swap(queue_);
        }
        for (auto& task : batch) task();
        return batch.size();
    }

    size_t pending() const {
        std::lock_guard lock(mu_);
        return queue_.size();
    }

    // The delay of every schedule call so far, in call order.
    std::vector<std::chrono::milliseconds> delays() const {
        std::lock_guard lock(mu_);
        return delays_;
    }

    int redraws = 0;
    bool active = true;

  private:
    mutable std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::chrono::milliseconds> delays_;
};

}  // namespace kestrova::testing

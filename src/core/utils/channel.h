// An unbounded multi-producer queue between threads: workers send, a polling task on the
// interface thread receives. Share one through std::shared_ptr (or a std::weak_ptr on the
// sending side when sends may outlive the receiver).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova::utils {

template <typename T>
class Channel {
  public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues value; false (and value dropped) once the channel is closed. Any thread.
    bool send(T value) {
        {
            std::lock_guard lock(mu_);
            if (closed_) return false;
            queue_.push_back(std::move(value));
        }
        cv_.notify_one();
        return true;
    }

    // The oldest queued message, or none when the queue is empty. Never blocks.
    std::optional<T> try_recv() {
        std::lock_guard lock(mu_);
        return pop_locked();
    }

    // Blocks until a message is queued; none once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    // Like recv, but gives up with none after timeout.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(const std::chrono::duration<Rep, Period>& timeout) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    // Refuses further sends; queued messages can still be received. Wakes blocked receivers.
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

    // Number of queued messages (a snapshot).
    size_t size() const {
        std::lock_guard lock(mu_);
        return queue_.size();
    }

  private:
    std::optional<T> pop_locked() {
        if (queue_.empty()) return std::nullopt;
        std::optional<T> out(std::move(queue_.front()));
        queue_.pop_front();
        return out;
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> queue_;
    bool closed_ = false;
};

}  // namespace kestrova::utils

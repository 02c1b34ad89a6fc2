// Keeps the volume list current: a thread waits for mount-table changes and, once a change
// has settled, queues a refresh signal; the interface thread polls for it.
//
// Wiring in the application (interface thread):
//   auto signals = start_volume_watcher();
//   every kRefreshTick: if (drain_refresh_signal(*signals)) { refresh the volume list; redraw }
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/utils/channel.h"
#include "platform/mounts.h"

namespace kestrova::utils::volume_watcher {

// Pause after a change before signalling, so that a burst of changes settles and a new
// volume is fully mounted.
inline constexpr std::chrono::milliseconds kSettleTime{600};
// Interval at which the interface thread calls drain_refresh_signal.
inline constexpr std::chrono::milliseconds kRefreshTick{300};

struct RefreshSignal {};
using RefreshChannel = Channel<RefreshSignal>;

struct WatcherOptions {
    // Opens the change source on the watcher thread; null disables live refresh.
    std::function<std::unique_ptr<platform::MountEvents>()> open_events =
        platform::open_mount_monitor;
    std::chrono::milliseconds settle = kSettleTime;
};

// Creates the refresh channel and starts the watcher thread, which runs for the rest of
// the process (it ends early, silently, only when its change source cannot be opened or
// breaks). The thread holds the channel weakly: once the caller drops it, signals are
// discarded. If the thread cannot be started, "failed to spawn thread" goes to standard
// error and the channel never receives: the list still loads, only live refresh is lost.
std::shared_ptr<RefreshChannel> start_volume_watcher(WatcherOptions options = {});

// One tick of the refresh task: takes at most one queued signal, so further signals wait
// for later ticks. True when the caller should reload the volume list and redraw.
bool drain_refresh_signal(RefreshChannel& channel);

}  // namespace kestrova::utils::volume_watcher

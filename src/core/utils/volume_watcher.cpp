/*
 * Turns mount-table changes into refresh signals. A detached thread blocks on the change source,
 * pauses, then sends into a channel that the caller owns and polls without blocking.
 */
#include "core/utils/volume_watcher.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace kestrova::utils::volume_watcher {

namespace {

void watch(const WatcherOptions& options, const std::weak_ptr<RefreshChannel>& channel) {
    const std::unique_ptr<platform::MountEvents> events =
        options.open_events ? options.open_events() : nullptr;
    if (!events) return;
    for (;;) {
        switch (events->wait()) {
            case platform::MountWait::Again:
                continue;
            case platform::MountWait::Failed:
                // Waiting again on a broken source would only spin.
                return;
            case platform::MountWait::Changed:
                // The pause comes before the send, so a reader reloading on the signal sees the
                // settled state.
                std::this_thread::sleep_for(options.settle);
                // Locked anew for each signal, so the thread never keeps a dropped channel alive
                // while it waits.
                if (const auto ch = channel.lock()) ch->send(RefreshSignal{});
                continue;
        }
    }
}

}  // namespace

std::shared_ptr<RefreshChannel> start_volume_watcher(WatcherOptions options) {
    auto channel = std::make_shared<RefreshChannel>();
    try {
        // The options move into the thread because it outlives this call.
        std::thread(watch, std::move(options), std::weak_ptr<RefreshChannel>(channel)).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
    }
    return channel;
}

bool drain_refresh_signal(RefreshChannel& channel) { return channel.try_recv().has_value(); }

}  // namespace kestrova::utils::volume_watcher

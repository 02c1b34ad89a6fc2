/*
 * Polls the refresh channel from an endless interface-thread task, rereading the volumes and
 * redrawing only on ticks that find a signal.
 */
#include "core/runs/volume_refresh.h"

#include <utility>

namespace kestrova::runs::volume_refresh {

ui::Poll step(models::state::ScannerState& state, utils::volume_watcher::RefreshChannel& signals,
              ui::Ui& ui, const ListDisks& list) {
    if (utils::volume_watcher::drain_refresh_signal(signals)) {
        if (list) {
            state.disks = list();
        } else {
            state.refresh_disks();
        }
        ui.redraw();
    }
    // Done would end the poll_every loop, leaving later signals unread.
    return ui::Poll::Pending;
}

void start(models::state::ScannerState& state,
           std::shared_ptr<utils::volume_watcher::RefreshChannel> signals, ui::Ui& ui) {
    // No list is passed to step, so these ticks reload through refresh_disks.
    ui::poll_every(ui, utils::volume_watcher::kRefreshTick,
                   [&state, &ui, signals = std::move(signals)] { return step(state, *signals, ui); });
}

}  // namespace kestrova::runs::volume_refresh

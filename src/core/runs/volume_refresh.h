// The interface-thread side of the volume watcher: every 300 ms, a settled mount change makes
// the state reload its volume list and the windows redraw.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/models/state.h"
#include "core/runs/ui.h"
#include "core/utils/disks.h"
#include "core/utils/volume_watcher.h"

namespace kestrova::runs::volume_refresh {

// Reads the current volumes; empty: ScannerState::refresh_disks (tests pass their own).
using ListDisks = std::function<std::vector<utils::disks::DiskEntry>()>;

// One tick: when a refresh signal is queued, replaces state.disks with a fresh list and
// redraws. Always Pending: the task runs for the life of the application.
ui::Poll step(models::state::ScannerState& state, utils::volume_watcher::RefreshChannel& refresh,
              ui::Ui& ui, const ListDisks& list = {});

// Starts the ticks (every utils::volume_watcher::kRefreshTick) on the interface thread. state
// and ui must outlive the application's task loop; the channel is kept alive by the task.
void start(models::state::ScannerState& state,
           std::shared_ptr<utils::volume_watcher::RefreshChannel> refresh, ui::Ui& ui);

}  // namespace kestrova::runs::volume_refresh

/*
 * Checks how refresh signals become reloads of the scanner's disk list: one test calls step by
 * hand with a lister that counts its calls, the other runs what start schedules on a recording UI.
 */
#include "core/runs/volume_refresh.h"

#include <gtest/gtest.h>

#include "support/recording_ui.h"

namespace kestrova::runs::volume_refresh {
namespace {

using utils::disks::DiskEntry;
using utils::volume_watcher::RefreshChannel;
using utils::volume_watcher::RefreshSignal;

// The mount point doubles as the name, so one string identifies a disk in the checks.
DiskEntry volume(const std::string& mount) {
    DiskEntry d;
    d.name = mount;
    d.mount_point = mount;
    return d;
}

TEST(VolumeRefresh, ASettledChangeReloadsTheListOncePerSignal) {
    models::state::ScannerState state(models::settings::AppSettings{}, {volume("/old")}, {}, true);
    RefreshChannel signals;
    testing::RecordingUi ui;
    int listed = 0;
    const ListDisks list = [&] {
        ++listed;
        return std::vector<DiskEntry>{volume("/new"), volume("/usb")};
    };

    EXPECT_EQ(step(state, signals, ui, list), ui::Poll::Pending);
    EXPECT_EQ(listed, 0) << "no signal, no reload";
    EXPECT_EQ(ui.redraws, 0);
    ASSERT_EQ(state.disks.size(), 1u);

    // Both signals are queued before any step, so a step that drained the channel would leave the
    // count at 1 below instead of reaching 2.
    signals.send(RefreshSignal{});
    signals.send(RefreshSignal{});
    EXPECT_EQ(step(state, signals, ui, list), ui::Poll::Pending);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(ui.redraws, 1);
    ASSERT_EQ(state.disks.size(), 2u);
    EXPECT_EQ(state.disks[1].mount_point, "/usb");
    step(state, signals, ui, list);
    EXPECT_EQ(listed, 2) << "the second signal waits for the next tick";
    // Both signals are used up, so a third step must not list again.
    step(state, signals, ui, list);
    EXPECT_EQ(listed, 2);
}

TEST(VolumeRefresh, StartTicksEvery300Milliseconds) {
    models::state::ScannerState state(models::settings::AppSettings{}, {}, {}, true);
    auto signals = std::make_shared<RefreshChannel>();
    testing::RecordingUi ui;
    start(state, signals, ui);
    // The first round runs what start scheduled, the second only what that run scheduled anew.
    ASSERT_EQ(ui.run_scheduled(), 1u);
    ASSERT_EQ(ui.run_scheduled(), 1u) << "the task keeps itself scheduled";
    EXPECT_EQ(ui.delays().back(), utils::volume_watcher::kRefreshTick);
}

}  // namespace
}  // namespace kestrova::runs::volume_refresh

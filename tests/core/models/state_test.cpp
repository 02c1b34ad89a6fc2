/*
 * Checks what a scanner state holds right after construction, along with disk refreshing, the
 * current item of a running scan and the probe for access to the host's files. The constructor
 * tests pass in settings, volumes, accounts and the access flag, and expect them copied into the
 * state with scans, overlays and jobs all idle. The refresh test compares with the machine's real
 * volumes, while the probe test writes small description files and passes their paths in, so it
 * does not depend on how the test itself is run.
 */
#include "core/models/state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_tree.h"

namespace kestrova::models::state {
namespace {

using cloud::accounts::CloudAccount;
using cloud::accounts::CloudProvider;
using settings::AppSettings;
using utils::disks::DiskEntry;
using utils::disks::DriveKind;

// Only the mount point varies, so two calls with the same path give equal entries and the expected
// list can be built afresh.
DiskEntry volume(std::string mount_point) {
    return {"Data", std::move(mount_point), "EXT4", DriveKind::Local{}, 1000, 400};
}

TEST(ScannerState, StartsFromWhatWasLoaded) {
    // These values all differ from the defaults, so a constructor that ignored its settings would
    // pass the first row below but fail the second.
    AppSettings customised;
    customised.light_mode = true;
    customised.color_mode_by_size = false;
    customised.ring_depth = 4;
    customised.disabled_ecosystems = {"JS"};
    const CloudAccount account{CloudProvider::Dropbox, "ann@example.com", "tok", {}, {}};

    const struct {
        const char* name;
        AppSettings settings;
        bool full_disk_access;
    } inputs[] = {
        {"default settings, access granted", AppSettings{}, true},
        {"customised settings, access refused", customised, false},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        const ScannerState s(in.settings, {volume("/mnt/data")}, {account}, in.full_disk_access);
        // The conditions are evaluated while the array is built. The dup_groups row tests the
        // pointer before looking inside, so a null list gives a failed row and not a crash.
        const struct {
            const char* field;
            bool holds;
        } fields[] = {
            {"settings", s.settings == in.settings},
            {"disks", s.disks == std::vector<DiskEntry>{volume("/mnt/data")}},
            {"cloud_accounts", s.cloud_accounts == std::vector<CloudAccount>{account}},
            {"full_disk_access", s.full_disk_access == in.full_disk_access},
            {"light is light_mode", s.light == in.settings.light_mode},
            {"color_by_size is color_mode_by_size",
             s.color_by_size == in.settings.color_mode_by_size},
            {"ring_depth", s.ring_depth == in.settings.ring_depth},
            {"right_panel_width 280", s.right_panel_width == 280.0f},
            {"page Volumes", s.page == Page::Volumes},
            {"dup_groups an empty list", s.dup_groups && s.dup_groups->empty()},
            {"no tree, no scan", !s.arena && !s.other_arena && !s.live && !s.scan_root &&
                                     !s.current_path && !s.scanning && !s.scanned_at &&
                                     !s.last_stats && !s.error && !s.drive_kind},
            {"no overlay", !s.about_open && !s.add_target_open && !s.confirm_queue_delete &&
                               !s.pending_disconnect && !s.account_menu},
            {"nothing running", !s.cleanup_running && !s.dedup_running && !s.dedup_done &&
                                    !s.delete_progress && !s.connect_status},
        };
        for (const auto& f : fields) {
            SCOPED_TRACE(f.field);
            // EXPECT lets the loop go on, so one run names every field that is wrong.
            EXPECT_TRUE(f.holds);
        }
    }
}

TEST(ScannerState, RefreshDisksReplacesTheWholeList) {
    // Starts with a made-up volume, so that a refresh which appended to the old list would be
    // noticed.
    ScannerState s(AppSettings{}, {volume("/nowhere/kestrova-test-volume")}, {}, true);
    s.refresh_disks();
    // Free space moves while other work writes files; the volumes themselves do not.
    const auto fresh = utils::disks::list_disks();
    // ASSERT, because the loop indexes s.disks by the length of the other list and would read past
    // the end of a shorter one.
    ASSERT_EQ(s.disks.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(s.disks[i].mount_point, fresh[i].mount_point);
        EXPECT_EQ(s.disks[i].name, fresh[i].name);
    }
    // Still tells something on a machine that lists no volumes, where the loop above has nothing
    // to compare.
    for (const DiskEntry& d : s.disks) EXPECT_NE(d.mount_point, "/nowhere/kestrova-test-volume");
}

// There is no item before the first call, and each call overwrites the last, so of two names only
// the second can be read.
TEST(ScanLive, CurrentItemIsKeptUntilReplaced) {
    ScanLive live;
    EXPECT_FALSE(live.current());
    live.set_current("big.iso");
    live.set_current("bigger.iso");
    EXPECT_EQ(live.current(), "bigger.iso");
}

// A missing file means no sandbox, so access is granted. Otherwise the last filesystems key in the
// [Context] group decides: it must list host as a whole entry, with or without a suffix such as
// :ro. So host-os and !host do not count, nor does host under [Instance].
TEST(FullDiskAccess, GrantedUnlessASandboxWithoutHostAccess) {
    const testing::TempDir dir;
    const struct {
        const char* name;
        const char* content;  // null: no sandbox description at all
        bool granted;
    } cases[] = {
        {"not in a sandbox", nullptr, true},
        {"host", "[Application]\nname=org.example.K\n\n[Context]\nfilesystems=host;\n", true},
        {"host read-only among others", "[Context]\nshared=ipc;\nfilesystems=xdg-run/a;host:ro;\n",
         true},
        {"host with create mode and spaces", "[Context]\nfilesystems = home ; host:create\n", true},
        {"home only", "[Context]\nfilesystems=home;xdg-download;\n", false},
        {"system folders only", "[Context]\nfilesystems=host-os;host-etc;\n", false},
        {"host taken away", "[Context]\nfilesystems=!host;\n", false},
        {"host in another group", "[Instance]\nfilesystems=host;\n[Context]\nshared=ipc;\n", false},
        {"host commented out", "[Context]\n# filesystems=host;\n", false},
        {"later key wins", "[Context]\nfilesystems=host;\nfilesystems=home;\n", false},
        {"no context", "[Application]\nname=org.example.K\n", false},
        {"empty description", "", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each row has its own file name, so a row without content finds no file left by another
        // row.
        const std::string path = dir / ("flatpak-info-" + std::to_string(i));
        // A null pointer writes no file, whereas an empty text creates an empty one, which counts
        // as a sandbox without access. The temporary stream closes at the end of the statement, so
        // the text is on disk before the probe reads it.
        if (cases[i].content) std::ofstream(path) << cases[i].content;
        EXPECT_EQ(probe_full_disk_access(path), cases[i].granted);
    }
}

}  // namespace
}  // namespace kestrova::models::state

#include "core/utils/disks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace kestrova::utils::disks {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t GiB = 1024 * MiB;

std::string fixture(const char* name) {
    return std::string(KESTROVA_FIXTURES_DIR) + "/mounts/" + name;
}

DriveKind network(const char* protocol, const char* source) {
    return DriveKind::Network{protocol, source};
}

// Fixed answers in place of stat, statvfs, the label lookup and the host name. Mount points
// missing from sizes fail their statvfs; every path is a folder unless listed in files.
struct FakeSystem {
    std::map<std::string, platform::FsSizes> sizes;
    std::map<std::string, std::string> labels;  // by mount source
    std::set<std::string> files;
    std::string host = "workstation";
    std::set<std::string> queried;  // paths passed to is_directory or sizes

    Probes probes() {
        Probes p;
        p.is_directory = [this](const std::string& path) {
            queried.insert(path);
            return !files.count(path);
        };
        p.sizes = [this](const std::string& path) -> std::optional<platform::FsSizes> {
            queried.insert(path);
            auto it = sizes.find(path);
            if (it == sizes.end()) return std::nullopt;
            return it->second;
        };
        p.label = [this](const platform::MountRecord& r) -> std::optional<std::string> {
            auto it = labels.find(r.source);
            if (it == labels.end()) return std::nullopt;
            return it->second;
        };
        p.host_name = [this] { return host; };
        return p;
    }
};

TEST(ListDisks, DesktopTableListsVolumesLargestFirst) {
    FakeSystem sys;
    sys.sizes = {
        {"/", {500 * GiB, 100 * GiB}},
        {"/boot/efi", {512 * MiB, 480 * MiB}},
        {"/home", {1000 * GiB, 300 * GiB}},
        {"/run/media/anna/USB STICK", {64 * GiB, 10 * GiB}},
        // /mnt/nas is missing: its server does not answer.
        {"/mnt/share", {64 * GiB, 20 * GiB}},  // same size as the stick, later in the table
        {"/mnt/empty", {0, 0}},
        {"/media/backup", {2000 * GiB, 1500 * GiB}},
        {"/srv/projects", {1000 * GiB, 300 * GiB}},
        {"/etc/hosts", {4 * GiB, 1 * GiB}},
    };
    sys.labels = {{"/dev/nvme0n1p2", "Debian"}, {"/dev/sdc1", "Backup"}};
    sys.files = {"/etc/hosts"};

    const std::vector<DiskEntry> expected = {
        {"Backup", "/media/backup", "EXT4", DriveKind::Local{}, 2000 * GiB, 1500 * GiB, 1500 * GiB},
        {"home", "/home", "EXT4", DriveKind::Local{}, 1000 * GiB, 300 * GiB, 300 * GiB},
        {"Debian", "/", "EXT4", DriveKind::Local{}, 500 * GiB, 100 * GiB, 100 * GiB},
        {"USB STICK", "/run/media/anna/USB STICK", "EXFAT", DriveKind::Local{}, 64 * GiB, 10 * GiB, 10 * GiB},
        {"share", "/mnt/share", "CIFS", network("SMB", "//server/share"), 64 * GiB, 20 * GiB, 20 * GiB},
        {"efi", "/boot/efi", "VFAT", DriveKind::Local{}, 512 * MiB, 480 * MiB, 480 * MiB},
        {"nas", "/mnt/nas", "NFS4", network("NFS", "nas.local:/export/media"), 0, 0},
    };
    EXPECT_EQ(list_disks(fixture("desktop.mountinfo"), sys.probes()), expected);

    // Filtered mounts are never touched: a stat could trigger an automount or hang.
    for (const char* path : {"/proc", "/proc/sys/fs/binfmt_misc", "/run/user/1000", "/tmp",
                             "/snap/core22/1234", "/var/lib/docker/overlay2/3f2a/merged"}) {
        EXPECT_FALSE(sys.queried.count(path)) << path;
    }
}

TEST(ListDisks, FileSystemMountedTwiceIsListedOnceAtItsWidestMount) {
    FakeSystem sys;
    for (const char* path : {"/", "/srv/photos", "/data", "/data-again", "/srv/photos-2023", "/btr",
                             "/btr-home", "/mnt/stack", "/mnt/hidden"}) {
        sys.sizes[path] = {10 * GiB, 5 * GiB};  // equal sizes: the table order shows
    }
    // The bind of /photos comes first in the table, but the whole file system at /data
    // wins; /data-again repeats /data. The two btrfs subvolumes are disjoint parts of one
    // file system. The ext4 on /mnt/stack covers the vfat below it, and the tmpfs on
    // /mnt/hidden covers the ext4 below it.
    std::vector<std::string> mount_points;
    std::vector<std::string> types;
    for (const DiskEntry& e : list_disks(fixture("binds.mountinfo"), sys.probes())) {
        mount_points.push_back(e.mount_point);
        types.push_back(e.fs_type);
    }
    EXPECT_EQ(mount_points,
              (std::vector<std::string>{"/", "/data", "/btr", "/btr-home", "/mnt/stack"}));
    EXPECT_EQ(types, (std::vector<std::string>{"EXT4", "EXT4", "BTRFS", "BTRFS", "EXT4"}));
}

TEST(ListDisks, NetworkFileSystemsGetTheirProtocolAndSource) {
    FakeSystem sys;
    const std::vector<DiskEntry> disks = list_disks(fixture("network.mountinfo"), sys.probes());
    struct Case {
        const char* mount_point;
        DriveKind kind;
    };
    const Case cases[] = {
        {"/", DriveKind::Local{}},
        {"/net/nfs", network("NFS", "server:/export")},
        {"/net/nfs4", network("NFS", "server:/export4")},
        {"/net/cifs", network("SMB", "//server/share")},
        {"/net/smb3", network("SMB", "//server/share3")},
        {"/net/smbfs", network("SMB", "//guest@mac/Public")},
        {"/net/afp", network("AFP", "afp://mac/Vol")},
        {"/net/davfs", network("WebDAV", "https://dav.example.com/remote.php")},
        {"/net/davfs2", network("WebDAV", "https://dav2.example.com/")},
        {"/net/webdav", network("WebDAV", "http://nas/dav")},
        {"/net/sshfs", DriveKind::Local{}},
        {"/net/share two", network("SMB", "//server/share two")},
    };
    // Every statvfs failed, so all sizes are 0 and the table order stays.
    ASSERT_EQ(disks.size(), std::size(cases));
    for (size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE(cases[i].mount_point);
        EXPECT_EQ(disks[i].mount_point, cases[i].mount_point);
        EXPECT_EQ(disks[i].kind, cases[i].kind);
        EXPECT_EQ(disks[i].total_bytes, 0u);
    }
    EXPECT_EQ(disks[0].name, "workstation");  // "/" without a label
}

TEST(ListDisks, EscapedAndInvalidNamesAndMalformedLines) {
    FakeSystem sys;
    sys.sizes["/mnt/caf\xC3\xA9 \xFF"] = {3 * GiB, GiB};
    sys.host = "";
    const std::vector<DiskEntry> disks = list_disks(fixture("odd.mountinfo"), sys.probes());
    // The line that is not a mount is skipped; the rest of the table still counts.
    ASSERT_EQ(disks.size(), 4u);
    // The raw bytes stay in the path (it must still open); the name is readable text.
    EXPECT_EQ(disks[0].mount_point, "/mnt/caf\xC3\xA9 \xFF");
    EXPECT_EQ(disks[0].name, "caf\xC3\xA9 \xEF\xBF\xBD");
    EXPECT_EQ(disks[0].total_bytes, 3 * GiB);
    EXPECT_EQ(disks[1].name, "/");  // no label and no host name
    EXPECT_EQ(disks[2].mount_point, "/mnt/tab\tname");
    // A folder a virtual machine's host shares is listed although libmount calls it pseudo.
    EXPECT_EQ(disks[3].mount_point, "/vm/shared");
    EXPECT_EQ(disks[3].fs_type, "VIRTIOFS");
}

TEST(ListDisks, ContainerRootAndItsFolderBindAreListed) {
    // The root of a container is an overlay, which counts as a pseudo file system anywhere
    // else. The bound files /etc/hostname and /etc/hosts come before the folder bound from
    // the same host disk, which must still be listed.
    FakeSystem sys;
    sys.sizes = {{"/", {50 * GiB, 20 * GiB}}, {"/work", {900 * GiB, 400 * GiB}}};
    sys.files = {"/etc/hostname", "/etc/hosts"};
    sys.host = "9c0ffee";
    const std::vector<DiskEntry> expected = {
        {"work", "/work", "EXT4", DriveKind::Local{}, 900 * GiB, 400 * GiB, 400 * GiB},
        {"9c0ffee", "/", "OVERLAY", DriveKind::Local{}, 50 * GiB, 20 * GiB, 20 * GiB},
    };
    EXPECT_EQ(list_disks(fixture("container.mountinfo"), sys.probes()), expected);
}

// Free blocks that only root may fill are free, not used; a source that knows no reserve
// (free below available) counts what is available as free.
TEST(ListDisks, UsedIsTotalLessEveryFreeBlock) {
    FakeSystem sys;
    sys.sizes = {{"/", {50 * GiB, 20 * GiB, 22 * GiB}}, {"/work", {900 * GiB, 400 * GiB, 0}}};
    sys.files = {"/etc/hostname", "/etc/hosts"};
    const std::vector<DiskEntry> list = list_disks(fixture("container.mountinfo"), sys.probes());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].mount_point, "/");
    EXPECT_EQ(list[1].free_bytes, 22 * GiB);
    EXPECT_EQ(list[1].used_bytes(), 28 * GiB);
    EXPECT_EQ(list[0].used_bytes(), 500 * GiB);
}

TEST(ListDisks, EqualSizesKeepTableOrder) {
    // Enough volumes that an unstable sort would reorder them (short ranges are sorted by
    // insertion, which is stable by accident).
    kestrova::testing::TempDir dir;
    FakeSystem sys;
    std::string table;
    std::vector<std::string> big, small;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "/mnt/v" + std::to_string(i);
        table += std::to_string(100 + i) + " 1 8:" + std::to_string(i + 1) + " / " + path +
                 " rw - ext4 /dev/sd" + std::to_string(i) + " rw\n";
        const bool is_big = i % 3 == 1;
        sys.sizes[path] = {is_big ? 2 * GiB : GiB, 0};
        (is_big ? big : small).push_back(path);
    }
    const std::string file = dir.file("mountinfo");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(table.c_str(), f);
    std::fclose(f);

    std::vector<std::string> order;
    for (const DiskEntry& e : list_disks(file, sys.probes())) order.push_back(e.mount_point);
    std::vector<std::string> expected = big;
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(order, expected);
}

TEST(ListDisks, UnreadableTableGivesEmptyList) {
    FakeSystem sys;
    EXPECT_TRUE(list_disks(fixture("no-such-table"), sys.probes()).empty());
}

TEST(ListDisks, LiveTableListsTheRootOnce) {
    const std::vector<DiskEntry> disks = list_disks();
    const auto roots = std::count_if(disks.begin(), disks.end(),
                                     [](const DiskEntry& e) { return e.mount_point == "/"; });
    EXPECT_EQ(roots, 1);
    for (const DiskEntry& e : disks) {
        SCOPED_TRACE(e.mount_point);
        EXPECT_FALSE(e.name.empty());
        EXPECT_FALSE(is_system_mount_point(e.mount_point));
        EXPECT_LE(e.available_bytes, e.total_bytes);
    }
}

TEST(Classify, NetworkTypesInAnyLetterCase) {
    struct Case {
        const char* fs_type;
        const char* protocol;  // null: Local
    };
    const Case cases[] = {
        {"nfs", "NFS"},          {"NFS4", "NFS"},     {"cifs", "SMB"},
        {"CIFS", "SMB"},         {"SmbFs", "SMB"},    {"smb3", "SMB"},
        {"afpfs", "AFP"},        {"davfs", "WebDAV"}, {"fuse.davfs2", "WebDAV"},
        {"WebDAV", "WebDAV"},    {"nfsd", nullptr},   {"smb", nullptr},
        {"fuse.sshfs", nullptr}, {"ext4", nullptr},   {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs_type);
        const DriveKind kind = classify(c.fs_type, "src");
        if (c.protocol) {
            EXPECT_EQ(kind, network(c.protocol, "src"));
        } else {
            EXPECT_TRUE(kind.is_local());
        }
    }
}

TEST(SystemMountPoint, WholeComponentsUnderTheSystemFolders) {
    struct Case {
        const char* path;
        bool system;
    };
    const Case cases[] = {
        {"/proc", true},
        {"/proc/sys/fs/binfmt_misc", true},
        {"/sys/fs/cgroup", true},
        {"/dev/shm", true},
        {"/run", true},
        {"/run/user/1000/gvfs", true},
        {"/run/media", false},
        {"/run/media/anna/USB", false},
        {"/run/mediaextra", true},
        {"/snap/core22/1234", true},
        {"/snapshots", false},
        {"/running", false},
        {"/devices", false},
        {"/", false},
        {"/home/anna/proc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_system_mount_point(c.path), c.system);
    }
}

TEST(DescribeKind, NamesTheVariantAndPayload) {
    EXPECT_EQ(describe(DriveKind{}), "Local");
    EXPECT_EQ(describe(network("SMB", "//server/share")), "Network (SMB, //server/share)");
    EXPECT_EQ(describe(DriveKind::Cloud{"Dropbox"}), "Cloud (Dropbox)");
    EXPECT_NE(DriveKind(DriveKind::Cloud{"Dropbox"}), DriveKind(DriveKind::Cloud{"OneDrive"}));
}

// The label lookup through a folder of udev-style links: block-device nodes made in a
// temporary folder stand in for real disks (the probe of such a node finds no device and
// falls back to the links).
TEST(VolumeLabel, ByLabelLinksMatchTheMountsDevice) {
    kestrova::testing::TempDir dir;
    const std::string disk = dir.path() + "/disk", other = dir.path() + "/other";
    if (::mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0 ||
        ::mknod(other.c_str(), S_IFBLK | 0600, makedev(7, 251)) != 0) {
        GTEST_SKIP() << "cannot create block-device nodes here: " << std::strerror(errno);
    }
    const std::string links = dir.path() + "/by-label";
    ASSERT_EQ(::mkdir(links.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(disk.c_str(), (links + "/My\\x20Disk\\x2fA").c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), (links + "/Other").c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/missing").c_str(), (links + "/Dangling").c_str()), 0);

    platform::MountRecord by_source{"/mnt/a", "ext4", disk, "/", makedev(0, 99), false};
    EXPECT_EQ(platform::volume_label(by_source, links.c_str()), "My Disk/A");

    // A source that is no device node ("/dev/root" on some systems) is matched by the
    // mount's device number.
    platform::MountRecord by_device{"/", "ext4", "/dev/root-missing", "/", makedev(7, 251), false};
    EXPECT_EQ(platform::volume_label(by_device, links.c_str()), "Other");

    platform::MountRecord unlabeled{"/mnt/b", "ext4", "/dev/nowhere", "/", makedev(7, 252), false};
    EXPECT_EQ(platform::volume_label(unlabeled, links.c_str()), std::nullopt);
}

}  // namespace
}  // namespace kestrova::utils::disks

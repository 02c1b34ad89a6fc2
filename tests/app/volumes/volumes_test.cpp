/*
 * Checks the volume cards at two levels: the pure usage calculation with its bar colour, and real
 * widgets that are built, pressed, focused and grabbed to images. The widget tests start from a
 * list of disks plus an optional scan root and drive kind, which the fixture turns into a state, a
 * context and a shown list. Later state changes go through one helper that updates the context and
 * then syncs the list, because the cards are copies of the state and don't follow it by
 * themselves. Opening a card reaches the tests only as a mount path recorded by a callback.
 */
#include "app/ui/pages/volumes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLayout>
#include <QTest>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/common/palette.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app::ui::volumes {
namespace {

using models::state::ScannerState;
using utils::disks::DiskEntry;
using utils::disks::DriveKind;

// Expected for a used share above 0.85; at 0.85 or below the bar is kActiveBlue.
const QColor kRed{0xE0, 0x5C, 0x5C};

// Free and available start out equal, so a test about reserved blocks has to change free_bytes
// afterwards.
DiskEntry disk(std::string name, std::string mount, uint64_t total, uint64_t available,
               DriveKind kind = DriveKind::Local{}) {
    DiskEntry d;
    d.name = std::move(name);
    d.mount_point = std::move(mount);
    d.fs_type = "EXT4";
    d.kind = std::move(kind);
    d.total_bytes = total;
    d.available_bytes = available;
    d.free_bytes = available;  // nothing reserved
    return d;
}

// A list over its own context; open() calls are recorded.
class VolumesListTest : public ::testing::Test {
  protected:
    void make(std::vector<DiskEntry> disks, std::optional<std::string> root = std::nullopt,
              std::optional<DriveKind> kind = std::nullopt) {
        ScannerState s(models::settings::AppSettings{}, std::move(disks), {}, true);
        // Root and kind are set before the state is moved into the context, so the first set of
        // cards is already built from them.
        s.scan_root = std::move(root);
        s.drive_kind = std::move(kind);
        ctx = std::make_unique<AppContext>(std::move(s), dir.path());
        list = std::make_unique<VolumesList>(*ctx,
                                             [this](const std::string& p) { opened.push_back(p); });
        // The width is fixed and the height follows the content, which gives every card real
        // geometry for the pixel and position checks.
        list->resize(260, list->sizeHint().height());
        list->show();
        QCoreApplication::processEvents();
    }
    // Applies a change the way a redraw would, and lays the list out again.
    void change(const std::function<void(ScannerState&)>& fn) {
        // The order matters: the state changes first, sync() then compares the cards with it, and
        // only after that does sizeHint() reflect cards that were added or removed.
        ctx->update(fn);
        QCoreApplication::processEvents();
        list->sync();
        list->resize(260, list->sizeHint().height());
        // Forces the layout now instead of at the next event loop pass, so y() of a new card can
        // be read straight away.
        list->layout()->activate();
    }
    // Cards are found by object name, which carries the mount point exactly as the disk entry
    // spells it. The result is null when there is no such card, so callers check it before use.
    VolCard* card(const std::string& mount) const {
        return list->findChild<VolCard*>(QString::fromStdString("vol-card/" + mount));
    }
    // Null here is a meaningful answer: the current root needs no folder card.
    VolCard* folder() const { return list->findChild<VolCard*>("folder-card"); }

    // Members are destroyed in reverse order, so the list goes before the context it was built on,
    // and the context before its folder.
    testing::TempDir dir;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<VolumesList> list;
    std::vector<std::string> opened;
};

TEST(VolumeUsage, UsedSizeFractionAndBarColour) {
    // With the largest total, scaling by 100 before dividing would overflow 64 bits; the fraction
    // must still come out as 1.0.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const struct {
        uint64_t total, free, used;
        double fraction;
        QColor bar;
    } cases[] = {
        {0, 0, 0, 0.0, kActiveBlue},       // unknown size: empty bar
        {0, 4096, 0, 0.0, kActiveBlue},    // free beyond an unknown total
        {100, 250, 0, 0.0, kActiveBlue},   // free beyond the total saturates
        {100, 14, 86, 0.86, kRed},         // above the threshold
        {100, 15, 85, 0.85, kActiveBlue},  // exactly at it
        {2000, 300, 1700, 0.85, kActiveBlue},
        {1000, 0, 1000, 1.0, kRed},
        {kMax, 0, kMax, 1.0, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.total << " total, " << c.free << " free");
        const Usage u = usage_of(c.total, c.free);
        EXPECT_EQ(u.used, c.used);
        EXPECT_DOUBLE_EQ(u.fraction, c.fraction);
        // The colour is taken from the computed fraction, not the expected one, so 1700 of 2000
        // must not round to just above 0.85 and turn the bar red.
        EXPECT_EQ(usage_bar_color(u.fraction), c.bar);
    }
}

// Blocks a file system reserves for root are free, not used, as df counts them: a volume
// of 100 MB with 40 MB free of which 30 MB are available shows 60 MB used, 30 MB free.
TEST_F(VolumesListTest, ReservedBlocksAreNotCountedAsUsed) {
    DiskEntry d = disk("Root", "/", 100 << 20, 30 << 20);
    // The 10 MB between free and available are reserved and appear in neither text, which is why
    // 60.0 MB and 30.0 MB don't add up to 100.
    d.free_bytes = 40 << 20;
    make({d});
    const VolCard* root = card("/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->content().used_text, "60.0 MB used");
    EXPECT_EQ(root->content().free_text, "30.0 MB free");
    EXPECT_DOUBLE_EQ(root->content().fraction, 0.6);
}

TEST_F(VolumesListTest, CardsShowTheirVolumeAndPaintTheBarByUse) {
    // Used shares by card: none for the unknown size, 86 of 100 MB (red), 85 of 100 MB (still
    // blue), and 512 MB of 1 GB.
    make({disk("Empty", "/mnt/empty", 0, 0), disk("Full", "/mnt/full", 100 << 20, 14 << 20),
          disk("Edge", "/mnt/edge", 100 << 20, 15 << 20),
          disk("Share", "/mnt/share", 1 << 30, 1 << 29,
               DriveKind::Network{"SMB", "//server/share"})});
    ASSERT_EQ(list->volume_cards().size(), 4u);

    VolCard* empty = card("/mnt/empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->content().name, "Empty");
    EXPECT_EQ(empty->content().sub, "EXT4 · 0 B");
    EXPECT_EQ(empty->content().used_text, "0 B used");
    EXPECT_EQ(empty->content().free_text, "0 B free");
    // A volume of unknown size keeps its bar; only the filled part has no width.
    EXPECT_FALSE(empty->card_geometry().bar.isEmpty());
    EXPECT_EQ(empty->card_geometry().bar_fill.width(), 0);

    const VolCard* share = card("/mnt/share");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->card_geometry().badge_text, "SMB");
    EXPECT_EQ(share->card_geometry().source_text, "//server/share");
    EXPECT_EQ(share->content().used_text, "512.0 MB used");

    // What is painted in the middle of each bar.
    const struct {
        const char* mount;
        QColor fill;
    } bars[] = {{"/mnt/full", kRed}, {"/mnt/edge", kActiveBlue}};
    for (const auto& b : bars) {
        SCOPED_TRACE(b.mount);
        VolCard* c = card(b.mount);
        ASSERT_NE(c, nullptr);
        const QImage img = c->grab().toImage();
        const QPointF mid = c->card_geometry().bar_fill.center();
        // Compared as rgb() values, which leaves alpha and the colour's internal format out of it.
        EXPECT_EQ(img.pixelColor(mid.toPoint()).rgb(), b.fill.rgb());
        // Past the used part the track shows.
        const QPointF track(c->card_geometry().bar.right() - 3, mid.y());
        EXPECT_EQ(img.pixelColor(track.toPoint()).rgb(), theme_palette(false).border.rgb());
    }
    const QImage img = empty->grab().toImage();
    // Just inside the left end, where a fill would begin if one were painted.
    const QPoint start = (empty->card_geometry().bar.topLeft() + QPointF(3, 2)).toPoint();
    EXPECT_EQ(img.pixelColor(start).rgb(), theme_palette(false).border.rgb());

    // The drive icon is drawn (the compiled-in images are reachable from the card).
    const QRect icon = empty->card_geometry().icon.toAlignedRect();
    const QRgb background = img.pixelColor(icon.right() + 5, icon.top()).rgb();  // in the gap
    int inked = 0;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            // Adds one for each pixel that differs from the background; an icon that failed to
            // load would leave the count near zero.
            inked += img.pixelColor(x, y).rgb() != background;
        }
    }
    EXPECT_GT(inked, 20);
}

TEST_F(VolumesListTest, PressOpensAnyCardButTheShownRoot) {
    make({disk("System", "/", 1000, 100), disk("Data", "/mnt/data", 1000, 500)}, "/");
    ASSERT_NE(card("/"), nullptr);
    ASSERT_NE(card("/mnt/data"), nullptr);
    EXPECT_TRUE(card("/")->content().active);
    EXPECT_FALSE(card("/mnt/data")->content().active);

    // The press alone decides, without a release, and the card of the current root ignores it.
    QTest::mousePress(card("/"), Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    QTest::mousePress(card("/mnt/data"), Qt::RightButton);
    EXPECT_TRUE(opened.empty());
    QTest::mousePress(card("/mnt/data"), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{"/mnt/data"}));

    // The root is the one of the moment of the press, even before the cards are redrawn, and
    // compared component by component.
    opened.clear();
    // Written straight into the state without a sync, so the card of \"/\" still looks active
    // while the root is already /mnt/data. The doubled and trailing slashes must still match that
    // volume.
    ctx->state().scan_root = "/mnt//data/";
    QTest::mousePress(card("/mnt/data"), Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    QTest::mousePress(card("/"), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{"/"}));
}

TEST_F(VolumesListTest, CardsTakeTheKeyboardAndShowTheFocusRing) {
    make({disk("System", "/", 1000, 100), disk("Data", "/mnt/data", 1000, 500)}, "/");
    VolCard* data = card("/mnt/data");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->focusPolicy() & Qt::TabFocus);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        opened.clear();
        // A click is a press and a release; exactly one recorded path shows that the two together
        // open the volume once.
        QTest::keyClick(data, key);
        EXPECT_EQ(opened, (std::vector<std::string>{"/mnt/data"}));
    }
    auto has_ring = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        // Inside the border, which is blue on the active card.
        for (int x = 2; x < 8; ++x) {
            if (img.pixelColor(x, img.height() / 2) == kFocusRing) return true;
        }
        return false;
    };
    data->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(has_ring(data));
    // The card of the root has a blue border of its own, so this also shows that the border isn't
    // taken for the ring.
    EXPECT_FALSE(has_ring(card("/")));
    card("/")->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(has_ring(card("/")));
    EXPECT_FALSE(has_ring(data));
}

TEST_F(VolumesListTest, FolderCardOnlyForARootThatIsNoVolumeNorCloud) {
    const std::vector<DiskEntry> disks = {disk("System", "/", 1000, 100),
                                          disk("Data", "/mnt/data", 1000, 500)};
    const struct {
        const char* label;
        std::vector<DiskEntry> disks;
        std::optional<std::string> root;
        std::optional<DriveKind> kind;
        // A card is expected only when the root matches no mount point and the kind isn't cloud.
        // So \"/\" gets one when there are no disks, named \"/\" for lack of a last component,
        // while \"/mnt/data/\" counts as the volume /mnt/data. Bytes that aren't UTF-8 are shown
        // as U+FFFD.
        std::optional<std::string> name;  // none: no folder card
        std::string sub;
    } cases[] = {
        {"folder", disks, "/home/u/Projects", DriveKind::Local{}, "Projects",
         "Custom path · /home/u/Projects"},
        {"unset kind", disks, "/home/u/Projects", std::nullopt, "Projects",
         "Custom path · /home/u/Projects"},
        {"non-UTF-8 name", disks, "/tmp/caf\xE9", std::nullopt, "caf\xEF\xBF\xBD",
         "Custom path · /tmp/caf\xEF\xBF\xBD"},
        {"root without volume", {}, "/", std::nullopt, "/", "Custom path · /"},
        {"volume root", disks, "/", DriveKind::Local{}, std::nullopt, ""},
        {"volume, other spelling", disks, "/mnt/data/", DriveKind::Local{}, std::nullopt, ""},
        {"cloud drive", disks, "Dropbox (me)", DriveKind::Cloud{"Dropbox"}, std::nullopt, ""},
        {"no root", disks, std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        make(c.disks, c.root, c.kind);
        // The folder card is not part of volume_cards(), so the count equals the number of disks
        // in every case.
        EXPECT_EQ(list->volume_cards().size(), c.disks.size());
        if (!c.name) {
            EXPECT_EQ(folder(), nullptr);
            continue;
        }
        VolCard* f = folder();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->content().name, *c.name);
        EXPECT_EQ(f->content().sub, c.sub);
        EXPECT_TRUE(f->content().active);
        EXPECT_FALSE(f->content().show_usage);
        EXPECT_TRUE(f->card_geometry().bar.isEmpty());
        EXPECT_TRUE(f->content().kind.is_local());
        // The folder card sits below all the volumes.
        for (const VolCard* v : list->volume_cards()) EXPECT_GT(f->y(), v->y());
        // It stands for the root already shown, so pressing it opens nothing.
        QTest::mousePress(f, Qt::LeftButton);
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(VolumesListTest, FolderCardGivesTheTreeSizeWhileATreeIsShown) {
    make({disk("System", "/", 1000, 100)}, "/home/u/Projects", DriveKind::Local{});
    ASSERT_NE(folder(), nullptr);
    EXPECT_EQ(folder()->content().sub, "Custom path · /home/u/Projects");

    testing::ArenaBuilder b("/home/u/Projects", "Projects");
    // 2048 + 1024 = 3072 bytes, shown as 3.0 KB in place of the path once the state holds a tree.
    b.add(0, "a.bin", 2048);
    b.add(0, "b.bin", 1024);
    auto tree = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    change([&](ScannerState& s) { s.arena = tree; });
    ASSERT_NE(folder(), nullptr);
    EXPECT_EQ(folder()->content().sub, "Custom path · 3.0 KB");
    EXPECT_EQ(folder()->content().name, "Projects");

    // Opening a volume removes the card.
    change([&](ScannerState& s) {
        // The kind stays local; the card goes because the root now matches a mounted volume.
        s.scan_root = "/";
        s.arena = nullptr;
    });
    EXPECT_EQ(folder(), nullptr);
    EXPECT_TRUE(card("/")->content().active);
}

TEST_F(VolumesListTest, SyncRebuildsOnlyCardsWhoseContentChanged) {
    make({disk("System", "/", 1000, 100), disk("Data", "/mnt/data", 1000, 500)}, "/tmp/x");
    // The pointers serve as identities: an equal pointer means the card was kept, a different one
    // that it was rebuilt. After a change they are only compared, since a rebuilt card's old
    // pointer may no longer be valid.
    const std::vector<VolCard*> before = list->volume_cards();
    VolCard* folder_before = folder();
    ASSERT_NE(folder_before, nullptr);

    list->sync();
    change([](ScannerState& s) { s.scanning = true; });  // not shown on any card
    EXPECT_EQ(list->volume_cards(), before);
    EXPECT_EQ(folder(), folder_before);

    // Both fields change because the used text comes from free_bytes and the free text from
    // available_bytes: 1000 - 250 = 750 B used.
    change([](ScannerState& s) { s.disks[1].available_bytes = s.disks[1].free_bytes = 250; });
    ASSERT_EQ(list->volume_cards().size(), 2u);
    EXPECT_EQ(list->volume_cards()[0], before[0]);
    EXPECT_NE(list->volume_cards()[1], before[1]);
    EXPECT_EQ(card("/mnt/data")->content().used_text, "750 B used");
    EXPECT_EQ(folder(), folder_before);

    // A removed volume leaves no card behind, the theme restyles every card.
    change([](ScannerState& s) {
        s.disks.pop_back();
        s.light = true;
    });
    ASSERT_EQ(list->volume_cards().size(), 1u);
    // The numbers of this volume didn't change; the theme alone forces the rebuild.
    EXPECT_NE(list->volume_cards()[0], before[0]);
    EXPECT_EQ(card("/mnt/data"), nullptr);
    EXPECT_NE(folder(), folder_before);
    ASSERT_NE(folder(), nullptr);
    // Rebuilding must put the cards back in order, with the folder card last.
    EXPECT_GT(folder()->y(), card("/")->y());
    const QImage img = folder()->grab().toImage();
    // Samples near the bottom edge at mid-width, where the plain card background of the light
    // palette is expected.
    EXPECT_EQ(img.pixelColor(folder()->width() / 2, folder()->height() - 3).rgb(),
              theme_palette(true).card_bg.rgb());
}

}  // namespace
}  // namespace kestrova::app::ui::volumes

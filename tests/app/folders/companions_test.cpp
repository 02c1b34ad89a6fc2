// The list's companions: the drag picture, the path tooltip, the reveal address, and the
// preview window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QScreen>
#include <fstream>
#include <memory>

#include "app/app_context.h"
#include "app/reveal.h"
#include "app/ui/common/drag_path.h"
#include "app/ui/common/path_tooltip.h"
#include "app/ui/preview/preview.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using models::state::ScannerState;

// Checks the helpers around the file list: the label and picture of a drag, the path tooltip, the
// file address used for revealing, and the preview windows. The first three are called directly
// and their results compared. The Preview fixture opens real windows through a context and finds
// them again among the top-level widgets by object name. Events are handled first and deferred
// deletes after them, so that a widget given up during the events is gone when this returns.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A trailing slash is ignored when the last name is taken, and "/" has no name, so it is shown
// whole. The byte e9 is not valid UTF-8 by itself and becomes the replacement character, ef bf bd
// in UTF-8.
TEST(DragPicture, NamesTheFileOrTheWholePath) {
    const struct {
        const char* path;
        const char* label;
    } cases[] = {
        {"/home/ana/photos/cat.png", "cat.png"}, {"/home/ana/photos/", "photos"},   {"/", "/"},
        {"Dropbox (ana)/a.txt", "a.txt"},        {"/x/caf\xe9", "caf\xef\xbf\xbd"},  // lossy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ui::drag_label(c.path), QString::fromUtf8(c.label));
    }

    const QFont font = QApplication::font();
    // Both pictures use the same font and a device pixel ratio of 2.0, so a difference in width
    // can come only from the label.
    const QPixmap short_pic = ui::drag_picture({"/a/b.txt", 3}, font, 2.0);
    const QPixmap long_pic = ui::drag_picture({"/a/a-much-longer-file-name.txt", 3}, font, 2.0);
    ASSERT_FALSE(short_pic.isNull());
    EXPECT_EQ(short_pic.devicePixelRatio(), 2.0);
    EXPECT_GT(long_pic.width(), short_pic.width());
    EXPECT_EQ(long_pic.height(), short_pic.height());
    // Opaque pill inside, transparent rounded corners outside.
    const QImage img = short_pic.toImage();
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    // Compares the alpha with 224 out of 255, so a slightly translucent pill passes as well.
    EXPECT_GT(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 0xE0);
}

TEST(PathTooltip, ShowsTheFullPathWithinItsWidthAndFollowsThePointer) {
    // The path has 413 characters, 400 of them in one name without a natural place to break, so
    // keeping to the width means breaking inside the name.
    const std::string long_path = "/srv/" + std::string(400, 'x') + "/end.bin";
    ui::PathTooltipView wide(long_path);
    EXPECT_EQ(wide.text(), QString::fromStdString(long_path));
    EXPECT_LE(wide.sizeHint().width(), 560);
    ui::PathTooltipView narrow("/a");
    EXPECT_LT(narrow.sizeHint().width(), 100);
    EXPECT_GT(wide.sizeHint().height(), narrow.sizeHint().height());  // wrapped

    auto owner = std::make_unique<QWidget>();
    owner->resize(100, 30);
    owner->show();
    std::string path = "/data/first";
    // The path is given as a function that is asked at each hover, so a changed path shows up
    // without attaching the tooltip again.
    ui::attach_path_tooltip(owner.get(), [&] { return path; });
    auto hover = [&] {
        // Sending the help event directly avoids waiting for the delay before a real tooltip.
        QHelpEvent e(QEvent::ToolTip, QPoint(5, 5), owner->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(owner.get(), &e);
    };
    hover();
    ASSERT_NE(ui::current_path_tooltip(), nullptr);
    EXPECT_EQ(ui::current_path_tooltip()->text(), "/data/first");
    EXPECT_EQ(ui::current_path_tooltip()->objectName(), "path-tooltip");
    path = "/data/second";  // a reused row shows what it holds now
    hover();
    EXPECT_EQ(ui::current_path_tooltip()->text(), "/data/second");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(owner.get(), &leave);
    EXPECT_EQ(ui::current_path_tooltip(), nullptr);

    hover();
    ASSERT_NE(ui::current_path_tooltip(), nullptr);
    owner.reset();  // the widget goes, so does its tooltip
    EXPECT_EQ(ui::current_path_tooltip(), nullptr);
    settle();
}

// Each byte outside the plain set is percent-encoded on its own, so é becomes %C3%A9. An unescaped
// # or ? would start a fragment or a query and cut the path short. The byte ff is not valid UTF-8
// and would be lost if the path were first converted to text.
TEST(Reveal, FileUriKeepsEveryByte) {
    const struct {
        std::string path;
        const char* uri;
    } cases[] = {
        {"/home/ana/cat.png", "file:///home/ana/cat.png"},
        {"/home/ana/a b#1?.png", "file:///home/ana/a%20b%231%3F.png"},
        {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9"},
        {"/tmp/\xff", "file:///tmp/%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(reveal::file_uri(c.path), QString::fromLatin1(c.uri));
    }
}

class Preview : public ::testing::Test {
  protected:
    Preview() : ctx_(ScannerState(models::settings::AppSettings{}, {}, {}, true), dir_.path()) {}
    // Closes what a test left open while the context still exists; a window that stayed would be
    // counted by the next test. topLevelWidgets() returns a list of its own, so closing windows
    // does not disturb the loop.
    ~Preview() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "preview-window") w->close();
        }
        settle();
    }

    // Hidden windows are left out, so one that is closed but not yet deleted does not count. The
    // cast gives null if a widget has the name but another type.
    std::vector<ui::preview::PreviewWindow*> windows() const {
        std::vector<ui::preview::PreviewWindow*> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "preview-window" && w->isVisible())
                out.push_back(qobject_cast<ui::preview::PreviewWindow*>(w));
        }
        return out;
    }

    // Has to stay ahead of ctx_, which is built from this folder's path.
    kestrova::testing::TempDir dir_;
    AppContext ctx_;
};

TEST_F(Preview, OpensACentredWindowWithTheImageAndItsName) {
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    const std::string path = dir_ / "tiny.png";
    ASSERT_TRUE(img.save(QString::fromStdString(path)));

    ui::preview::open_preview(ctx_, path);
    settle();
    const auto wins = windows();
    ASSERT_EQ(wins.size(), 1u);
    ui::preview::PreviewWindow* w = wins[0];
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->size(), QSize(820, 620));
    const QPoint centre = w->screen()->availableGeometry().center();
    // Centring with whole pixels can be off by one in each direction, hence the tolerance of 2.
    EXPECT_LE((w->geometry().center() - centre).manhattanLength(), 2);
    EXPECT_EQ(w->title_text(), "tiny.png");
    EXPECT_EQ(w->image().size(), QSize(4, 3));
    EXPECT_TRUE(w->message().isEmpty());
    ASSERT_NE(w->findChild<QWidget*>("preview-header"), nullptr);
    // The image fills the rest: contain-scaled, the red reaches the middle of the area.
    QWidget* area = w->findChild<QWidget*>("preview-image");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->width(), 820);
    const QImage shot = area->grab().toImage();
    // The source is a single colour, so scaling 4 by 3 pixels up to this area cannot change the
    // colour in the middle.
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(Qt::red));

    // Each preview is a window of its own.
    ui::preview::open_preview(ctx_, path);
    settle();
    EXPECT_EQ(windows().size(), 2u);
}

TEST_F(Preview, UnreadableFilesSaySoInTheWindow) {
    const std::string garbage = dir_ / "broken.png";
    // The name ends like an image while the content is plain text, so the failure has to come from
    // decoding and not from the extension.
    std::ofstream(garbage) << "not an image at all";
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // does so here.
    const std::string fifo = dir_.fifo("pipe.png");  // must not block the window
    const std::string missing = dir_ / "missing.jpg";

    for (const std::string& path : {garbage, fifo, missing}) {
        SCOPED_TRACE(path);
        ui::preview::open_preview(ctx_, path);
        settle();
        const auto wins = windows();
        ASSERT_EQ(wins.size(), 1u);
        EXPECT_TRUE(wins[0]->image().isNull());
        EXPECT_FALSE(wins[0]->message().isEmpty());
        EXPECT_EQ(wins[0]->size(), QSize(820, 620));
        // Closed in each round, because the next one expects to find exactly one window.
        wins[0]->close();
        settle();
    }
}

TEST_F(Preview, WindowsCloseWithTheirContext) {
    QImage img(2, 2, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const std::string path = dir_ / "b.png";
    ASSERT_TRUE(img.save(QString::fromStdString(path)));
    {
        // This context ends with the inner block while the fixture's own lives on, so the window
        // can only have closed because of the context it was opened with.
        AppContext other(ScannerState(models::settings::AppSettings{}, {}, {}, true), dir_.path());
        ui::preview::open_preview(other, path);
        settle();
        ASSERT_EQ(windows().size(), 1u);
    }
    settle();
    EXPECT_TRUE(windows().empty());
}

}  // namespace
}  // namespace kestrova::app

// Every fixed text of the window (main page, first-start page and settings page), in every
// language, fits the box it is drawn in at the window's default and minimum sizes: nothing the
// catalog says is cut or elided.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <set>
#include <string>

#include "app/ui/common/metrics.h"
#include "app/ui/pages/view.h"
#include "app/ui/panels/panels.h"
#include "core/i18n/catalog.h"
#include "core/models/settings.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app {
namespace {

using models::state::ScannerState;

ScannerState state_with_tree() {
    ScannerState s(models::settings::AppSettings{}, {}, {}, true);
    testing::ArenaBuilder b("/data", "data");
    const uint32_t sub = b.add(0, "sub", 0, true);
    b.add(sub, "big.bin", 4096);
    b.add(0, "top.txt", 1024);
    s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
    s.scan_root = "/data";
    s.current_path = "/data";
    s.scanned_at = std::chrono::system_clock::now();
    s.page = models::state::Page::Chart;
    return s;
}

// Nothing scanned yet, one volume mounted: the first-start page stands in for the chart.
ScannerState first_start_state() {
    using utils::disks::DriveKind;
    const utils::disks::DiskEntry disk{"Data", "/data", "EXT4", DriveKind(DriveKind::Local{}),
                                       1000000, 400000};
    return ScannerState(models::settings::AppSettings{}, {disk}, {}, true);
}

// The texts of the current locale that hold no placeholder: what the window shows verbatim.
std::set<QString> fixed_texts() {
    std::set<QString> out;
    for (const std::string_view key : i18n::keys_of("en")) {
        const std::string text = i18n::translate(key);
        if (text.find("%{") == std::string::npos) out.insert(QString::fromStdString(text));
    }
    return out;
}

struct Box {
    QString text;
    QFont font;
    int room;
    bool wraps;
    int height = 0;       // a wrapping label's height, and what its text needs at its width
    int height_need = 0;
    int need = -1;        // the width it asks for, when not its text's advance
};

// The fixed texts the visible labels, buttons and painted panel lines of root show.
std::vector<Box> shown_boxes(QWidget* root, const std::set<QString>& texts) {
    std::vector<Box> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (texts.count(l->text())) {
                out.push_back({l->text(), l->font(), l->contentsRect().width(), l->wordWrap(),
                               l->height(), l->wordWrap() ? l->heightForWidth(l->width()) : 0});
            }
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // A button needs what its style asks for its text: padding and border included.
            if (texts.count(b->text())) {
                out.push_back({b->text(), b->font(), b->width(), false, 0, 0,
                               b->sizeHint().width()});
            }
        } else if (auto* t = qobject_cast<ui::panels::PanelText*>(w)) {
            if (texts.count(t->text())) out.push_back({t->text(), t->font(), t->width(), false});
        }
    }
    return out;
}

TEST(TextFit, EveryFixedTextFitsItsBoxInEveryLanguage) {
    struct Restore {
        ~Restore() { i18n::set_locale("en"); }
    } restore;
    namespace mw = ui::metrics::window;
    const QSize sizes[] = {{mw::kInitialWidth, mw::kInitialHeight},
                           {mw::kMinimumWidth, mw::kMinimumHeight}};
    for (const std::string_view locale : i18n::supported_locales()) {
        i18n::set_locale(locale);
        const std::set<QString> texts = fixed_texts();
        // With a tree, and at the first start (nothing scanned, one volume to offer).
        for (const bool tree : {true, false}) {
            testing::TempDir dir;
            AppContext ctx(tree ? state_with_tree() : first_start_state(), dir.path());
            ui::AppView view(ctx);
            view.show();
            size_t checked = 0;
            for (const auto page : {models::state::Page::Chart, models::state::Page::Settings})
            for (const QSize size : sizes) {
                SCOPED_TRACE(std::string(locale) + " at " + std::to_string(size.width()) + "x" +
                             std::to_string(size.height()) +
                             (page == models::state::Page::Settings ? " (settings)" : "") +
                             (tree ? "" : " (first start)"));
                ctx.update([page](ScannerState& st) { st.page = page; });
                view.resize(size);
                for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
                for (const Box& b : shown_boxes(&view, texts)) {
                    ++checked;
                    if (b.wraps) {
                        EXPECT_GE(b.height, b.height_need) << b.text.toStdString();
                        continue;
                    }
                    const int need =
                        b.need >= 0 ? b.need : QFontMetrics(b.font).horizontalAdvance(b.text);
                    EXPECT_LE(need, b.room) << b.text.toStdString();
                }
            }
            // The check saw the page's texts (headers, toolbar, panels), not an empty window.
            EXPECT_GT(checked, 6u) << locale;
        }
    }
}

}  // namespace
}  // namespace kestrova::app

// Every fixed text of the window (main page, first-start page and settings page), in every
// language, fits the box it is drawn in at the window's default and minimum sizes and is painted
// whole: nothing the catalog says is cut or elided. In Arabic, paths and numbers placed in a
// line of text keep their own left-to-right order.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "app/ui/common/metrics.h"
#include "app/ui/common/path_tooltip.h"
#include "app/ui/pages/view.h"
#include "app/ui/panels/panels.h"
#include "app/ui/panels/panels_parts.h"
#include "core/i18n/catalog.h"
#include "core/models/reclaim_queue.h"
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
    QWidget* widget = nullptr;  // a label or painted line, whose drawing is checked too
};

// The fixed texts the visible labels, buttons and painted panel lines of root show.
std::vector<Box> shown_boxes(QWidget* root, const std::set<QString>& texts) {
    std::vector<Box> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (texts.count(l->text())) {
                out.push_back({l->text(), l->font(), l->contentsRect().width(), l->wordWrap(),
                               l->height(), l->wordWrap() ? l->heightForWidth(l->width()) : 0, -1,
                               l});
            }
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // A button needs what its style asks for its text: padding and border included.
            if (texts.count(b->text())) {
                out.push_back({b->text(), b->font(), b->width(), false, 0, 0,
                               b->sizeHint().width()});
            }
        } else if (auto* t = qobject_cast<ui::panels::PanelText*>(w)) {
            if (texts.count(t->text()))
                out.push_back({t->text(), t->font(), t->width(), false, 0, 0, -1, t});
        }
    }
    return out;
}

// The first and last columns of img that hold ink: pixels that differ from its top-left corner
// (the background) by at least half the image's strongest difference, so that faint and
// bright text measure alike. {-1, -1} for an empty image.
std::pair<int, int> ink_columns(const QImage& img) {
    const QColor bg = img.pixelColor(0, 0);
    auto diff = [&](int x, int y) {
        const QColor c = img.pixelColor(x, y);
        return std::max({std::abs(c.red() - bg.red()), std::abs(c.green() - bg.green()),
                         std::abs(c.blue() - bg.blue())});
    };
    int strongest = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) strongest = std::max(strongest, diff(x, y));
    int first = -1, last = -1;
    if (strongest == 0) return {first, last};
    for (int x = 0; x < img.width(); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if (2 * diff(x, y) >= strongest) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

int ink_width(const QImage& img) {
    const auto [first, last] = ink_columns(img);
    return first < 0 ? 0 : last - first + 1;
}

// The ink width of text drawn on one line with nothing to stop it: what a widget showing it
// whole paints.
int free_ink_width(const QString& text, const QFont& font, Qt::LayoutDirection direction) {
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    QImage img(3 * advance + 40, 3 * QFontMetrics(font).height(), QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::white);
    p.setLayoutDirection(direction);
    p.drawText(img.rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    p.end();
    return ink_width(img);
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
                    // What the widget paints, not only the width it has: a heading whose first
                    // letter falls outside its box shows less ink than the whole text (two pixels
                    // allowed for where the anti-aliased edges fall).
                    const bool one_line =
                        !b.wraps || QFontMetrics(b.font).horizontalAdvance(b.text) <= b.room;
                    if (b.widget && one_line) {
                        const int shown = ink_width(b.widget->grab().toImage());
                        const int whole =
                            free_ink_width(b.text, b.font, b.widget->layoutDirection());
                        EXPECT_GE(shown + 2, whole) << "painted cut: " << b.text.toStdString();
                    }
                    // Spaced letters break the joins of Arabic words apart.
                    if (i18n::right_to_left()) {
                        EXPECT_EQ(b.font.letterSpacing(), 0)
                            << "letter-spaced: " << b.text.toStdString();
                    }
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

// What text leaves outside its isolates (LRI, RLI or FSI up to the PDI that closes it): the
// part the bidirectional algorithm orders by the right-to-left words around it.
QString outside_isolates(const QString& text) {
    QString out;
    int depth = 0;
    for (const QChar c : text) {
        if (c == QChar(0x2066) || c == QChar(0x2067) || c == QChar(0x2068)) {
            ++depth;
        } else if (c == QChar(0x2069)) {
            if (depth > 0) --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// Whether text holds a number among other words: a word made of digits and signs without a
// letter ("2", "4.0", "12%"; not ".m2" nor "x86_64"). A number alone is its own line and has
// nothing to change places with; the markup of a rich text is not shown.
bool has_loose_number(const QString& text) {
    if (text.startsWith(QLatin1Char('<'))) return false;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2) return false;
    return std::any_of(words.begin(), words.end(), [](const QString& w) {
        return std::any_of(w.begin(), w.end(), [](QChar c) { return c.isDigit(); }) &&
               std::none_of(w.begin(), w.end(), [](QChar c) { return c.isLetter(); });
    });
}

// Every text the visible widgets of root hand to Qt or paint: labels, buttons, tooltips, the
// panels' painted lines and rows.
std::vector<QString> shown_texts(QWidget* root) {
    std::vector<QString> out;
    auto add = [&](const QString& t) {
        if (!t.isEmpty()) out.push_back(t);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        add(w->toolTip());
        if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
        if (auto* t = qobject_cast<ui::panels::PanelText*>(w)) add(t->text());
        if (auto* r = dynamic_cast<ui::panels::HotspotRow*>(w)) {
            add(r->label());
            add(r->size_text());
            add(r->folder());
        }
        if (auto* r = dynamic_cast<ui::panels::DupGroupRow*>(w)) {
            add(r->reclaim_text());
            add(r->copies_text());
            for (const QString& line : r->lines()) add(line);
        }
    }
    return out;
}

// A tree with something in every part that shows a path or a count: a selected file, a
// developer cache, a pair of duplicates, a queued item and folders the scan could not read.
ScannerState state_with_findings() {
    ScannerState s = state_with_tree();
    s.selected_path = "/data/sub/big.bin";
    s.cleanup_matches = {models::cleanup::CleanupMatch{"sub", "/data/sub", "Node.js packages", "JS",
                                                       4096, 0xE8C547}};
    s.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>(
        std::vector<models::dedup::DuplicateGroup>{
            {{}, {"/data/sub/big.bin", "/data/top.txt"}, 4096, {}}});
    s.dedup_done = true;
    models::reclaim_queue::add_one(s, "/data/sub", 4096);
    s.last_stats.emplace();
    s.last_stats->unreadable_dirs = 3;
    return s;
}

// In Arabic a path ("/data/sub" must not read "data/sub/") and a number with its unit ("2",
// "4.0 KB") are isolated runs wherever the window places them in a line: on the main page, the
// settings page, the confirmation and the path tooltip. A number or a path outside any isolate
// is one the line can move ("build caches · regenerable 2").
TEST(TextFit, PathsAndNumbersAreIsolatedInRightToLeftText) {
    struct Restore {
        ~Restore() { i18n::set_locale("en"); }
    } restore;
    for (const std::string_view locale : i18n::supported_locales()) {
        i18n::set_locale(locale);
        if (!i18n::right_to_left()) continue;
        testing::TempDir dir;
        AppContext ctx(state_with_findings(), dir.path());
        ui::AppView view(ctx);
        view.resize(ui::metrics::window::kInitialWidth, ui::metrics::window::kInitialHeight);
        view.show();
        size_t paths = 0;
        auto check = [&](const QString& text, const std::string& where) {
            const QString bare = outside_isolates(text);
            if (text.contains(QStringLiteral("/data"))) ++paths;
            EXPECT_FALSE(bare.contains(QStringLiteral("/data")))
                << where << ": path not isolated in " << text.toStdString();
            EXPECT_FALSE(has_loose_number(bare))
                << where << ": number not isolated in " << text.toStdString();
        };
        const std::pair<const char*, std::function<void(ScannerState&)>> screens[] = {
            {"main page", [](ScannerState& st) { st.page = models::state::Page::Chart; }},
            {"confirmation", [](ScannerState& st) { st.confirm_queue_delete = true; }},
            {"settings page",
             [](ScannerState& st) {
                 st.confirm_queue_delete = false;
                 st.page = models::state::Page::Settings;
             }},
        };
        for (const auto& [where, show] : screens) {
            SCOPED_TRACE(std::string(locale) + ", " + where);
            ctx.update(show);
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            for (const QString& text : shown_texts(&view)) check(text, where);
        }
        ui::show_path_tooltip("/data/sub", QPoint(10, 10));
        ASSERT_NE(ui::current_path_tooltip(), nullptr);
        check(ui::current_path_tooltip()->text(), "path tooltip");
        ui::hide_path_tooltip();
        // The check saw the paths of the selection, the lists, the queue and the tooltip.
        EXPECT_GE(paths, 6u) << locale;
    }
}

// A line of Latin text in the mirrored right column reads as it does in English, only placed on
// the right: an untranslated line keeps its leading count ("2 build caches", not "build caches
// 2") and a name its trailing signs ("c++", not "++c"). It paints as the same line drawn left to
// right against the right edge.
TEST(TextFit, ALatinLineReadsLeftToRightInAMirroredPanel) {
    struct Restore {
        ~Restore() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    } restore;
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);  // as the window sets it for Arabic
    const QString lines[] = {QStringLiteral("\u20662\u2069 build caches · regenerable"),
                             QStringLiteral("c++")};
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        ui::panels::PanelText text(nullptr, QFont());
        text.set_text(line);
        text.set_colour(Qt::white);
        text.resize(300, text.sizeHint().height());
        const QImage shown = text.grab().toImage();
        QImage want(shown.size(), shown.format());
        want.fill(shown.pixel(0, 0));
        QPainter p(&want);
        p.setFont(text.font());
        p.setPen(Qt::white);
        p.setLayoutDirection(Qt::LeftToRight);
        p.drawText(want.rect(), Qt::AlignRight | Qt::AlignVCenter, line);
        p.end();
        EXPECT_EQ(shown, want);
    }
}

}  // namespace
}  // namespace kestrova::app

// The main page. Map of this file:
//   free functions        the panel fade, the right column's widths (dragged, and as shown in
//                         a window of any width), the path trail's folders, the status line
//                         and the duplicate finder's progress text
//   ElidedLabel           the top bar's title, shortened in the middle
//   ChromeBar             the top bar's background and bottom border
//   PathTrail             the clickable trail from the scan root to the current folder
//   ResizeEdge            the right column's inner edge, dragged to resize it
//   FadeVeil              the veil the side panels fade in under after the tree changes
//   MainPage              construction (top bar, sidebar, centre column, right column), the
//                         theme's style sheet, sync() from the state, the right column's
//                         width, the fade, and the toolbar's actions (rescan, reveal, dupes,
//                         compare with: compare_menu.h)
#include "app/ui/pages/main_page.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/assets.h"
#include "app/permissions.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/common/accessible.h"
#include "app/ui/pages/compare_menu.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/palette.h"
#include "app/ui/common/shown_texts.h"
#include "app/ui/panels/panels.h"
#include "app/ui/queue/queue_zone.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/pages/first_start.h"
#include "app/ui/pages/view.h"
#include "app/ui/pages/volumes.h"
#include "core/i18n/catalog.h"
#include "core/runs/dedup_run.h"
#include "core/runs/open_scan_run.h"
#include "core/runs/remote_scan_run.h"
#include "core/scanner/fs.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::app::ui {

using models::state::ScannerState;
namespace m = metrics::page;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString tr_key(std::string_view key) { return q(i18n::translate(key)); }

// The widget's font at a fraction of the base text size (0.75, 0.875 ...), optionally bolder.
QFont sized_font(const QWidget* w, qreal scale, QFont::Weight weight = QFont::Normal) {
    return scaled_font(w->font(), scale, weight);
}

bool tree_shown(const ScannerState& s) { return s.arena != nullptr; }

bool is_cloud(const ScannerState& s) { return s.drive_kind && s.drive_kind->cloud(); }

// A folder's label in the trail: its file name, or the whole path when it has none ("/").
std::string trail_label(const std::string& path) {
    if (auto name = utils::file_name(path)) return utils::to_utf8_lossy(*name);
    return utils::display_path(path);
}

}  // namespace

double panel_fade_opacity(double seconds) {
    double t = std::clamp(seconds / PANEL_FADE_SECONDS, 0.0, 1.0);
    return 1.0 - std::pow(1.0 - t, 3.0);
}

float right_panel_width_for(float page_width, float pointer_x, bool mirrored) {
    float w = mirrored ? pointer_x : page_width - pointer_x;
    return std::clamp(w, RIGHT_PANEL_MIN, RIGHT_PANEL_MAX);
}

float right_column_width(float stored, float page_width) {
    const float third = page_width / 3.0f;
    const float beside_chart = (page_width - float(m::kSidebarWidth)) / 2.0f;
    return std::max(0.0f, std::min({stored, third, beside_chart}));
}

std::vector<std::string> trail_folders(const std::string& scan_root,
                                       const std::optional<std::string>& current_path) {
    std::vector<std::string> chain;
    if (current_path) {
        std::optional<std::string> p = *current_path;
        while (p && !utils::paths_equal(*p, scan_root)) {
            chain.push_back(*p);
            p = utils::parent_path(*p);
        }
        // Not inside the scan root: the trail shows the root alone.
        if (!p) chain.clear();
    }
    chain.push_back(scan_root);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::string status_line(const ScannerState& s, std::chrono::system_clock::time_point now) {
    std::string line;
    if (s.remote) {
        // The tree came from another machine: its files are there, not here.
        line = i18n::translate("remote.status", {{"host", s.remote->host}});
        if (s.scanned_at) {
            const std::string when = utils::format::format_since(*s.scanned_at, now);
            line += " · " + i18n::translate("status.scanned", {{"when", when}});
        }
    } else if (s.snapshot_source) {
        // Says why the actions on files are missing: the tree came from a file.
        line = i18n::translate("status.opened_from",
                               {{"name", i18n::bidi_path(utils::display_path(*s.snapshot_source))}});
        if (s.scanned_at) {
            const std::string when = utils::format::format_since(*s.scanned_at, now);
            line += " · " + i18n::translate("status.scanned", {{"when", when}});
        }
    } else {
        const std::string when = s.scanned_at ? utils::format::format_since(*s.scanned_at, now)
                                              : i18n::translate("status.never");
        line = i18n::translate("status.last_scan", {{"when", when}});
    }
    if (s.arena && s.arena->root < s.arena->nodes.size()) {
        line += " · ";
        line += i18n::bidi_value(utils::format::format_bytes(s.arena->nodes[s.arena->root].size));
        line += " · ";
        line += shown_texts::size_basis(s.arena_basis);
    }
    if (s.watch_notice) {
        line += " · ";
        line += shown_texts::status(*s.watch_notice);
    }
    if (s.last_stats && s.last_stats->unreadable_dirs != 0) {
        line += " · ";
        const std::string skipped = utils::format::format_count(s.last_stats->unreadable_dirs);
        line += i18n::translate("status.dirs_skipped", {{"n", i18n::bidi_value(skipped)}});
    }
    // Read from the tree itself, so that it stays said when the tree comes back from the cache
    // or through live changes.
    if (s.arena && s.arena->stats.truncated) {
        line += " · ";
        line += shown_texts::stopped(s.arena->nodes.size());
    }
    // Never taken for a whole scan: it was cancelled and shows only what was walked.
    if (s.arena && s.arena->stats.cancelled) {
        line += " · ";
        line += i18n::translate("status.partial_scan");
    }
    return line;
}

std::string dedup_progress_text(const ScannerState& s) {
    std::string scanning = i18n::translate("scan.scanning");
    if (s.dedup_total == 0) return scanning;
    if (s.dedup_progress < s.dedup_total) {
        return scanning + " " + i18n::bidi_value(utils::format::format_count(s.dedup_progress)) + "/" +
               i18n::bidi_value(utils::format::format_count(s.dedup_total));
    }
    return i18n::translate("main.dedup_deep");
}

// A one-line label that shortens its text in the middle to the width it gets, instead of
// asking the layout for the whole text's width.
class ElidedLabel final : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(m::kTitleMinWidth);
    }
    void set_full_text(const QString& text) {
        if (text == full_) return;
        full_ = text;
        setToolTip(text);
        updateGeometry();
        refit();
    }
    const QString& full_text() const { return full_; }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override {
        return {m::kTitleMinWidth, QLabel::minimumSizeHint().height()};
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        refit();
    }

  private:
    void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }
    QString full_;
};

// The top bar: a window-drag region around the logo, the title and the toolbar.
class ChromeBar final : public QWidget {
  public:
    explicit ChromeBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("top-bar"));
        setFixedHeight(m::kTopBarHeight);
    }
    QColor border;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), border);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Only the bar's free area moves the window; its controls take their own presses.
        if (e->button() == Qt::LeftButton && childAt(e->position().toPoint()) == nullptr) {
            if (QWindow* w = window()->windowHandle()) w->startSystemMove();
        }
        QWidget::mousePressEvent(e);
    }
};

// The trail from the scan root to the current folder: labels separated by "›", wrapped over
// as many lines as the sidebar needs. A press on a label opens that folder.
class PathTrail final : public QWidget {
  public:
    PathTrail(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
        setObjectName(QStringLiteral("path-trail"));
        setFont(sized_font(this, 0.75));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void set_folders(std::vector<std::string> folders, QColor text, QColor faint) {
        if (folders == folders_ && text == text_ && faint == faint_) return;
        folders_ = std::move(folders);
        text_ = text;
        faint_ = faint;
        relayout();
        update();
    }

    const std::vector<std::string>& folders() const { return folders_; }
    // Where each folder's label sits, in widget coordinates.
    const std::vector<QRect>& label_rects() const { return rects_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return layout_for(w).second; }
    QSize sizeHint() const override {
        return {m::kSidebarWidth, layout_for(m::kSidebarWidth).second};
    }

  protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::LayoutDirectionChange) relayout();
        QWidget::changeEvent(e);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        QFontMetrics fm(font());
        for (size_t i = 0; i < rects_.size(); ++i) {
            p.setPen(i + 1 == rects_.size() ? text_ : faint_);
            QString label = fm.elidedText(q(trail_label(folders_[i])), Qt::ElideMiddle,
                                          rects_[i].width());
            p.drawText(rects_[i], Qt::AlignLeft | Qt::AlignVCenter, label);
            if (i + 1 < rects_.size()) {
                p.setPen(faint_);
                const bool rtl = isRightToLeft();
                const int sep_x = rtl ? rects_[i].left() - sep_width(fm) : rects_[i].right() + 1;
                p.drawText(QRect(sep_x, rects_[i].top(), sep_width(fm), rects_[i].height()),
                           Qt::AlignCenter, rtl ? QStringLiteral("‹") : QStringLiteral("›"));
            }
        }
    }

    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        for (size_t i = 0; i < rects_.size(); ++i) {
            if (!rects_[i].contains(e->position().toPoint())) continue;
            std::string folder = folders_[i];
            ctx_.update([&](ScannerState& s) {
                s.current_path = folder;
                s.other_arena.reset();
            });
            return;
        }
    }

  private:
    static int sep_width(const QFontMetrics& fm) {
        return fm.horizontalAdvance(QStringLiteral(" › "));
    }

    std::pair<std::vector<QRect>, int> layout_for(int width) const {
        QFontMetrics fm(font());
        std::vector<QRect> out;
        int x = 0, y = 0, line = fm.height() + m::kTrailLineGap;
        for (size_t i = 0; i < folders_.size(); ++i) {
            int w = std::min(fm.horizontalAdvance(q(trail_label(folders_[i]))) + 2,
                             std::max(width, m::kTrailMinWidth));
            if (x > 0 && x + w > width) {
                x = 0;
                y += line;
            }
            out.emplace_back(x, y, w, line);
            x += w + sep_width(fm);
        }
        // Right-to-left text leads from the right edge.
        if (isRightToLeft()) {
            for (QRect& r : out) r.moveLeft(width - r.right() - 1);
        }
        return {out, folders_.empty() ? 0 : y + line};
    }

    void relayout() {
        auto [rects, h] = layout_for(width() > 0 ? width() : m::kSidebarWidth);
        rects_ = std::move(rects);
        if (h != minimumHeight()) {
            setMinimumHeight(h);
            updateGeometry();
        }
    }

    AppContext& ctx_;
    std::vector<std::string> folders_;
    std::vector<QRect> rects_;
    QColor text_, faint_;
};

// The inner edge of the right column: highlighted under the pointer; dragging it resizes the
// column.
class ResizeEdge final : public QWidget {
  public:
    ResizeEdge(AppContext& ctx, MainPage& page) : QWidget(&page), ctx_(ctx), page_(page) {
        setObjectName(QStringLiteral("right-resize"));
        setFixedWidth(m::kResizeEdgeWidth);
        setCursor(Qt::SizeHorCursor);
        setAttribute(Qt::WA_Hover);
    }
    QColor line, hover;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (underMouse() || ctx_.state().resizing_panel) p.fillRect(rect(), hover);
        p.fillRect(QRect(width() / 2, 0, 1, height()), line);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        ctx_.update([](ScannerState& s) { s.resizing_panel = true; });
    }
    // The press grabs the pointer, so every move of the drag arrives here.
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!ctx_.state().resizing_panel) return;
        page_.resize_to(float(page_.mapFromGlobal(e->globalPosition()).x()));
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        ctx_.update([](ScannerState& s) { s.resizing_panel = false; });
    }

  private:
    AppContext& ctx_;
    MainPage& page_;
};

// Fades a panel in by covering it with the page background at a falling alpha. A veil draws
// above everything in its panel and never takes the pointer.
class FadeVeil final : public QWidget {
  public:
    explicit FadeVeil(QWidget* panel) : QWidget(panel) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        panel->installEventFilter(this);
        hide();
    }
    // opacity of the panel below: 1 shows it fully (the veil is gone).
    void set(double opacity, QColor background) {
        background.setAlphaF(float(1.0 - opacity));
        if (opacity >= 1.0) {
            hide();
            return;
        }
        colour_ = background;
        setGeometry(parentWidget()->rect());
        raise();
        show();
        update();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == parentWidget() && e->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), colour_);
    }

  private:
    QColor colour_;
};

MainPage::MainPage(AppContext& ctx, AppView& view) : QWidget(&view), ctx_(ctx), view_(view) {
    setObjectName(QStringLiteral("main-page"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Top bar.
    bar_ = new ChromeBar(this);
    auto* bar_row = new QHBoxLayout(bar_);
    bar_row->setContentsMargins(m::kBarPadX, 0, m::kBarPadX, 0);
    bar_row->setSpacing(m::kBarGap);
    auto* logo = new QLabel(bar_);
    logo->setObjectName(QStringLiteral("top-bar-logo"));
    logo->setPixmap(
        assets::icon("icons/kestrova-icon-topbar.svg").pixmap(m::kLogoSide, m::kLogoSide));
    logo->setFixedSize(m::kLogoSide, m::kLogoSide);
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_ = new ElidedLabel(bar_);
    title_->setObjectName(QStringLiteral("top-bar-title"));
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setFont(sized_font(title_, 0.875, QFont::DemiBold));
    bar_row->addWidget(logo);
    bar_row->addWidget(title_, 0);
    bar_row->addSpacing(m::kTitleGap);
    auto tool = [&](const char* name) {
        auto* b = new QPushButton(bar_);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty("toolbar", true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(sized_font(b, 0.75));
        bar_row->addWidget(b);
        return b;
    };
    rescan_ = tool("toolbar-rescan");
    cancel_ = tool("toolbar-cancel-scan");
    reveal_ = tool("toolbar-reveal");
    dupes_ = tool("toolbar-find-duplicates");
    compare_ = tool("toolbar-compare");
    compare_menu_ = new QMenu(compare_);
    compare_menu_->setObjectName(QStringLiteral("compare-menu"));
    compare_->setMenu(compare_menu_);
    connect(compare_menu_, &QMenu::aboutToShow, this,
            [this] { fill_compare_menu(*compare_menu_, ctx_, view_.choose_scan_file); });
    dupes_progress_ = new QLabel(bar_);
    dupes_progress_->setObjectName(QStringLiteral("toolbar-dedup-progress"));
    dupes_progress_->setFont(sized_font(dupes_progress_, 0.75));
    bar_row->addWidget(dupes_progress_);
    bar_row->addStretch(1);
    connect(rescan_, &QPushButton::clicked, this, [this] { rescan(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { view_.cancel_remote_scan(); });
    connect(reveal_, &QPushButton::clicked, this, [this] { reveal(); });
    connect(dupes_, &QPushButton::clicked, this, [this] { find_duplicates(); });
    col->addWidget(bar_);

    // Main row.
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("main-row"));
    row_layout_ = new QBoxLayout(QBoxLayout::LeftToRight, row);
    row_layout_->setContentsMargins(0, 0, 0, 0);
    row_layout_->setSpacing(0);
    col->addWidget(row, 1);

    // Sidebar.
    sidebar_ = new QWidget(row);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(m::kSidebarWidth);
    auto* side = new QVBoxLayout(sidebar_);
    side->setContentsMargins(m::kSidebarPadX, m::kSidebarPadTop, m::kSidebarPadX,
                             m::kSidebarPadBottom);
    side->setSpacing(m::kSidebarGap);
    auto* header = new QHBoxLayout();
    auto* vol_header = new QLabel(sidebar_);
    vol_header->setObjectName(QStringLiteral("volumes-header"));
    vol_header->setProperty("muted", true);
    const QFont hf = sized_font(vol_header, 0.75, QFont::DemiBold);
    vol_header->setFont(hf);
    auto* plus = new QPushButton(QStringLiteral("+"), sidebar_);
    plus->setObjectName(QStringLiteral("add-target"));
    plus->setProperty("flat", true);
    plus->setCursor(Qt::PointingHandCursor);
    plus->setFixedSize(m::kAddButtonSide, m::kAddButtonSide);
    connect(plus, &QPushButton::clicked, this,
            [this] { ctx_.update([](ScannerState& s) { s.add_target_open = true; }); });
    header->addWidget(vol_header);
    header->addStretch(1);
    header->addWidget(plus);
    side->addLayout(header);
    // Shown while the application may not read every folder (a confined sandbox).
    access_banner_ = new QWidget(sidebar_);
    access_banner_->setObjectName(QStringLiteral("fda-banner"));
    auto* banner = new QVBoxLayout(access_banner_);
    banner->setContentsMargins(m::kBannerPadX, m::kBannerPadY, m::kBannerPadX, m::kBannerPadY);
    banner->setSpacing(m::kBannerGap);
    auto* banner_title = new QLabel(access_banner_);
    banner_title->setObjectName(QStringLiteral("fda-banner-title"));
    banner_title->setWordWrap(true);
    auto* banner_hint = new QLabel(access_banner_);
    banner_hint->setObjectName(QStringLiteral("fda-banner-hint"));
    banner_hint->setProperty("muted", true);
    banner_hint->setWordWrap(true);
    auto* grant = new QPushButton(access_banner_);
    grant->setObjectName(QStringLiteral("fda-grant"));
    grant->setCursor(Qt::PointingHandCursor);
    connect(grant, &QPushButton::clicked, this, [] { permissions::open_fda_settings(); });
    banner->addWidget(banner_title);
    banner->addWidget(banner_hint);
    banner->addWidget(grant, 0, Qt::AlignLeft);
    side->addWidget(access_banner_);
    volumes_ = new volumes::VolumesList(
        ctx_, [this](const std::string& path) { view_.start_scan(path); }, sidebar_);
    volumes_->open_remote = [this](const std::string& target) { view_.start_remote_scan(target); };
    side->addWidget(volumes_);
    mark_group(volumes_, vol_header);
    trail_ = new PathTrail(ctx_, sidebar_);
    side->addWidget(trail_);
    status_ = new QLabel(sidebar_);
    status_->setObjectName(QStringLiteral("status-line"));
    status_->setProperty("faint", true);
    status_->setWordWrap(true);
    const QFont sf = sized_font(status_, 0.75);
    status_->setFont(sf);
    side->addWidget(status_);

    folder_section_ = new QWidget(sidebar_);
    folder_section_->setObjectName(QStringLiteral("folder-section"));
    auto* fsl = new QVBoxLayout(folder_section_);
    fsl->setContentsMargins(0, m::kFolderSectionTop, 0, 0);
    fsl->setSpacing(m::kFolderSectionGap);
    auto* folders_header = new QLabel(folder_section_);
    folders_header->setObjectName(QStringLiteral("folders-header"));
    folders_header->setProperty("muted", true);
    folders_header->setFont(hf);
    fsl->addWidget(folders_header);
    // The outline scrolls inside itself ("folder-scroll"); the section's container never
    // needs to, so it shows no scroll bars of its own.
    auto* scroll = new QScrollArea(folder_section_);
    scroll->setObjectName(QStringLiteral("sidebar-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    folders_ = new folder_tree::FolderListView(ctx_, scroll);
    mark_group(folder_section_, folders_header);
    scroll->setWidget(folders_);
    fsl->addWidget(scroll, 1);
    folder_fade_ = new FadeVeil(folder_section_);
    folder_fade_->setObjectName(QStringLiteral("folder-fade"));
    side->addWidget(folder_section_, 1);
    side->addStretch(0);

    auto* footer = new QHBoxLayout();
    error_ = new QLabel(sidebar_);
    error_->setObjectName(QStringLiteral("sidebar-error"));
    error_->setWordWrap(true);
    error_->setFont(sf);
    theme_switch_ = new QPushButton(sidebar_);
    theme_switch_->setObjectName(QStringLiteral("theme-switch"));
    theme_switch_->setProperty("flat", true);
    theme_switch_->setCursor(Qt::PointingHandCursor);
    // Flips on the press, like every other control of the page.
    connect(theme_switch_, &QPushButton::pressed, this, [this] {
        ctx_.update([&](ScannerState& s) {
            models::settings::toggle_theme(s.settings, ctx_.settings_dir());
            s.light = s.settings.light_mode;
        });
    });
    // A fixed square at the footer's end: with the error line hidden the layout would
    // otherwise hand the switch the whole row.
    theme_switch_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    footer->addWidget(error_, 1);
    footer->addStretch(0);
    footer->addWidget(theme_switch_, 0, Qt::AlignBottom | Qt::AlignRight);
    side->addLayout(footer);

    // Centre column.
    centre_ = new QWidget(row);
    centre_->setObjectName(QStringLiteral("centre-column"));
    auto* centre = new QVBoxLayout(centre_);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    canvas_ = new sunburst::SunburstCanvasView(ctx_, centre_);
    centre->addWidget(canvas_, 1);
    first_start_ = new first_start::FirstStartPage(
        ctx_,
        {[this](const std::string& path) { view_.start_scan(path); },
         [this] { view_.prompt_for_directory(); }},
        centre_);
    centre->addWidget(first_start_, 1);
    hint_ = new QLabel(centre_);
    hint_->setObjectName(QStringLiteral("hint-line"));
    hint_->setProperty("faint", true);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setContentsMargins(0, m::kHintPadTop, 0, m::kHintPadBottom);
    hint_->setFont(sf);
    centre->addWidget(hint_);
    // The queue sits under the chart, with a margin of the chart's own background around it.
    auto* queue_holder = new QWidget(centre_);
    auto* queue_box = new QVBoxLayout(queue_holder);
    queue_box->setContentsMargins(m::kQueuePadX, 0, m::kQueuePadX, m::kQueuePadBottom);
    queue_zone_ = new QueueZone(ctx_, view_, queue_holder);
    queue_box->addWidget(queue_zone_);
    centre->addWidget(queue_holder);
    notices_ = new DeletionNotices(ctx_, canvas_);

    // Right column.
    right_ = new QWidget(row);
    right_->setObjectName(QStringLiteral("right-column"));
    auto* right = new QBoxLayout(QBoxLayout::LeftToRight, right_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    edge_ = new ResizeEdge(ctx_, *this);
    edge_->setParent(right_);
    right_scroll_ = new QScrollArea(right_);
    right_scroll_->setObjectName(QStringLiteral("right-scroll"));
    right_scroll_->setWidgetResizable(true);
    right_scroll_->setFrameShape(QFrame::NoFrame);
    right_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    right_panel_ = new panels::RightPanel(ctx_, right_scroll_);
    right_scroll_->setWidget(right_panel_);
    right_fade_ = new FadeVeil(right_);
    right_fade_->setObjectName(QStringLiteral("right-fade"));
    right->addWidget(edge_);
    right->addWidget(right_scroll_);

    row_layout_->addWidget(sidebar_);
    row_layout_->addWidget(centre_, 1);
    row_layout_->addWidget(right_);

    // "Last scan · 5s ago" ages while nothing else changes.
    auto* clock = new QTimer(this);
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, [this] {
        const ScannerState& s = ctx_.state();
        if (s.scanned_at && !s.scanning) {
            status_->setText(q(status_line(s, std::chrono::system_clock::now())));
        }
    });
    clock->start();

    fade_timer_ = new QTimer(this);
    fade_timer_->setInterval(16);
    connect(fade_timer_, &QTimer::timeout, this, [this] { sync_fade(); });
    sync();
}

void MainPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_palette(ctx_.state().light).root_bg);
}

void MainPage::apply_theme(bool light) {
    if (themed_light_ == light) return;
    themed_light_ = light;
    const Palette& c = theme_palette(light);
    auto hex = [](const QColor& col) { return col.name(QColor::HexRgb); };
    setStyleSheet(QStringLiteral(
                      "QLabel { color: %1; }"
                      "QLabel[muted=\"true\"] { color: %2; }"
                      "QLabel[faint=\"true\"] { color: %3; }"
                      "QLabel#sidebar-error { color: #E05C5C; }"
                      "QPushButton { color: %1; background: transparent; border: 1px solid %4;"
                      " border-radius: 6px; padding: 3px 9px; }"
                      "QPushButton:hover { background: %5; }"
                      "QPushButton:disabled { color: %3; }"
                      "QPushButton[flat=\"true\"] { border: none; padding: 4px; }"
                      // A button with a menu keeps room for its arrow beside the text.
                      "QPushButton#toolbar-compare { padding-right: 20px; }"
                      "QPushButton#toolbar-compare::menu-indicator { subcontrol-origin: padding;"
                      " subcontrol-position: center right; right: 6px; }"
                      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
                      .arg(hex(c.text), hex(c.text_muted), hex(c.text_faint), hex(c.border),
                           hex(c.hover_bg)) +
                  focus_ring_css(QStringLiteral("QPushButton"), QStringLiteral("2px 8px")) +
                  focus_ring_css(QStringLiteral("QPushButton[flat=\"true\"]"),
                                 QStringLiteral("2px")));
    bar_->border = c.border;
    edge_->line = c.border;
    edge_->hover = c.hover_bg;
    update();
}

void MainPage::sync() {
    const ScannerState& s = ctx_.state();
    const Palette& c = theme_palette(s.light);
    apply_theme(s.light);

    // Arabic mirrors the three columns: the window's layout direction (set by the view)
    // turns every layout around, so the page only needs to know for the drag edge.
    mirrored_ = i18n::right_to_left();

    const bool shown = tree_shown(s);
    // Top bar and toolbar.
    if (s.scanning) {
        if (s.remote) {
            title_->set_full_text(q(runs::remote_scan_run::progress_text(s)));
        } else {
            title_->set_full_text(s.snapshot_source
                                      ? q(shown_texts::status(runs::open_scan_run::OPENING_TEXT))
                                      : tr_key("scan.scanning"));
        }
    } else if (s.scan_root) {
        title_->set_full_text(q(i18n::bidi_path(utils::display_path(*s.scan_root))));
    } else {
        title_->set_full_text(tr_key("main.no_folder"));
    }
    const bool toolbar = shown && !s.scanning;
    rescan_->setText(tr_key("toolbar.rescan"));
    reveal_->setText(tr_key("common.reveal"));
    dupes_->setText(tr_key("toolbar.find_duplicates"));
    const bool snapshot = s.snapshot_source.has_value();
    rescan_->setVisible(toolbar && runs::open_scan_run::rescan_offered(s));
    cancel_->setText(tr_key("common.cancel"));
    cancel_->setVisible(s.scanning && s.remote_progress != nullptr);
    reveal_->setVisible(toolbar && !is_cloud(s) && !snapshot);
    dupes_->setVisible(toolbar && !s.dedup_running);
    // Comparing contents needs the files, which a tree read from a file does not have here.
    dupes_->setEnabled(!snapshot);
    dupes_->setToolTip(snapshot ? tr_key("main.snapshot_no_files")
                                : QString());
    compare_->setText(tr_key("compare.menu"));
    compare_->setVisible(toolbar && !is_cloud(s));
    dupes_progress_->setVisible(toolbar && s.dedup_running);
    if (s.dedup_running) dupes_progress_->setText(q(dedup_progress_text(s)));

    // With nothing to chart, the first-start page takes the chart's place (brought up to date
    // before it shows, since it hands the keyboard to one of its buttons then).
    const bool first_start = first_start::shown_for(s);
    if (first_start) first_start_->sync();
    canvas_->setVisible(!first_start);
    first_start_->setVisible(first_start);

    // The reduced form while scanning: the bar and the progress canvas only.
    sidebar_->setVisible(!s.scanning);
    right_->setVisible(!s.scanning);
    // The hint speaks of the chart: without one it has nothing to point at.
    hint_->setVisible(!s.scanning && shown);
    // Nothing of a tree read from a file may be queued for deletion.
    queue_zone_->parentWidget()->setVisible(!s.scanning && !s.snapshot_source);
    notices_->setVisible(false);
    if (s.scanning) return;
    queue_zone_->sync();
    notices_->sync();

    // Sidebar.
    findChild<QLabel*>(QStringLiteral("volumes-header"))->setText(tr_key("volumes.header"));
    findChild<QLabel*>(QStringLiteral("folders-header"))->setText(tr_key("folders.header"));
    volumes_->sync();
    access_banner_->setVisible(!s.full_disk_access);
    if (!s.full_disk_access) {
        QFont small = sized_font(access_banner_, 0.75);
        auto* t = access_banner_->findChild<QLabel*>(QStringLiteral("fda-banner-title"));
        auto* h = access_banner_->findChild<QLabel*>(QStringLiteral("fda-banner-hint"));
        auto* g = access_banner_->findChild<QPushButton*>(QStringLiteral("fda-grant"));
        t->setFont(sized_font(access_banner_, 0.875, QFont::DemiBold));
        h->setFont(small);
        g->setFont(small);
        t->setText(tr_key("access.banner_title"));
        h->setText(tr_key("access.banner_hint"));
        g->setText(tr_key("access.banner_open"));
        access_banner_->setStyleSheet(QStringLiteral("QWidget#fda-banner { background: %1; "
                                                     "border: 1px solid %2; border-radius: 8px; }")
                                          .arg(c.card_bg.name(), c.accent.name()));
    }
    trail_->setVisible(s.scan_root.has_value());
    if (s.scan_root) trail_->set_folders(trail_folders(*s.scan_root, s.current_path), c.text, c.text_faint);
    status_->setText(q(status_line(s, std::chrono::system_clock::now())));
    folder_section_->setVisible(shown);
    error_->setVisible(s.error.has_value());
    if (s.error) {
        error_->setText(
            q(i18n::translate("main.error", {{"error", shown_texts::error(*s.error)}})));
    }
    theme_switch_->setText(s.light ? QStringLiteral("☾") : QStringLiteral("☀"));
    // The symbol buttons are named for what they do: a screen reader would spell the symbol.
    theme_switch_->setAccessibleName(
        tr_key(s.light ? "a11y.theme_to_dark" : "a11y.theme_to_light"));
    findChild<QPushButton*>(QStringLiteral("add-target"))
        ->setAccessibleName(tr_key("a11y.add_target"));

    // Centre.
    bool at_root = !s.current_path || !s.scan_root || utils::paths_equal(*s.current_path, *s.scan_root);
    hint_->setText(at_root ? tr_key("main.hint_root") : tr_key("main.hint_inner"));

    // Right column: its place is kept without a tree, its contents only with one.
    place_right_column();
    edge_->setVisible(shown);
    right_scroll_->setVisible(shown);
    if (shown) right_panel_->sync();
    sync_fade();
}

void MainPage::place_right_column() {
    // The drag edge belongs to the column: the limits hold for both together.
    const float stored = ctx_.state().right_panel_width + float(edge_->width());
    right_->setFixedWidth(int(std::lround(right_column_width(stored, float(width())))));
}

void MainPage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place_right_column();
}

void MainPage::sync_fade() {
    const ScannerState& s = ctx_.state();
    double opacity = 1.0;
    if (s.tree_changed_at) {
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                    *s.tree_changed_at)
                          .count();
        opacity = panel_fade_opacity(secs);
    }
    const QColor bg = theme_palette(s.light).root_bg;
    folder_fade_->set(opacity, bg);
    right_fade_->set(opacity, bg);
    // Animation frames only while the fade runs.
    if (opacity < 1.0) {
        if (!fade_timer_->isActive()) fade_timer_->start();
    } else {
        fade_timer_->stop();
    }
}

void MainPage::resize_to(float pointer_x) {
    float w = right_panel_width_for(float(width()), pointer_x, mirrored_);
    if (std::fabs(w - ctx_.state().right_panel_width) <= 0.5f) return;
    ctx_.update([w](ScannerState& s) { s.right_panel_width = w; });
}

void MainPage::rescan() {
    const ScannerState& s = ctx_.state();
    if (!s.scan_root) return;
    // A cloud drive is listed again through its stored account; any other root, or a cloud
    // tree whose account is gone, is walked afresh.
    if (is_cloud(s) && runs::connect_run::rescan_cloud(ctx_.cloud_context())) return;
    // A remote tree is scanned again on its machine.
    if (s.remote) {
        view_.start_remote_scan(s.remote->target);
        return;
    }
    view_.start_fresh_scan(*s.scan_root);
}

void MainPage::reveal() {
    const ScannerState& s = ctx_.state();
    const std::optional<std::string>& target = s.current_path ? s.current_path : s.scan_root;
    if (target) view_.reveal(*target);
}

void MainPage::find_duplicates() {
    runs::dedup_run::spawn_dedup({ctx_.state(), ctx_.ui()});
}

}  // namespace kestrova::app::ui

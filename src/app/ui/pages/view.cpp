#include "app/ui/pages/view.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QAbstractScrollArea>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/reveal.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/palette.h"
#include "app/ui/modals/modals.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/queue/queue_zone.h"
#include "core/i18n/catalog.h"
#include "core/runs/compare_run.h"
#include "core/models/settings.h"
#include "core/runs/open_scan_run.h"
#include "core/runs/scan_run.h"

namespace kestrova::app::ui {

using models::state::Page;
using models::state::ScannerState;

AppView::AppView(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("app-view"));
    pages_ = new QStackedWidget(this);
    main_page_ = new MainPage(ctx_, *this);
    pages_->addWidget(main_page_);
    // The settings page is built on its first visit: most runs never open it, and its
    // language list alone would load the CJK and Arabic fonts at start.
    overlays_ = new modals::OverlayLayer(ctx_, *this);
    choose_folder = [this]() -> std::optional<std::string> {
        QString dir = QFileDialog::getExistingDirectory(this, QString(), QString(),
                                                        QFileDialog::ShowDirsOnly);
        if (dir.isEmpty()) return std::nullopt;
        // The file system's own bytes: a name that is not valid UTF-8 must survive.
        return QFile::encodeName(dir).toStdString();
    };
    choose_scan_file = [this]() -> std::optional<std::string> {
        QString file = QFileDialog::getOpenFileName(
            this, QString::fromStdString(i18n::translate("open_scan.title")), QString(),
            QString::fromStdString(i18n::translate("open_scan.filter_scans")) +
                QStringLiteral(" (*.json *.bin);;") +
                QString::fromStdString(i18n::translate("open_scan.filter_all")) +
                QStringLiteral(" (*)"));
        if (file.isEmpty()) return std::nullopt;
        return QFile::encodeName(file).toStdString();
    };
    setAcceptDrops(true);
    // Escape closes the top overlay wherever the focus is in the window, and without one
    // cancels a running scan; it is only taken from the window while there is something to
    // close or cancel.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    // With no overlay, it ends a running scan, local or remote, else leaves the comparison mode.
    connect(escape_, &QShortcut::activated, this, [this] {
        if (close_top_overlay()) return;
        if (cancel_remote_scan()) return;
        if (runs::scan_run::cancel_scan(ctx_.scan_context(), false)) {
            ctx_.redraw();
            return;
        }
        if (!runs::compare_run::active(ctx_.state())) return;
        ctx_.update([this](ScannerState& s) { runs::compare_run::leave(s, ctx_.ui()); });
    });
    remote_hooks.settings_dir = ctx_.settings_dir();
    // The chart and the outline share one keyboard cursor: keys given to the chart move the
    // outline's.
    folder_tree::FolderListView* folders = main_page_->folders();
    main_page_->canvas()->on_key = [folders](QKeyEvent* e) { return folders->handle_key(e); };
    // Scroll areas are no Tab stops of their own (they would show no ring): Tab goes to the
    // controls inside them, which the areas scroll into view.
    for (auto* area : main_page_->findChildren<QAbstractScrollArea*>()) {
        area->setFocusPolicy(Qt::NoFocus);
    }
    connect(&ctx_, &AppContext::changed, this, &AppView::sync);
    sync();
}

namespace {

// The one local regular file a drop from outside carries, if that is all it carries.
std::optional<std::string> dropped_scan_file(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return std::nullopt;
    std::string file = QFile::encodeName(url.toLocalFile()).toStdString();
    if (!runs::open_scan_run::is_scan_file(file)) return std::nullopt;
    return file;
}

}  // namespace

void AppView::dragEnterEvent(QDragEnterEvent* e) {
    // One run at a time, as "Open Scan…" waits while a scan runs.
    if (!ctx_.state().scanning && dropped_scan_file(e->mimeData())) {
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

void AppView::dropEvent(QDropEvent* e) {
    std::optional<std::string> file = dropped_scan_file(e->mimeData());
    if (!file || ctx_.state().scanning) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    open_scan_file(*file);
}

void AppView::open_scan_file(const std::string& file) {
    runs::open_scan_run::open_scan_file(ctx_.scan_context(), file);
    ctx_.redraw();
}

void AppView::prompt_for_scan_file() {
    auto file = choose_scan_file ? choose_scan_file() : std::nullopt;
    if (file) open_scan_file(*file);
}

AppView::~AppView() = default;

void AppView::start_scan(const std::string& path) {
    runs::scan_run::start_scan(ctx_.scan_context(), path);
    ctx_.redraw();
}

void AppView::start_fresh_scan(const std::string& path) {
    runs::scan_run::start_fresh_scan(ctx_.scan_context(), path);
    ctx_.redraw();
}

void AppView::prompt_for_directory() {
    auto dir = choose_folder ? choose_folder() : std::nullopt;
    if (!dir) return;
    auto ctx = ctx_.scan_context();
    runs::scan_run::spawn_scan_async(*dir, runs::scan_run::drive_kind_for(ctx_.state().disks, *dir),
                                     ctx);
    ctx_.redraw();
}

void AppView::prompt_for_ignore_folder() {
    auto dir = choose_folder ? choose_folder() : std::nullopt;
    if (!dir) return;
    ctx_.update([&](ScannerState& s) {
        models::settings::add_ignored_folder(s.settings, *dir, ctx_.settings_dir());
    });
}

void AppView::reveal(const std::string& path) {
    // The paths of a tree read from a file may name nothing here.
    if (ctx_.state().snapshot_source) return;
    reveal::reveal_in_files(path);
}

void AppView::start_remote_scan(const std::string& target) {
    auto parsed = remote::target::parse(target);
    if (parsed) start_remote_scan(parsed.value());
}

void AppView::start_remote_scan(const remote::target::Target& target) {
    if (ctx_.state().scanning) return;
    runs::remote_scan_run::start_remote_scan(ctx_.scan_context(), target, remote_hooks);
    ctx_.redraw();
}

bool AppView::cancel_remote_scan() {
    const bool cancelled = runs::remote_scan_run::cancel_remote_scan(ctx_.state());
    if (cancelled) ctx_.redraw();
    return cancelled;
}

bool AppView::overlay_shown() const {
    return !overlays_->isHidden() || main_page_->folders()->menu_target().has_value();
}

bool AppView::close_top_overlay() {
    // The row menu opens only while no modal is shown, so it is the top one when open.
    if (main_page_->folders()->menu_target()) {
        main_page_->folders()->close_menu();
        return true;
    }
    return overlays_->close_top();
}

QPoint AppView::queue_menu_anchor() const {
    const QWidget* button = main_page_->queue_zone()->menu_button();
    return button->mapTo(this, QPoint(button->width(), 0));
}

bool AppView::focusNextPrevChild(bool next) {
    if (pages_->currentWidget() != main_page_) return QWidget::focusNextPrevChild(next);
    std::vector<QWidget*> stops = tab_stops(main_page_);
    if (stops.empty()) return QWidget::focusNextPrevChild(next);
    // Reading order: the top bar along its line, then the columns of the main row from the
    // side the text starts on (the right in Arabic, where the page is mirrored), each from
    // top to bottom.
    const QWidget* row = main_page_->findChild<QWidget*>(QStringLiteral("main-row"));
    const int dir = i18n::current_locale() == "ar" ? -1 : 1;
    auto place = [&](QWidget* w) {
        const QPoint p = w->mapTo(main_page_, QPoint());
        if (!row || !row->isAncestorOf(w)) return std::tuple(0, 0, dir * p.x(), p.y());
        const QWidget* column = w;
        while (column->parentWidget() != row) column = column->parentWidget();
        return std::tuple(1, dir * column->mapTo(main_page_, QPoint()).x(), p.y(), dir * p.x());
    };
    std::stable_sort(stops.begin(), stops.end(),
                     [&](QWidget* a, QWidget* b) { return place(a) < place(b); });
    const auto n = static_cast<std::ptrdiff_t>(stops.size());
    const auto at = std::find(stops.begin(), stops.end(), focusWidget());
    std::ptrdiff_t i = next ? 0 : n - 1;
    if (at != stops.end()) i = ((at - stops.begin()) + (next ? 1 : n - 1)) % n;
    stops[static_cast<size_t>(i)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void AppView::resizeEvent(QResizeEvent* e) {
    pages_->setGeometry(rect());
    overlays_->setGeometry(rect());
    QWidget::resizeEvent(e);
}

void AppView::sync() {
    const ScannerState& s = ctx_.state();
    if (!applied_light_ || *applied_light_ != s.light) {
        applied_light_ = s.light;
        QPalette pal = palette();
        pal.setColor(QPalette::Window, s.light ? rgb(0xF9F5EE) : rgb(0x1A1815));
        setPalette(pal);
        setAutoFillBackground(true);
        // Every scroll area below the view (pages, overlays) in the theme's colours.
        setStyleSheet(scroll_bar_sheet(theme_palette(s.light)));
    }
    // Arabic mirrors the whole window (layouts, labels, menus), following a language switch
    // at once.
    const Qt::LayoutDirection direction =
        i18n::right_to_left() ? Qt::RightToLeft : Qt::LeftToRight;
    if (QGuiApplication::layoutDirection() != direction) {
        QGuiApplication::setLayoutDirection(direction);
    }
    if (s.page == Page::Settings && !settings_page_) {
        settings_page_ = new SettingsPage(ctx_, *this, this);
        pages_->addWidget(settings_page_);
    }
    const bool leaving_settings =
        s.page != Page::Settings && settings_page_ && pages_->currentWidget() == settings_page_;
    pages_->setCurrentWidget(s.page == Page::Settings ? static_cast<QWidget*>(settings_page_)
                                                     : static_cast<QWidget*>(main_page_));
    if (s.page == Page::Settings) {
        settings_page_->sync();
    } else {
        main_page_->sync();
    }
    // The hidden page's focus would pass to the next control in the chain, a button of the
    // right column: back from the settings it goes to the chart instead.
    if (leaving_settings && main_page_->canvas()->isVisibleTo(this)) {
        main_page_->canvas()->setFocus(Qt::OtherFocusReason);
    }
    overlays_->sync();
    overlays_->raise();
    escape_->setEnabled(overlay_shown() || sunburst::scan_cancellable(s) ||
                        s.remote_progress != nullptr || runs::compare_run::active(s));
    // A comparison follows its folder's new trees (live changes, a rescan); not from inside
    // the redraw, which only reads the state.
    if (s.comparison && !s.comparison_loading && s.comparison->tree != s.arena) {
        QTimer::singleShot(0, this, [this] {
            ctx_.update([this](ScannerState& st) { runs::compare_run::follow_tree(st, ctx_.ui()); });
        });
    }
}

}  // namespace kestrova::app::ui

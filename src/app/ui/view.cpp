/*
 * Keeps the main page and the settings page in one stack under an overlay layer, and turns user
 * actions into scan runs on the shared context. Data flows one way: a picker, a drop or a direct
 * call hands the scan context to a run and asks for a redraw, and the context's changed signal
 * leads back to sync(), which derives theme, layout direction, visible page and overlays from the
 * state.
 */
#include "app/ui/view.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>
#include <QGuiApplication>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>

#include "app/reveal.h"
#include "app/ui/main_page.h"
#include "app/ui/modals.h"
#include "app/ui/palette.h"
#include "app/ui/queue_zone.h"
#include "app/ui/settings_page.h"
#include "core/i18n/catalog.h"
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
    settings_page_ = new SettingsPage(ctx_, *this, this);
    pages_->addWidget(settings_page_);
    overlays_ = new modals::OverlayLayer(ctx_, *this);
    // The pickers are stored as callables rather than called directly, so they can be replaced
    // without touching the prompt methods.
    choose_folder = [this]() -> std::optional<std::string> {
        QString dir = QFileDialog::getExistingDirectory(this, QString(), QString(),
                                                        QFileDialog::ShowDirsOnly);
        // Qt returns an empty string when the dialog is cancelled; nullopt makes the prompt
        // methods do nothing.
        if (dir.isEmpty()) return std::nullopt;
        // The file system's own bytes: a name that is not valid UTF-8 must survive.
        return QFile::encodeName(dir).toStdString();
    };
    choose_scan_file = [this]() -> std::optional<std::string> {
        QString file = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open Scan"), QString(),
            QStringLiteral("Scans (*.json *.bin);;All files (*)"));
        if (file.isEmpty()) return std::nullopt;
        return QFile::encodeName(file).toStdString();
    };
    setAcceptDrops(true);
    // sync() also runs once by hand, because the state already exists before any changed signal.
    // It uses both pages and the overlays, so it has to come after they are built.
    connect(&ctx_, &AppContext::changed, this, &AppView::sync);
    sync();
}

namespace {

// The one local regular file a drop from outside carries, if that is all it carries.
std::optional<std::string> dropped_scan_file(const QMimeData* data) {
    // Two files dropped together are refused rather than opening the first; a web link passes this
    // line but fails the local-file test below.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return std::nullopt;
    std::string file = QFile::encodeName(url.toLocalFile()).toStdString();
    if (!runs::open_scan_run::is_scan_file(file)) return std::nullopt;
    return file;
}

}  // namespace

void AppView::dragEnterEvent(QDragEnterEvent* e) {
    // The same test as in dropEvent, so the drag is accepted just for what the drop will open.
    if (dropped_scan_file(e->mimeData())) {
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

void AppView::dropEvent(QDropEvent* e) {
    std::optional<std::string> file = dropped_scan_file(e->mimeData());
    if (!file) {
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
    // An unset picker counts as a cancelled one; calling an empty std::function would throw.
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
    // The drive kind is looked up from the disks in the current state for the chosen folder.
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

QPoint AppView::queue_menu_anchor() const {
    const QWidget* button = main_page_->queue_zone()->menu_button();
    // The button's top right corner in this view's coordinates: a button 24 wide at (300, 40)
    // gives (324, 40). mapTo needs this view to be an ancestor of the button.
    return button->mapTo(this, QPoint(button->width(), 0));
}

void AppView::resizeEvent(QResizeEvent* e) {
    // No layout manages these two children, so both get the full area by hand.
    pages_->setGeometry(rect());
    overlays_->setGeometry(rect());
    QWidget::resizeEvent(e);
}

void AppView::sync() {
    const ScannerState& s = ctx_.state();
    // applied_light_ is empty until the first sync, so the palette is set then and afterwards only
    // when the theme flips, not on every state change.
    if (!applied_light_ || *applied_light_ != s.light) {
        applied_light_ = s.light;
        QPalette pal = palette();
        pal.setColor(QPalette::Window, s.light ? rgb(0xF9F5EE) : rgb(0x1A1815));
        setPalette(pal);
        setAutoFillBackground(true);
    }
    // Arabic mirrors the whole window (layouts, labels, menus), following a language switch
    // at once.
    const Qt::LayoutDirection direction =
        i18n::right_to_left() ? Qt::RightToLeft : Qt::LeftToRight;
    if (QGuiApplication::layoutDirection() != direction) {
        QGuiApplication::setLayoutDirection(direction);
    }
    pages_->setCurrentWidget(s.page == Page::Settings ? static_cast<QWidget*>(settings_page_)
                                                     : static_cast<QWidget*>(main_page_));
    // Only the visible page is brought up to date. The hidden one may lag behind the state until a
    // page switch runs this branch for it.
    if (s.page == Page::Settings) {
        settings_page_->sync();
    } else {
        main_page_->sync();
    }
    overlays_->sync();
    // The overlays and the page stack are siblings; raising keeps the overlays on top.
    overlays_->raise();
}

}  // namespace kestrova::app::ui

#include "app/ui/preview/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "core/i18n/catalog.h"
#include "core/runs/connect_run.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/long_path.h"

namespace kestrova::app::ui::preview {

namespace m = metrics::preview;

namespace {

// Decodes the image at path. The file is opened by its raw bytes (any file name works) and
// only when it is a regular file, so a FIFO or device named like an image cannot block the
// window. On failure image stays null and the text says why.
QImage load_image(const std::string& path, QString& why) {
    const int fd = platform::open_path(path.c_str(), path.size(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = QString::fromStdString(i18n::translate("preview.cannot_open"));
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = QString::fromStdString(i18n::translate("preview.not_image"));
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        why = QString::fromStdString(i18n::translate("preview.cannot_open"));
        return {};
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        why = QString::fromStdString(i18n::translate(
            "preview.cannot_show", {{"error", reader.errorString().toStdString()}}));
    }
    return image;
}

// A bar with the file name, cut at the right edge when it does not fit.
class HeaderBar final : public QWidget {
  public:
    HeaderBar(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setObjectName(QStringLiteral("preview-header"));
        setFixedHeight(QFontMetrics(font()).height() + 2 * m::kHeaderPadY);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), rgb(0x14120F));
        p.setPen(rgb(0xF5F0E8));
        const QRect area = rect().adjusted(m::kHeaderPadX, 0, -m::kHeaderPadX, 0);
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text_, Qt::ElideRight, area.width()));
    }

  private:
    QString text_;
};

// The image, scaled to fit the area with its aspect ratio kept. The scaled copy is kept for
// the current size only, so a resize rescales once, not on every repaint.
class ImageArea final : public QWidget {
  public:
    ImageArea(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
        setObjectName(QStringLiteral("preview-image"));
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, rgb(0x1A1815));
        setPalette(pal);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull() || width() <= 0 || height() <= 0) return;
        const qreal dpr = devicePixelRatioF();
        const QSize target = image_.size().scaled(size() * dpr, Qt::KeepAspectRatio);
        if (scaled_.size() != target) {
            scaled_ = QPixmap::fromImage(
                image_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            scaled_.setDevicePixelRatio(dpr);
        }
        const QSizeF logical = QSizeF(scaled_.size()) / dpr;
        QPainter p(this);
        p.drawPixmap(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2),
                     scaled_);
    }

  private:
    const QImage& image_;
    QPixmap scaled_;
};

}  // namespace

PreviewWindow::PreviewWindow(std::string path, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(std::move(path)) {
    setObjectName(QStringLiteral("preview-window"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the application even while previews are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    const auto name = utils::file_name(path_);
    title_ = name ? QString::fromStdString(utils::to_utf8_lossy(*name)) : QString();
    setWindowTitle(title_);
    // Escape closes the preview, as it closes the main window's overlays.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    QString why;
    image_ = load_image(path_, why);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new HeaderBar(title_, this));
    auto* area = new ImageArea(image_, this);
    col->addWidget(area, 1);
    if (image_.isNull()) {
        auto* area_col = new QVBoxLayout(area);
        message_ = new QLabel(why, area);
        message_->setObjectName(QStringLiteral("preview-message"));
        message_->setAlignment(Qt::AlignCenter);
        message_->setWordWrap(true);
        QPalette pal = message_->palette();
        pal.setColor(QPalette::WindowText, rgb(0x9A9590));
        message_->setPalette(pal);
        area_col->addWidget(message_);
    }
}

QString PreviewWindow::message() const { return message_ ? message_->text() : QString(); }

void open_preview(AppContext& ctx, const std::string& path) {
    // A tree read from a file names paths that may be other files here, or none.
    if (ctx.state().snapshot_source) return;
    auto* w = new PreviewWindow(path);
    // The window belongs to the application it previews for: it goes when the context does.
    QObject::connect(&ctx, &QObject::destroyed, w, &QWidget::close);
    // The content area is centred; the desktop's frame goes around it.
    QRect bounds(QPoint(), QSize(m::kWindowWidth, m::kWindowHeight));
    QScreen* screen = nullptr;
    if (QWidget* active = QApplication::activeWindow()) screen = active->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) bounds.moveCenter(screen->availableGeometry().center());
    w->setGeometry(bounds);
    w->show();
}

void request_preview(AppContext& ctx, const std::string& tree_path) {
    std::optional<runs::connect_run::PreviewJob> job = runs::connect_run::cloud_preview_job(ctx.state(), tree_path);
    if (!job) {
        open_preview(ctx, tree_path);
        return;
    }
    // The window opens once the file is here; the context outlives every polling task.
    runs::connect_run::start_preview(std::move(*job), ctx.cloud_context(),
                                     [&ctx](const std::string& local) { open_preview(ctx, local); });
}

}  // namespace kestrova::app::ui::preview

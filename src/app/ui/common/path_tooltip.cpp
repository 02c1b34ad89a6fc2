/*
 * Shows a path in a small window of its own, with one such window current at a time for the whole
 * program. A filter attached to a widget turns its tooltip events into a fresh path lookup and a
 * new window, and hides the window on leave, press or hide. The window deletes itself once closed,
 * so the code refers to it only through guarded pointers that turn null with it.
 */
#include "app/ui/common/path_tooltip.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "core/i18n/catalog.h"
#include "core/utils/paths.h"

namespace kestrova::app::ui {

namespace m = metrics::tooltip;

namespace {

// Measuring and painting share these flags; if they differed, the text would wrap differently from
// the size worked out for it.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere;

QPointer<PathTooltipView>& shown_tooltip() {
    static QPointer<PathTooltipView> tip;
    return tip;
}

// Shows and hides the tooltip of one widget.
class TooltipFilter final : public QObject {
  public:
    TooltipFilter(QObject* parent, std::function<std::string()> path_of)
        : QObject(parent), path_of_(std::move(path_of)) {}
    // A tooltip must not outlive the widget it describes.
    ~TooltipFilter() override {
        // The comparison leaves alone a tooltip that has since been shown for another widget.
        if (mine_ && mine_ == current_path_tooltip()) hide_path_tooltip();
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
            case QEvent::ToolTip: {
                const std::string path = path_of_ ? path_of_() : std::string();
                if (path.empty()) {
                    hide_path_tooltip();
                } else {
                    show_path_tooltip(path, static_cast<QHelpEvent*>(e)->globalPos());
                    mine_ = current_path_tooltip();
                }
                // An empty path also ends here, so the widget's own tooltip stays hidden in that
                // case too.
                return true;  // no plain tooltip on top
            }
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::Hide:
                hide_path_tooltip();
                break;
            default:
                break;
        }
        // Hiding the tooltip doesn't consume the event, so a press still reaches the widget as a
        // click.
        return QObject::eventFilter(watched, e);
    }

  private:
    std::function<std::string()> path_of_;
    QPointer<PathTooltipView> mine_;
};

}  // namespace

PathTooltipView::PathTooltipView(const std::string& path, QWidget* parent)
    : QWidget(parent), text_(QString::fromStdString(i18n::bidi_path(utils::display_path(path)))) {
    setFont(extra_small(font()));
    setAttribute(Qt::WA_TranslucentBackground);
}

QRect PathTooltipView::text_rect() const {
    const QFontMetrics fm(font());
    // The width is what remains between the side paddings; the large height only leaves room for
    // any number of wrapped lines.
    return fm.boundingRect(QRect(0, 0, m::kMaxWidth - 2 * m::kPadX, 100000), kTextFlags, text_);
}

QSize PathTooltipView::sizeHint() const {
    const QRect r = text_rect();
    return {std::min(m::kMaxWidth, r.width() + 2 * m::kPadX), r.height() + 2 * m::kPadY};
}

void PathTooltipView::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(e);
}

void PathTooltipView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(rgb(0x2D2B27), 1));
    p.setBrush(rgb(0x1C1A17));
    // Half a pixel inwards puts the one pixel outline on pixel centres, so it stays sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m::kRadius, m::kRadius);
    p.setPen(rgb(0xF5F0E8));
    p.drawText(rect().adjusted(m::kPadX, m::kPadY, -m::kPadX, -m::kPadY), kTextFlags, text_);
}

void show_path_tooltip(const std::string& path, QPoint global_pos) {
    hide_path_tooltip();
    auto* tip = new PathTooltipView(path);
    tip->setObjectName(QStringLiteral("path-tooltip"));
    tip->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    // The window has no parent to delete it, so closing it is what frees it.
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing the tooltip must not count as closing the last window, which could end the
    // application.
    tip->setAttribute(Qt::WA_QuitOnClose, false);
    const QSize size = tip->sizeHint();
    QPoint pos = global_pos + QPoint(m::kOffsetX, m::kOffsetY);
    // Without a screen under the pointer the plain offset position stands. With an offset of 12,
    // say, a tip 300 wide at pointer x 1800 would end at 2112; if the area ends at 1919, it moves
    // to 1800 - 12 - 300 = 1488, but never left of the area.
    if (QScreen* screen = QGuiApplication::screenAt(global_pos)) {
        const QRect area = screen->availableGeometry();
        // Flip to the other side of the pointer rather than leave the screen.
        if (pos.x() + size.width() > area.right())
            pos.setX(std::max(area.left(), global_pos.x() - m::kOffsetX - size.width()));
        if (pos.y() + size.height() > area.bottom())
            pos.setY(std::max(area.top(), global_pos.y() - m::kFlipOffsetY - size.height()));
    }
    tip->setGeometry(QRect(pos, size));
    tip->show();
    shown_tooltip() = tip;
}

void hide_path_tooltip() {
    if (PathTooltipView* tip = shown_tooltip().data()) {
        // Cleared before closing because the deletion is deferred: until it happens the guarded
        // pointer would still report the closed window as current.
        shown_tooltip() = nullptr;
        tip->close();  // deletes it (WA_DeleteOnClose)
    }
}

PathTooltipView* current_path_tooltip() { return shown_tooltip().data(); }

void attach_path_tooltip(QWidget* widget, std::function<std::string()> path_of) {
    widget->setAttribute(Qt::WA_Hover);
    // The widget owns the filter, so path_of and whatever it captures must stay valid as long as
    // the widget lives. Each call adds another filter.
    widget->installEventFilter(new TooltipFilter(widget, std::move(path_of)));
}

}  // namespace kestrova::app::ui

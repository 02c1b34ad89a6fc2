/*
 * Shows the reclaim queue as a drop target and floats the notices of a batch over the chart.
 * Presses and drops do not touch the widgets: they change ScannerState through AppContext::update
 * and the models::reclaim_queue functions, and the widgets catch up when sync() next reads the
 * state. Rows are reused by position, so what a row stands for can change between two syncs. A
 * timer drives the indicator's pulse while delete_progress is set; both it and sync() end in
 * sync_pulse(), which also stops it.
 */
#include "app/ui/queue/queue_zone.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ui/common/accessible.h"
#include "app/ui/common/drag_path.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/common/path_tooltip.h"
#include "app/ui/common/shown_texts.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"
#include "core/models/reclaim_queue.h"
#include "core/reclaim/batch.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"

namespace kestrova::app::ui {

using models::state::ScannerState;
namespace m = metrics::queue;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A label that shows as much of its text as fits on one line, cut at the end.
class OneLineLabel final : public QLabel {
  public:
    explicit OneLineLabel(QWidget* parent) : QLabel(parent) {
        // The ignored width policy keeps a long name from widening the row; the label takes the
        // width its layout leaves and the text is cut to that.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void set_full_text(const QString& text) {
        // Every sync sets the text again, so an unchanged one returns before the label is measured
        // and laid out anew.
        if (text == full_) return;
        full_ = text;
        refit();
    }
    const QString& full_text() const { return full_; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        refit();
    }

  private:
    // QLabel holds only the shortened text, so each refit starts from full_; cutting the label's
    // own text again could never bring letters back when it grows.
    void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
    QString full_;
};

}  // namespace

// A running batch wins over the queue and the menu, so the pulse shows even when the queue is
// already empty.
QColor queue_indicator_colour(const ScannerState& s, bool menu_open, double seconds_since_start,
                              QColor muted) {
    if (s.delete_progress) {
        // The sine swings v between 0 and 1 about every 1.57 s (2π / 4). At 0 seconds v is 0.5,
        // which gives red 86, green 164 and blue 236; v = 0 gives 111, 184, 255 and v = 1 gives
        // 61, 143, 217.
        const double v = std::clamp(0.5 + 0.5 * std::sin(4.0 * seconds_since_start), 0.0, 1.0);
        return QColor(int(std::lround(111 - 50 * v)), int(std::lround(184 - 41 * v)),
                      int(std::lround(255 - 38 * v)));
    }
    if (!s.reclaim_queue.empty() || menu_open) return kActiveBlue;
    return muted;
}

// One queued item: its name cut to one line, its size and the "×" that takes it out.
class QueueRow final : public QWidget {
  public:
    // Builds an empty row; it shows nothing useful until set() gives it an item. The handlers read
    // path_ when they run, so they follow the row to whichever item it holds then.
    QueueRow(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(m::kRowPadX, m::kRowPadY, m::kRowPadX, m::kRowPadY);
        row->setSpacing(8);
        name_ = new OneLineLabel(this);
        size_ = new QLabel(this);
        size_->setProperty("faint", true);
        remove_ = new QPushButton(QStringLiteral("×"), this);
        remove_->setProperty("flat", true);
        remove_->setCursor(Qt::PointingHandCursor);
        remove_->setFixedSize(m::kRemoveSide, m::kRemoveSide);
        remove_->setStyleSheet(QStringLiteral("padding: 0;"));
        row->addWidget(name_, 1);
        row->addWidget(size_);
        row->addWidget(remove_);
        const QFont small = extra_small(font());
        name_->setFont(small);
        size_->setFont(small);
        // Taken out on the press, like the page's other controls.
        connect(remove_, &QPushButton::pressed, this, [this] {
            // The copy keeps the path fixed for the whole update, since set() assigns path_ anew
            // when the row is given another item.
            const std::string path = path_;
            ctx_.update([&](ScannerState& s) { models::reclaim_queue::remove(s, path); });
        });
        attach_path_tooltip(this, [this] { return path_; });
    }

    // Points the row at another item and must refresh everything that depends on it. The index in
    // the object names is the place in the list, not the item's identity: after the first item is
    // removed, the second becomes row 0.
    void set(size_t index, const std::string& path, uint64_t size) {
        setObjectName(QStringLiteral("bin-queue-row/%1").arg(index));
        remove_->setObjectName(QStringLiteral("bin-queue-remove/%1").arg(index));
        path_ = path;
        name_->set_full_text(drag_label(path));
        remove_->setAccessibleName(
            q(i18n::translate("a11y.queue_remove", {{"name", drag_label(path).toStdString()}})));
        size_->setText(q(i18n::bidi_value(utils::format::format_bytes(size))));
    }

  private:
    AppContext& ctx_;
    std::string path_;
    OneLineLabel* name_;
    QLabel* size_;
    QPushButton* remove_;
};

QueueZone::QueueZone(AppContext& ctx, AppView& view, QWidget* parent)
    : QWidget(parent), ctx_(ctx), view_(view) {
    setObjectName(QStringLiteral("queue-zone"));
    setAcceptDrops(true);
    mark_group(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kRowGap);
    rows_box_ = new QWidget(this);
    rows_layout_ = new QVBoxLayout(rows_box_);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(m::kRowGap);
    col->addWidget(rows_box_);
    const QFont small = extra_small(font());
    more_ = new QLabel(this);
    more_->setObjectName(QStringLiteral("bin-queue-more"));
    more_->setProperty("faint", true);
    more_->setFont(small);
    more_->setContentsMargins(m::kRowPadX, 0, 0, 0);
    col->addWidget(more_);

    auto* summary = new QHBoxLayout();
    summary->setContentsMargins(m::kIndicator + 8, 0, 0, 0);  // room for the indicator
    summary->setSpacing(8);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("bin-queue-hint"));
    hint_->setProperty("faint", true);
    hint_->setFont(small);
    // Long in most languages: it wraps rather than being cut in a narrow chart column.
    hint_->setWordWrap(true);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("bin-queue-count"));
    count_->setProperty("muted", true);
    count_->setFont(scaled_font(font(), 0.75, QFont::DemiBold));
    menu_button_ = new QPushButton(QStringLiteral("⋯"), this);
    menu_button_->setObjectName(QStringLiteral("bin-queue-menu-button"));
    menu_button_->setProperty("flat", true);
    menu_button_->setCursor(Qt::PointingHandCursor);
    // The hint and the count have the same stretch and sync() shows one of them at a time, so the
    // shown one fills the line and the menu button stays at its end.
    summary->addWidget(hint_, 1);
    summary->addWidget(count_, 1);
    summary->addWidget(menu_button_);
    col->addLayout(summary);
    connect(menu_button_, &QPushButton::clicked, this, [this] {
        // The open flag lives in the view and not in ScannerState, so the change is followed by a
        // redraw request instead of going through update().
        view_.queue_menu_open = !view_.queue_menu_open;
        ctx_.redraw();
    });

    pulse_ = new QTimer(this);
    // 33 ms between ticks is about 30 frames a second.
    pulse_->setInterval(33);
    connect(pulse_, &QTimer::timeout, this, [this] { sync_pulse(); });
    // Must come last: sync() uses the labels, the rows' layout and, through sync_pulse(), the
    // timer.
    sync();
}

void QueueZone::sync() {
    const ScannerState& s = ctx_.state();
    // paintEvent takes its colours from the theme, so a theme change needs a repaint even if no
    // child changes. themed_light_ starts empty, which makes the first sync count as a change.
    if (themed_light_ != s.light) {
        themed_light_ = s.light;
        update();
    }
    hint_->setText(q(i18n::translate("folders.drag_hint")));
    setAccessibleName(q(i18n::translate("a11y.queue")));
    menu_button_->setAccessibleName(q(i18n::translate("a11y.queue_menu")));
    const bool empty = s.reclaim_queue.empty();
    hint_->setVisible(empty);
    count_->setVisible(!empty);
    count_->setText(q(models::reclaim_queue::count_text(s)));

    // If kMaxRows were 5, a queue of 8 would fill 5 rows and leave 3 for the more_ line; a queue
    // of 2 would fill 2 and leave none.
    const size_t shown = std::min<size_t>(s.reclaim_queue.size(), m::kMaxRows);
    // Rows are added when needed and later hidden, not deleted, so there are at most kMaxRows of
    // them and a row is not destroyed while its own button's handler is still running.
    while (rows_.size() < shown) {
        auto* row = new QueueRow(ctx_, rows_box_);
        rows_layout_->addWidget(row);
        rows_.push_back(row);
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (i < shown) {
            const auto& item = s.reclaim_queue[i];
            rows_[i]->set(i, item.path, models::reclaim_queue::shown_size(s, item));
        }
        rows_[i]->setVisible(i < shown);
    }
    rows_box_->setVisible(shown > 0);
    // Cannot wrap below zero, because shown is never larger than the queue.
    const size_t beyond = s.reclaim_queue.size() - shown;
    more_->setVisible(beyond > 0);
    if (beyond) more_->setText(q(i18n::translate("queue.more", {{"n", std::to_string(beyond)}})));
    sync_pulse();
}

// Works out the indicator's colour for this moment and repaints only if it differs from the last
// one. Time is measured from the view's start, so the pulse keeps its phase however irregularly
// this is called.
void QueueZone::sync_pulse() {
    const ScannerState& s = ctx_.state();
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - view_.started_at()).count();
    const QColor c = queue_indicator_colour(s, view_.queue_menu_open, t,
                                            theme_palette(s.light).text_muted);
    if (c != indicator_) {
        indicator_ = c;
        update();
    }
    // Animation frames only while a batch runs.
    if (s.delete_progress) {
        // Starting an active timer would restart its interval, so syncs arriving faster than 33 ms
        // could hold back the next tick for good.
        if (!pulse_->isActive()) pulse_->start();
    } else {
        pulse_->stop();
    }
}

void QueueZone::paintEvent(QPaintEvent*) {
    const Palette& pal = theme_palette(ctx_.state().light);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = drag_over_ ? pal.hover_bg : pal.chart_bg;
    // 0xCC is 204 of 255, so the background is 80 percent opaque.
    bg.setAlpha(0xCC);
    p.setPen(QPen(drag_over_ ? kActiveBlue : pal.border, 1));
    p.setBrush(bg);
    // The half-pixel inset centres the 1 px border on whole pixels; without it the line would be
    // blurred and partly cut off at the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The indicator sits at the start of the summary line.
    const QWidget* line = count_->isVisible() ? static_cast<QWidget*>(count_) : hint_;
    // Both labels are direct children of the zone, so their geometry is already in the coordinates
    // painted here. The circle fills the left margin the summary line reserves, leaving 8 px
    // before the text.
    const QPointF centre(m::kPadX + m::kIndicator / 2.0, line->geometry().center().y() + 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(indicator_);
    p.drawEllipse(centre, m::kIndicator / 2.0, m::kIndicator / 2.0);
}

// Accepting here is what lets the drop arrive later; a drag that carries no path is refused and
// leaves the highlight off.
void QueueZone::dragEnterEvent(QDragEnterEvent* e) {
    if (!from_mime(e->mimeData())) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    drag_over_ = true;
    update();
}

void QueueZone::dragMoveEvent(QDragMoveEvent* e) {
    if (from_mime(e->mimeData())) e->acceptProposedAction();
}

void QueueZone::dragLeaveEvent(QDragLeaveEvent*) {
    drag_over_ = false;
    update();
}

void QueueZone::dropEvent(QDropEvent* e) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here as well, and
    // before the early return below.
    drag_over_ = false;
    update();
    std::optional<DragPath> drag = from_mime(e->mimeData());
    if (!drag) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    ctx_.update([&](ScannerState& s) {
        // The path is moved out because drag is not used again; add_dropped decides whether and
        // how it joins the queue.
        models::reclaim_queue::add_dropped(s, std::move(drag->path), drag->size);
    });
}

// A child of the chart that stands in none of the layouts here, so it sizes and places itself.
DeletionNotices::DeletionNotices(AppContext& ctx, QWidget* chart) : QWidget(chart), ctx_(ctx) {
    setObjectName(QStringLiteral("deletion-notices"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(m::kNoticeGap);
    // Makes the widget follow its layout's size hint, so it shrinks and grows as notices come and
    // go.
    col->setSizeConstraint(QLayout::SetFixedSize);
    auto notice = [&](const char* name) {
        auto* l = new QLabel(this);
        // The style sheets set in sync() select a label by this name, so the two must agree.
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(scaled_font(font(), 0.75, QFont::DemiBold));
        l->setContentsMargins(m::kNoticePadX, m::kNoticePadY, m::kNoticePadX, m::kNoticePadY);
        col->addWidget(l, 0, Qt::AlignLeft);
        return l;
    };
    progress_ = notice("delete-progress-notice");
    reclaimed_ = notice("reclaimed-notice");
    failed_ = notice("failed-notice");
    failed_->setWordWrap(true);
    failed_->setMaximumWidth(m::kFailedNoticeMaxWidth);
    // Clicks and hovering pass through these two to the chart below. The failure notice keeps its
    // mouse events, because its tooltip needs them.
    progress_->setAttribute(Qt::WA_TransparentForMouseEvents);
    reclaimed_->setAttribute(Qt::WA_TransparentForMouseEvents);
    chart->installEventFilter(this);
    sync();
}

// Hidden notices keep their old text and style, since each is filled in only when its value is
// present.
void DeletionNotices::sync() {
    const ScannerState& s = ctx_.state();
    const Palette& pal = theme_palette(s.light);
    const QString box = QStringLiteral("QLabel#%1 { color: %2; background: %3; border: 1px solid %4;"
                                       " border-radius: %5px; }");
    progress_->setVisible(s.delete_progress.has_value());
    if (s.delete_progress) {
        const std::string done = std::to_string(s.delete_progress->done);
        const std::string total = std::to_string(s.delete_progress->total);
        progress_->setText(q(i18n::translate("queue.deleting", {{"n", done}, {"total", total}})));
        // The first arg() call fills %1 to %4 in one pass, and the second puts the radius into the
        // remaining %5.
        progress_->setStyleSheet(box.arg(progress_->objectName(), pal.text.name(), pal.card_bg.name(),
                                         pal.border.name())
                                     .arg(m::kNoticeRadius));
    }
    reclaimed_->setVisible(s.reclaimed_notice.has_value());
    if (s.reclaimed_notice) {
        reclaimed_->setText(q(reclaim::batch::reclaimed_notice_text(s.reclaimed_notice->bytes,
                                                                    s.reclaimed_notice->trashed)));
        reclaimed_->setStyleSheet(
            box.arg(reclaimed_->objectName(), "#F5F0E8", "#1E6B3E", "#2C9956").arg(m::kNoticeRadius));
    }
    failed_->setVisible(s.failed_notice.has_value());
    if (s.failed_notice) {
        const QString text = q(shown_texts::failed_notice(
            s.failed_notice->count, s.failed_notice->cloud, s.failed_notice->trashed));
        failed_->setText(text);
        // One line while it fits; wrapped only beyond the notice's widest.
        const int one_line = failed_->fontMetrics().horizontalAdvance(text) + 2 * m::kNoticePadX + 4;
        // A wrapping label may choose a narrower shape by itself, so the minimum width holds it to
        // one line. With 10 px of padding a 200 px text asks for 224 px; one that needs more than
        // the maximum gets the maximum and wraps.
        failed_->setMinimumWidth(std::min(one_line, m::kFailedNoticeMaxWidth));
        // Why each item failed: on demand, never printed elsewhere.
        QString why;
        for (const auto& [path, error] : s.failed_notice->failures) {
            if (!why.isEmpty()) why += QLatin1Char('\n');
            why += q(i18n::bidi_path(utils::display_path(path))) + QStringLiteral(": ") +
                   q(shown_texts::error(error));
        }
        failed_->setToolTip(why);
        failed_->setStyleSheet(
            box.arg(failed_->objectName(), "#F5F0E8", "#6B4A1E", "#C4900C").arg(m::kNoticeRadius));
    }
    const bool any = s.delete_progress || s.reclaimed_notice || s.failed_notice;
    QStringList said;
    for (const QLabel* notice : {progress_, reclaimed_, failed_}) {
        // isHidden() looks at the label's own flag. isVisible() would be false for every label
        // while this widget itself is still hidden, and the first notice would go unannounced.
        if (!notice->isHidden()) said << notice->text();
    }
    // Runs on every sync, with an empty string when there is no notice.
    announce_notice(this, said.join(QStringLiteral(" · ")));
    setVisible(any);
    if (any) {
        // Sized after the texts are set and the widget is shown, then raised above the chart's
        // other children.
        adjustSize();
        place();
        raise();
    }
}

bool DeletionNotices::eventFilter(QObject* watched, QEvent* e) {
    // Only watches the chart's resizes; the event is passed on, so the chart still handles it.
    if (watched == parent() && e->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, e);
}

void DeletionNotices::place() { move(m::kNoticeMargin, m::kNoticeMargin); }

}  // namespace kestrova::app::ui

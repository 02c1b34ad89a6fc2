// The reclaim queue under the chart, and the notices of a batch deletion over it.
//
// QueueZone is the drop target of every path drag in the window: a dropped path joins the
// queue by the queue's rule for dropped paths. It lists the first queued items (name, size, a
// "×" that takes the item out, the full path as a tooltip), a "+ n more" line, the count line
// and the button of the queue menu ("Clear", "Delete all"), with a round indicator that pulses
// while a batch deletion runs. DeletionNotices shows, over the chart, the running batch's
// progress, the bytes the last batch reclaimed and the items it could not delete (why each
// failed is in that notice's tooltip).
//
// Both keep nothing but their child widgets: sync() reads the state again.
//
// The queue (this folder) sits under the chart on the main page. Its "⋯" menu is an overlay:
// the root view (pages/view.h) holds whether it is open and where it hangs, and the modals
// show it.
#pragma once

#include <QColor>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace kestrova::app::ui {

class AppView;

// The indicator's colour: while a batch runs it pulses between #6FB8FF and #3D8FD9 with
// s = 0.5 + 0.5 sin(4 t), t the seconds since the view was created; otherwise #3D8FD9 when the
// queue holds something or its menu is open, else muted.
QColor queue_indicator_colour(const models::state::ScannerState& s, bool menu_open,
                              double seconds_since_start, QColor muted);

class QueueRow;

class QueueZone final : public QWidget {
    Q_OBJECT
  public:
    QueueZone(AppContext& ctx, AppView& view, QWidget* parent);
    void sync();

    // The menu button, where the queue menu is anchored.
    QPushButton* menu_button() const { return menu_button_; }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

  private:
    void sync_pulse();

    AppContext& ctx_;
    AppView& view_;
    QLabel* hint_ = nullptr;
    QWidget* rows_box_ = nullptr;
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<QueueRow*> rows_;
    QLabel* more_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* menu_button_ = nullptr;
    QTimer* pulse_ = nullptr;
    QColor indicator_;
    bool drag_over_ = false;
    std::optional<bool> themed_light_;
};

class DeletionNotices final : public QWidget {
    Q_OBJECT
  public:
    DeletionNotices(AppContext& ctx, QWidget* chart);
    void sync();

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void place();

    AppContext& ctx_;
    QLabel* progress_ = nullptr;
    QLabel* reclaimed_ = nullptr;
    QLabel* failed_ = nullptr;
};

}  // namespace kestrova::app::ui

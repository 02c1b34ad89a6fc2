// The tooltip that shows a full path: one dark box, the same in both themes, at most 560 px
// wide (longer paths wrap at any character).
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

namespace kestrova::app::ui {

class PathTooltipView final : public QWidget {
    Q_OBJECT
  public:
    // path: raw bytes; invalid UTF-8 shows in its lossy form.
    explicit PathTooltipView(const std::string& path, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    QRect text_rect() const;

    QString text_;
};

// Shows path in a tooltip window near global_pos (below and right of the pointer, kept on
// the screen), replacing any path tooltip shown before. The window is named "path-tooltip".
void show_path_tooltip(const std::string& path, QPoint global_pos);
// Hides the path tooltip, if one is shown.
void hide_path_tooltip();
// The path tooltip shown now, or null.
PathTooltipView* current_path_tooltip();

// Gives widget a path tooltip: shown when the pointer rests on it (the tooltip event), hidden
// when the pointer leaves, a button is pressed or the widget goes. path_of is asked every time,
// so widgets whose content changes (reused rows) show the current path; an empty answer shows
// nothing.
void attach_path_tooltip(QWidget* widget, std::function<std::string()> path_of);

}  // namespace kestrova::app::ui

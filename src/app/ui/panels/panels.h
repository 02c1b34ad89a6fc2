// The right column's contents: in the comparison mode "What changed" on top, then the
// selection panel, then the reclaimable list of developer caches, then the duplicates panel
// (or the short panel that says none were found), then the age view of the shown folder.
//
// The panels hold no state of their own: sync() reads ScannerState on every redraw and brings
// the shown widgets up to date. Rows are reused widgets; a panel touches them only when what
// they show changed, because the state is redrawn often while the pointer moves over the chart.
// Every action goes through AppContext::update.
//
// The panels (this folder): this header, and the pieces the three sources share
// (panels_parts.h). The main page puts them in its right column; they meet the other parts
// only through the state (the chart's selection, the finders' results, the reclaim queue).
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "app/app_context.h"

namespace kestrova::app::ui::panels {

class ChangesPanel;
class SelectionPanel;
class ReclaimPanel;
class DuplicatesPanel;
class NoDuplicatesPanel;
class AgesPanel;

// One line of painted text in one colour, shortened with "…" to the width it gets (so a long
// text never widens the column).
class PanelText final : public QWidget {
    Q_OBJECT
  public:
    PanelText(QWidget* parent, const QFont& font, Qt::TextElideMode elide = Qt::ElideRight,
              Qt::Alignment align = Qt::AlignLeft);

    void set_text(const QString& text);
    void set_colour(const QColor& colour);
    const QString& text() const { return text_; }
    const QColor& colour() const { return colour_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QString text_;
    QColor colour_;
    Qt::TextElideMode elide_;
    Qt::Alignment align_;
};

class RightPanel final : public QWidget {
    Q_OBJECT
  public:
    explicit RightPanel(AppContext& ctx, QWidget* parent = nullptr);

    // Brings every panel up to date with the state; cheap when nothing shown has changed.
    void sync();

    // Shows a path in the file manager ("Reveal" of every panel); replaceable by tests.
    std::function<void(const std::string&)> reveal;

  private:
    void apply_theme(bool light);

    AppContext& ctx_;
    ChangesPanel* changes_ = nullptr;
    SelectionPanel* selection_ = nullptr;
    ReclaimPanel* reclaim_ = nullptr;
    DuplicatesPanel* duplicates_ = nullptr;
    NoDuplicatesPanel* no_duplicates_ = nullptr;
    AgesPanel* ages_ = nullptr;
    bool themed_ = false;
    bool themed_light_ = false;
};

}  // namespace kestrova::app::ui::panels

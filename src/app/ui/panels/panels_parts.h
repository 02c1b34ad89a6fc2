// The pieces the right column's panels are made of, shared by panels.cpp,
// panels_selection.cpp and panels_reclaim.cpp. Not for the rest of the window; tests may look
// inside.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/ui/common/palette.h"
#include "app/ui/panels/panels.h"
#include "core/models/cleanup.h"
#include "core/models/dedup.h"
#include "core/panels/ages.h"
#include "core/panels/scope.h"
#include "core/panels/selection.h"

class QBoxLayout;
class QLabel;
class QPainter;
class QPushButton;
class QVBoxLayout;

namespace kestrova::app::ui::panels {

QString qs(const std::string& s);
QString tr_key(std::string_view key);

// The rich text of an information marker's tooltip: the notice's title, body and settings
// hint, each a catalog key.
QString notice_tooltip(std::string_view title_key, std::string_view body_key,
                       std::string_view hint_key);

// The fonts of the panels, from the column's base font.
struct PanelFonts {
    explicit PanelFonts(const QFont& base);
    QFont heading;  // "SELECTION", "RECLAIMABLE", stat labels
    QFont small;    // captions, paths, sizes in rows, buttons
    QFont body;     // labels of rows, stat values
    QFont strong;   // the selection's name, a group's reclaimable size
    QFont total;    // the reclaimable total
};

// A small bordered push button of the panels ("Reveal", "Queue", "Dismiss").
QPushButton* panel_button(QWidget* parent, const QFont& font, const char* name);

// A panel: a rounded card with the column's card colours.
class PanelCard : public QWidget {
  public:
    explicit PanelCard(QWidget* parent);
    void set_light(bool light);
    bool light() const { return light_; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    bool light_ = false;
};

// The selection's share of the current folder as a filled bar.
class ShareBar final : public QWidget {
  public:
    explicit ShareBar(QWidget* parent);
    void set(float fill, bool light);
    float fill() const { return fill_; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    float fill_ = 0;
    bool light_ = false;
};

// The ecosystem tag of a reclaimable row on a chip in the match's colour: its size in font,
// and the chip painted into box.
QSize chip_size(const QFont& font, const QString& tag);
void paint_chip(QPainter& p, const QRect& box, const QFont& font, const QString& tag, QColor colour);

// A listed row of a panel: the column's hover colour under the pointer. Rows paint their
// texts themselves and keep only their two buttons ("Reveal" and a way onto the queue) as
// child widgets, at the trailing end of the row's button line, placed again whenever the row
// is set, resized or mirrored.
class ListedRow : public QWidget {
  public:
    ListedRow(QWidget* parent, const QFont& button_font);
    // Hidden until needed again; its names go so that no search finds a row not shown.
    void retire();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // A switch to or from Arabic mirrors the row without resizing it.
    void changeEvent(QEvent* e) override;

    // Names the row and its buttons "<row>i", "<reveal>i" and "<queue>i".
    void set_names(const char* row, const char* reveal, const char* queue, size_t i);
    // The top and height of the line the buttons sit on.
    virtual std::pair<int, int> button_line() const = 0;
    struct ButtonPlaces {
        QRect reveal, queue;
    };
    // Reveal then Queue at the trailing end of the line, each centred on it, left to right.
    ButtonPlaces button_places(int line_top, int line_height) const;
    int buttons_width() const;   // both, with the gap between them
    int buttons_height() const;  // the taller
    void place_buttons();
    // A rectangle laid out left to right, where the row's direction puts it.
    QRect visual(const QRect& logical) const;

    QPushButton* reveal_;
    QPushButton* queue_;
    bool light_ = false;
};

class ReclaimPanel;

// One developer-cache folder: chip, label and size, then the folder it sits in with "Reveal"
// and "Queue". Painted in one piece with the two buttons as its only children: the list holds
// up to 50 rows, and every widget below the styled page costs about 12 KiB of style data.
class HotspotRow final : public ListedRow {
  public:
    HotspotRow(ReclaimPanel& panel, QWidget* parent);
    void set(size_t i, const models::cleanup::CleanupMatch& match, bool light);

    const QString& label() const { return label_; }
    const QString& size_text() const { return size_; }
    const QString& folder() const { return folder_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;
    std::pair<int, int> button_line() const override;

  private:
    // Where each piece goes, left to right; drawn mirrored in a right-to-left window.
    struct Places {
        QRect chip, label, size, folder;
    };
    Places places() const;
    int top_height() const;

    ReclaimPanel& panel_;
    models::cleanup::CleanupMatch match_;
    QString tag_, label_, size_, folder_;
    QColor chip_colour_, label_colour_, size_colour_, folder_colour_;
};

class SelectionPanel final : public PanelCard {
  public:
    explicit SelectionPanel(RightPanel& owner);
    void sync(const models::state::ScannerState& s);

  private:
    struct Stat {
        PanelText* label;
        PanelText* value;
    };
    Stat add_stat(QWidget* parent, const char* name);

    RightPanel& owner_;
    PanelFonts fonts_;
    PanelText* heading_;
    PanelText* name_;
    PanelText* marker_;
    PanelText* path_;
    Stat size_, pct_, kind_, folders_, files_, modified_;
    PanelText* share_;
    PanelText* share_pct_;
    ShareBar* bar_;
    QLabel* read_only_;
    QPushButton* reveal_;

    std::optional<::kestrova::panels::SelectionView> shown_;
    bool shown_light_ = false;
    std::string shown_locale_;
};

// The reclaimable list of developer-cache folders inside the current folder.
class ReclaimPanel final : public PanelCard {
  public:
    ReclaimPanel(AppContext& ctx, RightPanel& owner);
    void sync(const models::state::ScannerState& s);

  private:
    friend class HotspotRow;
    AppContext& ctx_;
    RightPanel& owner_;
    PanelFonts fonts_;
    PanelText* heading_;
    PanelText* finding_;
    PanelText* total_;
    PanelText* summary_;
    PanelText* notice_;
    QVBoxLayout* rows_layout_;
    std::vector<HotspotRow*> pool_;

    // What the panel was last built from; a redraw that changes none of it leaves it alone.
    // The scoped rows (at most 50), not the whole list: a volume can hold thousands of
    // matches, already kept by the state and the scan cache.
    std::optional<::kestrova::panels::ReclaimScope> shown_scope_;
    models::cleanup::CleanupMatches scoped_from_;  // the list shown_scope_ was taken from
    std::optional<std::string> scoped_current_;
    bool shown_running_ = false;
    bool shown_light_ = false;
    std::string shown_locale_;
};

class DuplicatesPanel;

// One group of copies inside the current folder: the space its extras take, how many copies
// of what size, the copies newest first, and "Reveal" (the newest) and "Queue dupes" (the
// rest). Painted in one piece around its two buttons, as a reclaimable row is.
class DupGroupRow final : public ListedRow {
  public:
    DupGroupRow(DuplicatesPanel& panel, QWidget* parent);
    void set(size_t i, const models::dedup::DuplicateGroup& group, bool light);

    const QString& reclaim_text() const { return reclaim_; }
    const QString& copies_text() const { return copies_; }
    const std::vector<QString>& lines() const { return lines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;
    std::pair<int, int> button_line() const override;

  private:
    struct Places {
        QRect reclaim, copies;
        std::vector<QRect> lines;
    };
    Places places() const;

    DuplicatesPanel& panel_;
    models::dedup::DuplicateGroup group_;
    QString reclaim_, copies_;
    std::vector<QString> lines_;
    QColor reclaim_colour_, copies_colour_, line_colour_;
};

// The duplicate groups inside the current folder.
class DuplicatesPanel final : public PanelCard {
  public:
    DuplicatesPanel(AppContext& ctx, RightPanel& owner);
    // Shows the groups when there are any in scope; tells which duplicates panel the column
    // shows.
    ::kestrova::panels::DupShow sync(const models::state::ScannerState& s);

  private:
    friend class DupGroupRow;
    AppContext& ctx_;
    RightPanel& owner_;
    PanelFonts fonts_;
    PanelText* heading_;
    PanelText* info_;
    QPushButton* dismiss_;
    QVBoxLayout* rows_layout_;
    std::vector<DupGroupRow*> pool_;

    // What the scope was computed from; the groups list is replaced whole, never edited.
    models::state::DuplicateList scoped_from_;
    std::optional<std::string> scoped_current_;
    bool scoped_ = false;
    std::vector<models::dedup::DuplicateGroup> groups_;
    bool rows_light_ = false;
    std::string rows_locale_;
    bool rows_valid_ = false;
};

// The age view of the shown folder: its files' bytes and count per year of last modification,
// oldest first, one button per year; a year pressed lists its largest files under it (pressed
// again, it closes). Hidden when the folder holds no file. Counted once per folder shown.
class AgesPanel final : public PanelCard {
  public:
    explicit AgesPanel(QWidget* parent);
    void sync(const models::state::ScannerState& s);

  private:
    void rebuild(const Palette& pal);
    void toggle(size_t i);

    PanelFonts fonts_;
    PanelText* heading_;
    QVBoxLayout* rows_layout_;
    std::vector<QPushButton*> year_buttons_;
    std::vector<PanelText*> entries_;

    const models::node::NodeArena* tree_ = nullptr;  // what years_ was counted from
    uint32_t folder_ = models::node::NO_NODE;
    size_t tree_nodes_ = 0;
    std::vector<::kestrova::panels::ages::YearTotal> years_;
    std::optional<int> open_year_;
    bool shown_light_ = false;
    std::string shown_locale_;
};

// "No duplicate files found." and its "Dismiss".
class NoDuplicatesPanel final : public PanelCard {
  public:
    NoDuplicatesPanel(AppContext& ctx, QWidget* parent);
    void sync(const models::state::ScannerState& s);

  private:
    AppContext& ctx_;
    QLabel* text_;
    QPushButton* dismiss_;
};

// "What changed" in the comparison mode: the total change since the earlier scan, then the
// entries that grew most (where the growth is), shrank most, are new and are gone (which the
// chart cannot draw), with the buttons that sort the outline by change and leave the mode.
// Also says "Comparing…" while a comparison is made and why the last one failed.
class ChangesPanel final : public PanelCard {
  public:
    ChangesPanel(AppContext& ctx, QWidget* parent);
    // Whether it shows.
    bool sync(const models::state::ScannerState& s);

  private:
    // One listed entry: its path below the root and its change.
    struct Line {
        PanelText* name;
        PanelText* value;
    };
    void rebuild(const models::state::ScannerState& s);

    AppContext& ctx_;
    PanelFonts fonts_;
    PanelText* heading_;
    PanelText* total_;
    QLabel* message_;
    QVBoxLayout* lists_;
    QPushButton* sort_;
    QPushButton* leave_;
    std::vector<QWidget*> built_;  // the lists' widgets, rebuilt when the comparison changes
    const void* built_for_ = nullptr;
    std::string built_locale_;
    bool built_light_ = false;
};

}  // namespace kestrova::app::ui::panels

// One card of the sidebar's volume list: a mounted volume, a connected cloud account, or the
// folder that is the scan root.
//
// The card is painted by hand from a geometry computed once per size; a left press emits
// pressed(), a right press right_pressed() and a press on an account card's close icon
// close_pressed(); the owner decides what they mean (the card itself keeps no view state but
// the pointer hover).
#pragma once

#include <QColor>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "app/ui/common/palette.h"
#include "core/utils/disks.h"

class QSvgRenderer;

namespace kestrova::app::ui::volumes {

// Everything a card shows apart from the theme colours. Equal contents paint the same card.
struct VolCardContent {
    std::string name;       // name line
    std::string sub;        // sub-line under the name
    std::string used_text;  // "… used", shown under the bar
    std::string free_text;  // "… free", shown under the bar
    bool active = false;    // the card's target is the scan root
    bool show_usage = false;
    std::string target;  // the path the card opens
    utils::disks::DriveKind kind;
    double fraction = 0;  // used share of the volume, 0 to 1
    std::string icon;       // asset path of the icon; empty: the kind's
    bool account = false;   // a cloud account's card: a close icon instead of the badge

    bool operator==(const VolCardContent&) const = default;
};

// Used bytes (total minus free, as df counts them) and used share of a volume. used saturates
// at 0 when free exceeds total; the fraction is at most 1 and 0 for a volume of unknown (zero)
// size.
struct Usage {
    uint64_t used = 0;
    double fraction = 0;
};
Usage usage_of(uint64_t total, uint64_t free);

// Red (#E05C5C) above 0.85, blue (#3D8FD9) otherwise.
QColor usage_bar_color(double fraction);

// Border of an inactive card; an active one is drawn in kActiveBlue.
inline const QColor kInactiveBorder{0x4A, 0x55, 0x68};

// The asset path of a kind's icon.
const char* icon_for(const utils::disks::DriveKind& kind);

// Where each piece of the card goes, in card coordinates; texts already elided to fit.
struct CardGeometry {
    QRectF frame;
    QRectF icon;
    QRectF name;
    QString name_text;
    QRectF badge;  // empty when the kind has no badge
    QString badge_text;
    QRectF sub;
    QString sub_text;
    QRectF source;  // mount source of a network volume; empty otherwise
    QString source_text;
    QRectF bar;       // the whole track; empty without usage
    QRectF bar_fill;  // the used part of the track
    QRectF used;
    QString used_text;
    QRectF free;
    QString free_text;
    QRectF close;  // an account card's close icon; empty otherwise
};

class VolCard final : public QWidget {
    Q_OBJECT
  public:
    VolCard(VolCardContent content, const Palette& colors, QWidget* parent = nullptr);
    ~VolCard() override;

    const VolCardContent& content() const { return content_; }
    const CardGeometry& card_geometry() const { return geo_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    // A left mouse button went down on the card (not on its close icon).
    void pressed();
    // The right mouse button went down at pos (the card's coordinates).
    void right_pressed(QPoint pos);
    // A left mouse button went down on the close icon of an account card.
    void close_pressed();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    // Enter and Space press the card, the menu key and Shift+F10 right-press its middle.
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    int content_height() const;
    void relayout();

    VolCardContent content_;
    Palette colors_;
    std::unique_ptr<QSvgRenderer> icon_;
    std::unique_ptr<QSvgRenderer> close_icon_;
    CardGeometry geo_;
    bool hovered_ = false;
};

// One card: the name line, the sub-line, the used and free texts (shown with the bar only when
// show_usage is set), whether it is the active target, the path it opens, its kind (icon and
// badge), the used fraction and the theme colours.
VolCard* build_vol_card(std::string name, std::string sub, std::string used_text,
                        std::string free_text, bool active, bool show_usage, std::string target,
                        utils::disks::DriveKind kind, double fraction, const Palette& colors,
                        QWidget* parent = nullptr);

}  // namespace kestrova::app::ui::volumes

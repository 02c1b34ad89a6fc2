// What assistive technologies are told of the window's plain widgets: which containers are the
// labelled sections of a page, and which show notices that are to be announced. The painted
// chart and outline have interfaces of their own (chart/chart_accessible.h,
// outline/outline_accessible.h).
#pragma once

#include <QString>

class QWidget;

namespace kestrova::app::ui {

// Makes section a labelled group: named after what heading shows when there is a heading,
// else after its own accessible name.
void mark_group(QWidget* section, QWidget* heading = nullptr);

// Makes notices an alert: announced when it appears and whenever text, what it says, changes.
// Call with the text shown now (empty while it shows nothing).
void announce_notice(QWidget* notices, const QString& text);

}  // namespace kestrova::app::ui

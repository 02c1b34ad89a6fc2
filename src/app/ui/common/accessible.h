// What assistive technologies are told of the window's plain widgets: which containers are the
// labelled sections of a page, what role painted widgets play and which of them press, and
// which show notices that are to be announced. Each mark is given before the widget is first
// named: naming it already makes its interface, which keeps the role it was made with. The painted
// chart and outline have interfaces of their own (chart/chart_accessible.h,
// outline/outline_accessible.h).
#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QString>
#include <functional>

class QWidget;

namespace kestrova::app::ui {

// Makes section a labelled group: named after what heading shows when there is a heading,
// else after its own accessible name.
void mark_group(QWidget* section, QWidget* heading = nullptr);

// Gives w the role it plays, where its class does not tell (a painted text is a label, a
// painted box of menu items a menu).
void mark_role(QWidget* w, QAccessible::Role role);

// Makes control, a painted widget that presses by Enter, a control of the given role (a
// button, a menu item) whose press action is that key.
void mark_pressable(QWidget* control, QAccessible::Role role);

// Whether changes are worth telling: an assistive technology listens, or a watcher does.
bool accessibility_listening();
// Tells assistive technologies of event, and the watcher if there is one.
void tell(QAccessibleEvent& event);
// Sees every event told from now on (none: stops); for tests, where no platform listens.
void watch_told(std::function<void(QAccessibleEvent&)> watcher);

// Makes notices an alert: announced when it appears and whenever text, what it says, changes.
// Call with the text shown now (empty while it shows nothing).
void announce_notice(QWidget* notices, const QString& text);

// What every item of a painted widget (a chart segment, an outline line) answers alike: it is
// no object of its own, has no children, takes no text, and presses through its actions.
class PaintedItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
};

}  // namespace kestrova::app::ui

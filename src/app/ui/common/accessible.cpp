/*
 * Marks put on a widget are stored as dynamic properties, and a factory registered with
 * QAccessible turns them into an accessibility interface when Qt first asks for one. The role is
 * fixed at that moment, while the heading and the pressable flag are looked up again on each
 * query. Notices take the same path, then send an alert through one function that serves both the
 * watcher and the platform.
 */
#include "app/ui/common/accessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace kestrova::app::ui {

namespace {

// The properties the factory reads: the role a widget takes, and the widget that names it.
constexpr const char* kRole = "kestrova_accessible_role";
constexpr const char* kHeading = "kestrova_accessible_heading";
// Since this is read per query, setting it also affects a marked interface that already exists,
// unlike the role.
constexpr const char* kPressable = "kestrova_accessible_pressable";

class MarkedAccessible final : public QAccessibleWidget {
  public:
    MarkedAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override {
        // Only the name is borrowed from the heading's own interface. Descriptions and other
        // texts, or a section without a heading, fall through to the base class.
        if (t == QAccessible::Name) {
            const auto* heading = widget()->property(kHeading).value<QWidget*>();
            if (heading) {
                if (QAccessibleInterface* h =
                        QAccessible::queryAccessibleInterface(const_cast<QWidget*>(heading))) {
                    return h->text(QAccessible::Name);
                }
            }
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // The press goes before whatever the base class lists, so a focusable control still offers
        // its other actions.
        if (widget()->property(kPressable).toBool()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name != pressAction() || !widget()->property(kPressable).toBool()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Later, from the event loop: what the press does may delete the widget.
        QPointer<QWidget> w = widget();
        // The widget is also the context object, so Qt drops the queued call if the widget dies
        // first. The press travels as a Return key and thus runs the control's own key handling.
        QMetaObject::invokeMethod(
            w.data(),
            [w] {
                if (!w) return;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(w.data(), &press);
            },
            Qt::QueuedConnection);
    }
};

// Returning null declines the object and leaves Qt to build its usual interface, so unmarked
// widgets are unaffected. The widget type is checked first because the cast below relies on it.
QAccessibleInterface* make_marked_interface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(kRole);
    if (!role.isValid()) return nullptr;
    return new MarkedAccessible(static_cast<QWidget*>(object),
                                static_cast<QAccessible::Role>(role.toInt()));
}

void install() {
    // The static's initialiser runs once, so the first mark registers the factory and later marks
    // cost nothing.
    static const bool installed = [] {
        QAccessible::installFactory(make_marked_interface);
        return true;
    }();
    (void)installed;
}

// Sets the role before any interface of w is made: one made earlier keeps its role.
void mark(QWidget* w, QAccessible::Role role) {
    install();
    w->setProperty(kRole, static_cast<int>(role));
}

}  // namespace

void mark_group(QWidget* section, QWidget* heading) {
    mark(section, QAccessible::Grouping);
    // A null heading leaves the property alone: a heading set by an earlier call stays in force.
    if (heading) section->setProperty(kHeading, QVariant::fromValue(heading));
}

namespace {
std::function<void(QAccessibleEvent&)>& watcher() {
    static std::function<void(QAccessibleEvent&)> w;
    return w;
}
}  // namespace

bool accessibility_listening() { return watcher() || QAccessible::isActive(); }

void tell(QAccessibleEvent& event) {
    // The watcher runs first and gets the event even when no assistive technology is active.
    if (watcher()) watcher()(event);
    QAccessible::updateAccessibility(&event);
}

void watch_told(std::function<void(QAccessibleEvent&)> w) { watcher() = std::move(w); }

void mark_role(QWidget* w, QAccessible::Role role) { mark(w, role); }

void mark_pressable(QWidget* control, QAccessible::Role role) {
    mark(control, role);
    control->setProperty(kPressable, true);
}

// For a fresh widget, the calls "", "Done", "Done", "" raise one alert: the first finds the name
// already empty, the third finds it unchanged, and the last clears the name silently.
void announce_notice(QWidget* notices, const QString& text) {
    // A role given earlier is kept, so a caller may choose another one before the first
    // announcement.
    if (!notices->property(kRole).isValid()) mark(notices, QAccessible::AlertMessage);
    if (notices->accessibleName() == text) return;
    // The new name goes out as a change of name; the alert makes a screen reader read it.
    notices->setAccessibleName(text);
    if (text.isEmpty() || !accessibility_listening()) return;
    QAccessibleEvent alert(notices, QAccessible::Alert);
    tell(alert);
}

}  // namespace kestrova::app::ui

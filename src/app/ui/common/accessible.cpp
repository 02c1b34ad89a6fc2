#include "app/ui/common/accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

namespace kestrova::app::ui {

namespace {

// The properties the factory reads: the role a widget takes, and the widget that names it.
constexpr const char* kRole = "kestrova_accessible_role";
constexpr const char* kHeading = "kestrova_accessible_heading";

class MarkedAccessible final : public QAccessibleWidget {
  public:
    MarkedAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override {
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
};

QAccessibleInterface* make_marked_interface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(kRole);
    if (!role.isValid()) return nullptr;
    return new MarkedAccessible(static_cast<QWidget*>(object),
                                static_cast<QAccessible::Role>(role.toInt()));
}

void install() {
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
    if (heading) section->setProperty(kHeading, QVariant::fromValue(heading));
}

void announce_notice(QWidget* notices, const QString& text) {
    if (!notices->property(kRole).isValid()) mark(notices, QAccessible::AlertMessage);
    if (notices->accessibleName() == text) return;
    // The new name goes out as a change of name; the alert makes a screen reader read it.
    notices->setAccessibleName(text);
    if (text.isEmpty() || !QAccessible::isActive()) return;
    QAccessibleEvent alert(notices, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace kestrova::app::ui

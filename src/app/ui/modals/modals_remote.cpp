// The "Scan a remote folder" dialog (modals_dialogs.h).
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/common/metrics.h"
#include "app/ui/modals/modals.h"
#include "app/ui/modals/modals_box.h"
#include "app/ui/modals/modals_dialogs.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"
#include "core/remote/target.h"

namespace kestrova::app::ui::modals {

namespace {

namespace mm = metrics::modals;
using models::state::ScannerState;

QString tr_text(const char* key) { return QString::fromStdString(i18n::translate(key)); }

// The box owns the field. The colours are written into the style sheet once, so a change of theme
// reaches a field when the dialog is built anew.
QLineEdit* field(const QString& name, const QString& placeholder, const Palette& pal, QWidget* box) {
    auto* edit = new QLineEdit(box);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                       "border-radius: 6px; padding: 4px 6px; }")
                            .arg(pal.window_bg.name(), pal.text.name(), pal.border.name()));
    return edit;
}

}  // namespace

// The closures hold plain pointers to the fields and the error label. These are children of box,
// like the buttons that use them, so they are destroyed together.
void build_remote_dialog(QWidget* page, AppContext& ctx, AppView& view) {
    const Palette& pal = theme_palette(ctx.state().light);
    auto cancel = [&ctx] { ctx.update([](ScannerState& s) { s.remote_dialog_open = false; }); };
    modal_backdrop(page, cancel);

    QFrame* box = modal_box(QStringLiteral("remote-dialog"), pal, mm::kBoxWidth);
    QVBoxLayout* col = box_column(box);
    col->addWidget(box_title(tr_text("remote.title"), box));
    col->addWidget(box_label(tr_text("remote.hint"), Tone::Muted, 0.875, QFont::Normal, box));
    col->addWidget(box_label(tr_text("remote.host"), Tone::Text, 0.75, QFont::DemiBold, box));
    QLineEdit* host = field(QStringLiteral("remote-host"), tr_text("remote.host_placeholder"), pal, box);
    col->addWidget(host);
    col->addWidget(box_label(tr_text("remote.path"), Tone::Text, 0.75, QFont::DemiBold, box));
    QLineEdit* path = field(QStringLiteral("remote-path"), QStringLiteral("/srv"), pal, box);
    col->addWidget(path);
    // Made on each build but hidden, so a failed attempt can show its reason in place. Building
    // the dialog again for it would create empty fields and lose what was typed.
    QLabel* error = box_label(QString(), Tone::Accent, 0.75, QFont::Normal, box);
    error->setObjectName(QStringLiteral("remote-error"));
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->hide();
    col->addWidget(error);

    // The targets scanned before: a press fills the fields with one.
    const auto& recent = ctx.state().settings.remote_targets;
    if (!recent.empty()) {
        col->addSpacing(mm::kAddTargetGap);
        col->addWidget(box_label(tr_text("remote.recent"), Tone::Muted, 0.75, QFont::DemiBold, box));
        for (size_t i = 0; i < recent.size(); ++i) {
            // A saved target that no longer parses gets no button. The index still counts it: when
            // the second of three is bad, the names end in 0 and 2.
            const auto target = remote::target::parse(recent[i].target);
            if (!target) continue;
            std::string host_text = remote::target::host_label(target.value());
            // The port is put behind the host only when the target has one, so port 2222 adds
            // ":2222" to the field.
            if (target.value().port) host_text += ":" + std::to_string(*target.value().port);
            const QString host_value = QString::fromStdString(host_text);
            // The path's own bytes: one that is not UTF-8 is typed back as it was scanned.
            const QString path_value = QString::fromLocal8Bit(target.value().path);
            // The button shows the target as it was saved, while the closure holds copies of the
            // two parsed texts, since the list in the settings may change before the press.
            col->addWidget(box_button(QString::fromStdString(recent[i].target),
                                      QStringLiteral("remote-recent/%1").arg(i), ButtonKind::Link,
                                      [host, path, host_value, path_value] {
                                          host->setText(host_value);
                                          path->setText(path_value);
                                      },
                                      box));
        }
    }

    col->addSpacing(mm::kAddTargetGap);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(box_button(tr_text("common.cancel"), QStringLiteral("remote-cancel"), ButtonKind::Secondary,
                               cancel, box));
    // Shared by the button and by Return in both fields. On failure the dialog stays open with its
    // texts untouched; on success the flag is cleared first and the scan started after, with a
    // target that is a local value and does not depend on the fields.
    auto scan = [&ctx, &view, host, path, error] {
        const auto target = remote::target::from_fields(host->text().toStdString(), path->text().toLocal8Bit().toStdString());
        if (!target) {
            error->setText(QString::fromStdString(target.error()));
            error->show();
            return;
        }
        ctx.update([](ScannerState& s) { s.remote_dialog_open = false; });
        view.start_remote_scan(target.value());
    };
    QPushButton* go = box_button(tr_text("remote.scan"), QStringLiteral("remote-scan"), ButtonKind::Primary, scan, box);
    foot->addWidget(go);
    col->addLayout(foot);
    // The button is the context object of both connections, so they end with it.
    QObject::connect(host, &QLineEdit::returnPressed, go, [scan] { scan(); });
    QObject::connect(path, &QLineEdit::returnPressed, go, [scan] { scan(); });

    modal_centered(page, box);
    // Comes last, when the box is in its page, so the user can type the host at once.
    host->setFocus(Qt::OtherFocusReason);
}

}  // namespace kestrova::app::ui::modals

/*
 * Turns a check's Report into one message box at a time. show_report() closes the box of an
 * earlier report, fills a new one according to the outcome and returns without waiting for an
 * answer; the box deletes itself when closed. Text that may come from the feed passes through the
 * escaping helper or a plain-text label, and the release button hands the feed's url to the given
 * opener.
 */
#include "app/updater_dialog.h"

#include <QPointer>
#include <QProcess>
#include <QPushButton>

#include "core/i18n/catalog.h"

namespace kestrova::app::updater {

namespace {

// Notes come from the network; a page of them is enough for a message box.
constexpr qsizetype MAX_NOTES_CHARS = 1500;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Notes of exactly 1500 UTF-16 units come back whole; longer ones become the first 1500 plus an
// ellipsis. Trimming first keeps blank edges from using up the limit.
QString shortened_notes(const std::string& notes) {
    QString n = qs(notes).trimmed();
    if (n.size() <= MAX_NOTES_CHARS) return n;
    qsizetype cut = MAX_NOTES_CHARS;
    // A character outside the basic plane takes two units. If unit 1499 is the first half of such
    // a pair, the cut moves to 1499, so no lone half is left.
    if (n.at(cut - 1).isHighSurrogate()) --cut;
    return n.left(cut) + QStringLiteral("…");
}

// The informative label guesses the format and would render markup from the feed; handing it
// escaped rich text makes every character show as written.
void set_informative(QMessageBox* box, const QString& plain) {
    // Escaping has to come before the line breaks are inserted, or the <br> tags would be escaped
    // too and show as text.
    QString html = plain.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    box->setInformativeText(QStringLiteral("<p>") + html + QStringLiteral("</p>"));
}

QString running_line(const Report& r) {
    return qs(i18n::translate("updater.running", {{"version", r.running_version}}));
}

}  // namespace

bool open_in_browser(const std::string& url) {
    // Checked before the process starts, so a file path or another scheme in the feed does not
    // reach the opener. The url travels as a single argument, with no shell in between.
    if (!utils::update_feed::is_web_address(url)) return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {qs(url)});
}

QMessageBox* show_report(const Report& report, OpenUrl open) {
    // Shared by all calls. QPointer turns null once the box has deleted itself, so a report closed
    // by the user is not touched again.
    static QPointer<QMessageBox> current;
    if (current) current->close();

    auto* box = new QMessageBox();
    // A report never keeps the application running once the main window is closed.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    current = box;
    box->setObjectName(QStringLiteral("updater-dialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->setWindowTitle(qs(i18n::translate("updater.title")));
    // Covers the main text only; the informative text is a separate label, handled by
    // set_informative().
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Information);

    switch (report.outcome) {
        case Outcome::NoFeed:
            box->setText(qs(i18n::translate("updater.package_manager")));
            set_informative(box, running_line(report));
            box->addButton(QMessageBox::Close)->setText(qs(i18n::translate("common.close")));
            break;
        case Outcome::UpToDate:
            box->setText(
                qs(i18n::translate("updater.up_to_date", {{"version", report.running_version}})));
            box->addButton(QMessageBox::Close)->setText(qs(i18n::translate("common.close")));
            break;
        case Outcome::Newer: {
            box->setText(
                qs(i18n::translate("updater.available", {{"version", report.feed.version}})));
            QString info = running_line(report);
            if (QString notes = shortened_notes(report.feed.notes); !notes.isEmpty())
                info += QStringLiteral("\n\n") + notes;
            set_informative(box, info);
            QPushButton* go =
                box->addButton(qs(i18n::translate("updater.open_release")),
                               QMessageBox::AcceptRole);
            go->setObjectName(QStringLiteral("updater-open-release"));
            box->addButton(QMessageBox::Close)->setText(qs(i18n::translate("common.close")));
            box->setDefaultButton(go);
            // Copied because the click comes after this function has returned, when the report may
            // be gone. With the box as context object, the connection ends together with it.
            std::string url = report.feed.url;
            QObject::connect(go, &QPushButton::clicked, box,
                             [open = std::move(open), url] { open(url); });
            break;
        }
        case Outcome::Failed:
            box->setIcon(QMessageBox::Warning);
            box->setText(qs(i18n::translate("updater.failed")));
            set_informative(box, qs(report.error));
            box->addButton(QMessageBox::Close)->setText(qs(i18n::translate("common.close")));
            break;
    }
    box->show();
    return box;
}

}  // namespace kestrova::app::updater

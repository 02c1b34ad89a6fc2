/*
 * Builds the comparison menu from what the state and the history folder offer at that moment, and
 * turns each choice into a state change. History entries and a chosen file both become a source
 * passed to the same start call inside ctx.update; leaving goes through ctx.update too.
 */
#include "app/ui/pages/compare_menu.h"

#include <QAction>
#include <QMenu>
#include <chrono>

#include "core/history/history.h"
#include "core/i18n/catalog.h"
#include "core/runs/compare_run.h"
#include "core/utils/paths.h"

namespace kestrova::app::ui {

namespace compare_run = runs::compare_run;
using models::state::ScannerState;

namespace {

QString tr_text(std::string_view key) { return QString::fromStdString(i18n::translate(key)); }

}  // namespace

void fill_compare_menu(QMenu& menu, AppContext& ctx,
                       const std::function<std::optional<std::string>()>& choose_file) {
    // Deletes the actions the menu owns from the last filling, so that entries and object names do
    // not pile up.
    menu.clear();
    const compare_run::Offers offers = compare_run::history_offers(
        ctx.state(), history::history_dir(ctx.settings_dir()), std::chrono::system_clock::now());
    if (!offers.skipped.empty()) {
        // Three skipped files give "Skipped 3 damaged history files, the first: " and the first
        // one's text; a single file is named without a count.
        const std::string text = offers.skipped.size() == 1
                                     ? "Skipped a damaged history file: " + offers.skipped.front()
                                     : "Skipped " + std::to_string(offers.skipped.size()) +
                                           " damaged history files, the first: " + offers.skipped.front();
        std::fprintf(stderr, "kestrova: %s\n", text.c_str());
        ctx.update([&](ScannerState& s) { s.comparison_message = utils::display_path(text); });
    }
    if (offers.sources.empty()) {
        QAction* none = menu.addAction(tr_text("compare.none"));
        none->setObjectName(QStringLiteral("compare-none"));
        none->setEnabled(false);
    }
    for (size_t i = 0; i < offers.sources.size(); ++i) {
        const compare_run::Source& source = offers.sources[i];
        QAction* a = menu.addAction(QString::fromStdString(source.label));
        a->setObjectName(QStringLiteral("compare-history-") + QString::number(i));
        // The source is captured by value because offers is gone when the action fires; ctx is
        // held by reference and must outlive the menu's use.
        QObject::connect(a, &QAction::triggered, &ctx, [&ctx, source] {
            ctx.update([&](ScannerState& s) { compare_run::start(s, ctx.ui(), source); });
        });
    }
    menu.addSeparator();
    QAction* file = menu.addAction(tr_text("compare.a_file"));
    file->setObjectName(QStringLiteral("compare-file"));
    QObject::connect(file, &QAction::triggered, &ctx, [&ctx, choose_file] {
        // The file is asked for before the update begins, and no choice leaves the state
        // untouched.
        const std::optional<std::string> chosen = choose_file ? choose_file() : std::nullopt;
        if (!chosen) return;
        // A path without a file name is labelled with the whole path.
        const std::string name(utils::file_name(*chosen).value_or(std::string_view(*chosen)));
        const compare_run::Source source{*chosen, false, utils::display_path(name)};
        ctx.update([&](ScannerState& s) { compare_run::start(s, ctx.ui(), source); });
    });
    if (compare_run::active(ctx.state())) {
        QAction* leave = menu.addAction(tr_text("compare.leave"));
        leave->setObjectName(QStringLiteral("compare-leave"));
        QObject::connect(leave, &QAction::triggered, &ctx, [&ctx] {
            ctx.update([&](ScannerState& s) { compare_run::leave(s, ctx.ui()); });
        });
    }
}

}  // namespace kestrova::app::ui

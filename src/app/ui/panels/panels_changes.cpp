// "What changed": the right column's panel of the comparison mode.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/chart/chart_paint.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/panels/panels_parts.h"
#include "core/i18n/catalog.h"
#include "core/runs/compare_run.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"

namespace kestrova::app::ui::panels {

namespace m = metrics::panels;
using models::state::ScannerState;

namespace {

// How many entries each list shows.
constexpr size_t kShown = 5;

// A byte change with its sign in front: a true minus sign for a loss, a plus for a gain and
// nothing for zero. The magnitude is taken in unsigned arithmetic, because negating the lowest
// int64_t would overflow. For -5 the cast gives 2^64 - 5, and 0 minus that wraps round to 5.
std::string signed_bytes(int64_t d) {
    const uint64_t mag = d < 0 ? uint64_t(0) - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    return i18n::bidi_value((d < 0 ? "\u2212" : d > 0 ? "+" : "") + utils::format::format_bytes(mag));
}

// The entry's path below the shown root ("." parts and all), as people read it.
std::string below_root(const std::string& path, const std::string& root) {
    // With the root "/home", "/home/a/b" leaves "/a/b" and is shown as "a/b". The root itself has
    // nothing below it and anything outside has no part to cut, so both keep their full path.
    if (utils::path_within(path, root) && path.size() > root.size()) {
        std::string rest = path.substr(root.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
        return utils::display_path(rest);
    }
    return utils::display_path(path);
}

}  // namespace

ChangesPanel::ChangesPanel(AppContext& ctx, QWidget* parent) : PanelCard(parent), ctx_(ctx), fonts_(parent->font()) {
    setObjectName(QStringLiteral("changes-panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);
    heading_ = new PanelText(this, fonts_.heading);
    heading_->setObjectName(QStringLiteral("changes-heading"));
    col->addWidget(heading_);
    total_ = new PanelText(this, fonts_.strong);
    total_->setObjectName(QStringLiteral("changes-total"));
    col->addWidget(total_);
    // A label with word wrap, unlike the painted texts around it, because a failure message may
    // need several lines and must not be cut short.
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("changes-message"));
    message_->setFont(fonts_.small);
    message_->setWordWrap(true);
    col->addWidget(message_);
    lists_ = new QVBoxLayout();
    lists_->setSpacing(m::kLineGap);
    col->addLayout(lists_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(m::kItemGap);
    sort_ = panel_button(this, fonts_.small, "changes-sort");
    leave_ = panel_button(this, fonts_.small, "changes-leave");
    buttons->addWidget(sort_);
    buttons->addWidget(leave_);
    buttons->addStretch(1);
    // The layout adds its own kLineGap as well, so the buttons stand kBlockGap below the lists.
    col->addSpacing(m::kBlockGap - m::kLineGap);
    col->addLayout(buttons);
    connect(sort_, &QPushButton::clicked, this, [this] {
        ctx_.update([](ScannerState& s) {
            // The comparison is looked up in the state at the time of the click and may be gone by
            // then, hence the test.
            if (s.comparison) s.comparison->sort_by_change = !s.comparison->sort_by_change;
        });
    });
    connect(leave_, &QPushButton::clicked, this, [this] {
        ctx_.update([this](ScannerState& s) { runs::compare_run::leave(s, ctx_.ui()); });
    });
}

// The panel shows in three cases: a comparison is active, one is being made, or there is a message
// to tell. The total, the two buttons and the lists belong to the first case only, while the
// message line can appear beside them.
bool ChangesPanel::sync(const ScannerState& s) {
    const bool active = runs::compare_run::active(s);
    const bool shown = active || s.comparison_loading || s.comparison_message;
    setVisible(shown);
    if (!shown) return false;
    set_light(s.light);
    heading_->set_text(tr_key("compare.what_changed"));
    heading_->set_colour(theme_palette(s.light).text_faint);
    message_->setVisible(s.comparison_loading || s.comparison_message);
    // Loading wins over a message, so the text of an earlier attempt is not shown while a new
    // comparison is made.
    message_->setText(s.comparison_loading ? tr_key("compare.loading")
                                           : s.comparison_message ? qs(*s.comparison_message) : QString());
    total_->setVisible(active);
    sort_->setVisible(active);
    leave_->setVisible(active);
    if (!active) {
        // Without an active comparison this call only clears the lists of the one before.
        rebuild(s);
        return true;
    }
    // From here on the comparison and its result are dereferenced, which relies on active() being
    // true only when both are set.
    const auto& c = *s.comparison->result;
    total_->set_text(qs(i18n::translate("compare.total", {{"change", signed_bytes(c.total_delta())},
                                                           {"when", s.comparison->label}})));
    total_->set_colour(theme_palette(s.light).text);
    // The button names the order a press would bring, not the one in force.
    sort_->setText(tr_key(s.comparison->sort_by_change ? "compare.sort_by_size" : "compare.sort_by_change"));
    leave_->setText(tr_key("compare.leave"));
    rebuild(s);
    return true;
}

// Unlike the pooled rows of the other panels, the list widgets are thrown away and made anew
// whenever the result, language or theme changes. Everything made here must go into built_, or the
// next rebuild would leave it behind in the layout.
void ChangesPanel::rebuild(const ScannerState& s) {
    const bool active = runs::compare_run::active(s);
    const void* for_what = active ? s.comparison->result.get() : nullptr;
    const std::string locale(i18n::current_locale());
    // The last test asks that widgets exist exactly when a comparison is active. It holds after a
    // full build because an active comparison puts at least one caption into built_.
    if (for_what == built_for_ && locale == built_locale_ && s.light == built_light_ && !built_.empty() == active) {
        return;
    }
    for (QWidget* w : built_) {
        w->hide();
        // Without a parent the widget leaves the layout and any search by name at once, although
        // it is deleted only when control is back in the event loop.
        w->setParent(nullptr);
        w->deleteLater();
    }
    built_.clear();
    built_for_ = for_what;
    built_locale_ = locale;
    built_light_ = s.light;
    if (!active) return;
    const auto& c = *s.comparison->result;
    const std::string root = s.comparison->tree->root_path;
    const Palette& pal = theme_palette(s.light);
    const auto caption = [&](std::string_view key) {
        auto* t = new PanelText(this, fonts_.heading);
        t->set_text(tr_key(key));
        t->set_colour(pal.text_muted);
        lists_->addWidget(t);
        built_.push_back(t);
    };
    const auto list = [&](const char* name, std::string_view key, const std::vector<compare::Entry>& entries,
                          compare::Change colour) {
        // An empty list gets no caption either. Otherwise the first kShown entries are taken in
        // the order the comparison holds them: of eight, rows 0 to 4 are made.
        if (entries.empty()) return;
        caption(key);
        for (size_t i = 0; i < entries.size() && i < kShown; ++i) {
            const compare::Entry& e = entries[i];
            auto* row = new QWidget(this);
            row->setObjectName(QString::fromLatin1(name) + QStringLiteral("-") + QString::number(i));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(m::kItemGap);
            // Shortened on the left, so that the end of a long path, where the entry's own name
            // is, stays readable.
            auto* label = new PanelText(row, fonts_.small, Qt::ElideLeft);
            label->setObjectName(QStringLiteral("changes-path"));
            label->set_text(qs(below_root(e.path, root) + (e.is_dir ? "/" : "")));
            label->set_colour(pal.text);
            auto* value = new PanelText(row, fonts_.small, Qt::ElideNone, Qt::AlignRight);
            value->setObjectName(QStringLiteral("changes-value"));
            value->set_text(qs(signed_bytes(e.delta())));
            value->set_colour(sunburst::change_colour(colour, s.light));
            // The value keeps its full width and the label, with the stretch, gives way when the
            // column is narrow.
            value->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            h->addWidget(label, 1);
            h->addWidget(value);
            row->setAccessibleName(label->text() + QStringLiteral(", ") + value->text());
            lists_->addWidget(row);
            built_.push_back(row);
        }
    };
    // This caption also keeps built_ from being empty, without which the test at the top would
    // fail and every redraw would rebuild.
    if (c.grown.empty() && c.shrunk.empty() && c.added.empty() && c.removed_list.empty()) {
        caption("compare.nothing");
        return;
    }
    list("changes-grown", "compare.grew_most", c.grown, compare::Change::Grown);
    list("changes-new", "compare.new_entries", c.added, compare::Change::New);
    list("changes-shrunk", "compare.shrank_most", c.shrunk, compare::Change::Shrunk);
    // Gone entries have no segment: this is the only place that shows them.
    list("changes-removed", "compare.removed_entries", c.removed_list, compare::Change::Shrunk);
}

}  // namespace kestrova::app::ui::panels

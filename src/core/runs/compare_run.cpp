#include "core/runs/compare_run.h"

#include <ctime>
#include <exception>
#include <utility>

#include "core/i18n/catalog.h"
#include "core/models/ncdu_format.h"
#include "core/remote/target.h"
#include "core/runs/threads.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"

namespace kestrova::runs::compare_run {

using models::size_basis::SizeBasis;

namespace {

constexpr uint64_t kDay = 86400;

uint64_t seconds_between(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now) {
    if (now <= t) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - t).count());
}

}  // namespace

std::string scan_date_label(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now) {
    const uint64_t s = seconds_between(t, now);
    if (s < kDay) return utils::format::format_since(t, now);
    if (s < 14 * kDay) {
        const uint64_t days = s / kDay;
        return days == 1 ? i18n::translate("compare.one_day_ago")
                         : i18n::translate("compare.days_ago", {{"n", std::to_string(days)}});
    }
    const time_t secs = std::chrono::system_clock::to_time_t(t);
    tm parts{};
    localtime_r(&secs, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return i18n::bidi_value(text);
}

std::optional<std::string> history_root(const ScannerState& state) {
    if (state.remote) {
        auto target = remote::target::parse(state.remote->target);
        if (!target) return std::nullopt;
        return remote::target::canonical(target.value());
    }
    if (!state.scan_root || state.snapshot_source) return std::nullopt;
    if (state.drive_kind && state.drive_kind->cloud()) return std::nullopt;
    return state.scan_root;
}

Offers history_offers(const ScannerState& state, const std::string& history_dir,
                      std::chrono::system_clock::time_point now) {
    Offers out;
    const std::optional<std::string> root = history_root(state);
    if (!state.arena || !root) return out;
    const history::Listing listing = history::list(std::string_view(*root), history_dir);
    out.skipped = listing.skipped;
    for (const history::Record& r : listing.records) {
        if (r.basis != state.arena_basis) continue;
        const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(r.scanned_at));
        // The scan shown is itself recorded: it is no earlier scan.
        if (state.scanned_at && std::chrono::duration_cast<std::chrono::seconds>(
                                    state.scanned_at->time_since_epoch()).count() == static_cast<int64_t>(r.scanned_at)) {
            continue;
        }
        out.sources.push_back({r.file, true, scan_date_label(at, now)});
    }
    return out;
}

LoadResult compare_worker(const Source& source, models::state::TreePtr tree, SizeBasis basis) {
    if (!tree) return utils::err(std::string("no tree"));
    compare::Options options;
    options.limit = LIST_LIMIT;
    models::node::NodeArena old_tree;
    if (source.history) {
        auto loaded = history::load(source.file);
        if (!loaded) return utils::err(loaded.error());
        options.min_file_size = loaded.value().record.min_file_bytes;
        old_tree = std::move(loaded.value().arena);
    } else {
        auto imported = models::ncdu_format::import_file(source.file, basis);
        if (!imported) return utils::err(imported.error());
        old_tree = std::move(imported.value().arena);
    }
    Loaded out;
    out.min_file_size = options.min_file_size;
    auto old_ptr = std::make_shared<const models::node::NodeArena>(std::move(old_tree));
    out.result = std::make_shared<const compare::Comparison>(compare::compare(*old_ptr, *tree, options));
    out.old_tree = std::move(old_ptr);
    return out;
}

bool active(const ScannerState& state) {
    return state.comparison && state.arena && state.comparison->tree == state.arena && !state.other_arena &&
           state.comparison->result;
}

namespace {

// Starts the worker with work (which makes the result) and hands its step to ui.
std::shared_ptr<CompareRun> launch(ScannerState& state, ui::Ui& ui, Source source, std::function<LoadResult()> work) {
    auto run = std::make_shared<CompareRun>();
    run->source = std::move(source);
    run->tree = state.arena;
    auto promise = std::make_shared<std::promise<LoadResult>>();
    run->result = promise->get_future();
    state.comparison_loading = true;
    state.comparison_message.reset();
    const std::error_code failed = threads::spawn_named(COMPARE_THREAD_NAME, [promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (const std::exception& e) {
            promise->set_value(utils::err(std::string(e.what())));
        }
    });
    if (failed) promise->set_value(utils::err("failed to spawn thread: " + failed.message()));
    ui.redraw();
    ui::poll_every(ui, COMPARE_POLL_INTERVAL, [run, &state, &ui] { return poll(*run, state, ui); });
    return run;
}

}  // namespace

std::shared_ptr<CompareRun> start(ScannerState& state, ui::Ui& ui, Source source) {
    if (!state.arena) return nullptr;
    const SizeBasis basis = state.arena_basis;
    Source src = source;
    return launch(state, ui, std::move(source),
                  [src = std::move(src), tree = state.arena, basis] { return compare_worker(src, tree, basis); });
}

std::shared_ptr<CompareRun> follow_tree(ScannerState& state, ui::Ui& ui) {
    if (!state.comparison || state.comparison_loading || state.comparison->tree == state.arena) return nullptr;
    const ScannerState::Comparison& c = *state.comparison;
    if (!state.arena || !c.tree || !c.old_tree || !c.result ||
        !utils::paths_equal(state.arena->root_path, c.tree->root_path) || state.arena_basis != c.basis ||
        history_root(state) != c.history_root) {
        state.comparison.reset();
        ui.redraw();
        return nullptr;
    }
    compare::Options options;
    options.limit = LIST_LIMIT;
    options.min_file_size = c.min_file_size;
    auto run = launch(state, ui, Source{std::string(), c.source_history, c.label},
                      [old_tree = c.old_tree, tree = state.arena, options]() -> LoadResult {
                          Loaded out;
                          out.result = std::make_shared<const compare::Comparison>(
                              compare::compare(*old_tree, *tree, options));
                          out.old_tree = old_tree;
                          return out;
                      });
    run->sort_by_change = c.sort_by_change;
    return run;
}

ui::Poll poll(CompareRun& run, ScannerState& state, ui::Ui& ui) {
    if (!run.result.valid()) return ui::Poll::Done;
    if (run.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return ui::Poll::Pending;
    LoadResult result = run.result.get();
    state.comparison_loading = false;
    if (state.arena != run.tree) {
        // The tree changed meanwhile: a comparison held for it follows; a new one is dropped.
        follow_tree(state, ui);
        ui.redraw();
        return ui::Poll::Done;
    }
    if (!result) {
        state.comparison_message = run.source.label + ": " + result.error();
        ui.redraw();
        return ui::Poll::Done;
    }
    ScannerState::Comparison c;
    c.tree = run.tree;
    c.old_tree = std::move(result.value().old_tree);
    c.result = std::move(result.value().result);
    c.label = run.source.label;
    c.sort_by_change = run.sort_by_change;
    c.basis = state.arena_basis;
    c.min_file_size = result.value().min_file_size;
    c.source_history = run.source.history;
    c.history_root = history_root(state);
    state.comparison = std::move(c);
    state.other_arena.reset();
    ui.redraw();
    return ui::Poll::Done;
}

void leave(ScannerState& state, ui::Ui& ui) {
    state.comparison.reset();
    state.comparison_message.reset();
    ui.redraw();
}

}  // namespace kestrova::runs::compare_run

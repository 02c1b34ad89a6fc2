#include "core/runs/cleanup_run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/runs/threads.h"
#include "core/scanner/known.h"

namespace kestrova::runs::cleanup_run {

namespace {

using MatchChannel = utils::Channel<std::vector<CleanupMatch>>;

// Closes the channel however the worker leaves, so the poller never waits for a list that
// cannot come.
struct CloseOnExit {
    MatchChannel& channel;
    ~CloseOnExit() { channel.close(); }
};

}  // namespace

std::error_code spawn_cleanup_thread(std::function<void()> body) {
    return threads::spawn_named(CLEANUP_THREAD_NAME, std::move(body));
}

std::shared_ptr<CleanupSearch> start_search(TreePtr tree, EcosystemSet disabled,
                                            const ThreadSpawner& spawn) {
    auto search = std::make_shared<CleanupSearch>(
        CleanupSearch{tree, std::make_shared<MatchChannel>()});
    const std::error_code failed =
        spawn([tree, disabled = std::move(disabled), results = search->results] {
            CloseOnExit closer{*results};
            try {
                results->send(scanner::known::scan_known_folders(*tree, disabled));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", CLEANUP_THREAD_NAME, e.what());
            }
        });
    if (failed) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return search;
}

Poll poll_cleanup(CleanupSearch& search, ScannerState& state, models::cache::ScanCache& cache,
                  ui::Ui& ui) {
    // Read closed() first: a list sent before the close is then still in the queue.
    const bool closed = search.results->closed();
    std::optional<std::vector<CleanupMatch>> list = search.results->try_recv();
    const bool shown = state.arena == search.tree;
    // The latest search, but its tree is no longer shown: live changes or a deletion replaced
    // it with a patched copy, for which no search starts. Nothing else would end the wait.
    const bool superseded_copy = !shown && !state.cleanup_tree.owner_before(search.tree) &&
                                 !search.tree.owner_before(state.cleanup_tree);

    if (!list) {
        if (!closed) return Poll::Pending;
        if ((shown || superseded_copy) && state.cleanup_running) {
            state.cleanup_running = false;
            ui.redraw();
        }
        return Poll::Done;
    }

    // Keyed by the searched tree's own root rather than scan_root: while a newer scan runs,
    // scan_root already names that scan but the old tree is still shown.
    const std::string root = search.tree->path_of(search.tree->root);
    const models::cleanup::CleanupMatches matches(std::move(*list));  // one copy for both
    const models::cache::CachedScan* cached = cache.lookup(root);
    if (cached && cached->arena == search.tree) cache.set_cleanup(root, matches);
    if (shown) {
        state.cleanup_matches = matches;
        state.cleanup_running = false;
        ui.redraw();
    } else if (superseded_copy && lineage::shows(state, search.lineage)) {
        // The same scan, patched meanwhile: the caches it still holds (with their sizes as
        // searched, as after a deletion).
        std::vector<CleanupMatch> kept;
        for (const CleanupMatch& m : matches) {
            if (lineage::still_holds(*state.arena, m.path)) kept.push_back(m);
        }
        state.cleanup_matches = models::cleanup::CleanupMatches(std::move(kept));
        state.cleanup_running = false;
        ui.redraw();
    } else if (superseded_copy && state.cleanup_running) {
        state.cleanup_running = false;
        ui.redraw();
    }
    return Poll::Done;
}

std::shared_ptr<CleanupSearch> compute_cleanup_candidates(ScannerState& state,
                                                          models::cache::ScanCache& cache,
                                                          ui::Ui& ui, TreePtr tree,
                                                          EcosystemSet disabled,
                                                          const ThreadSpawner& spawn) {
    state.cleanup_tree = tree;
    const bool of_shown = state.arena == tree;
    auto search = start_search(std::move(tree), std::move(disabled), spawn);
    if (of_shown) search->lineage = lineage::of_shown(state);
    ui::poll_every(ui, CLEANUP_POLL_INTERVAL, [search, &state, &cache, &ui] {
        return poll_cleanup(*search, state, cache, ui);
    });
    return search;
}

}  // namespace kestrova::runs::cleanup_run

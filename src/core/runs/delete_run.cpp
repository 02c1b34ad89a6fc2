#include "core/runs/delete_run.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/models/reclaim_queue.h"
#include "core/runs/threads.h"
#include "core/utils/paths.h"

namespace kestrova::runs::delete_run {

namespace {

using reclaim::batch::DeletedPaths;

void spawn_or_die(const ThreadSpawner& spawner, const char* name, std::function<void()> body) {
    const std::error_code failed =
        spawner ? spawner(std::move(body)) : threads::spawn_named(name, std::move(body));
    if (failed) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

bool is_cloud(const ScannerState& s) { return s.drive_kind && s.drive_kind->cloud(); }

// The state still shows a tree of the scan the batch started on (perhaps with live changes).
bool same_lineage(const ScannerState& s, const DeleteRun& run) {
    return s.arena && s.tree_changed_at == run.lineage && s.scan_root == run.scan_root &&
           !s.scanning;
}

// The views must not point at what is gone: the hover refers to node ids of the old tree, and
// a current folder or a selection inside a deleted folder has nothing left to show.
void forget_deleted_views(ScannerState& s, const DeletedPaths& deleted) {
    s.hover.reset();
    s.other_arena.reset();
    if (s.selected_path && deleted.covers(*s.selected_path)) s.selected_path.reset();
    while (s.current_path && deleted.covers(*s.current_path)) {
        std::optional<std::string> up = utils::parent_path(*s.current_path);
        if (!up) break;
        s.current_path = std::move(up);
    }
}

void schedule_notice_removal(const DeleteContext& ctx, std::optional<models::state::SteadyTime> reclaimed,
                             std::optional<models::state::SteadyTime> failed) {
    if (!reclaimed && !failed) return;
    ScannerState* state = &ctx.state;
    ui::Ui* ui = &ctx.ui;
    ctx.ui.schedule(std::chrono::duration_cast<std::chrono::milliseconds>(NOTICE_LIFETIME),
                    [state, ui, reclaimed, failed] {
                        // Only this batch's notices: a later batch's stay their full time.
                        bool changed = false;
                        if (reclaimed && state->reclaimed_notice &&
                            state->reclaimed_notice->shown_at == *reclaimed) {
                            state->reclaimed_notice.reset();
                            changed = true;
                        }
                        if (failed && state->failed_notice &&
                            state->failed_notice->shown_at == *failed) {
                            state->failed_notice.reset();
                            changed = true;
                        }
                        if (changed) ui->redraw();
                    });
}

}  // namespace

std::shared_ptr<DeleteRun> confirm_batch(const DeleteContext& ctx, reclaim::batch::DeletionMode mode) {
    ScannerState& s = ctx.state;
    s.confirm_queue_delete = false;
    if (s.delete_progress) {
        ctx.ui.redraw();
        return nullptr;
    }
    std::vector<ReclaimItem> items = std::move(s.reclaim_queue);
    s.reclaim_queue.clear();
    ctx.ui.redraw();
    return spawn_batch_delete(ctx, std::move(items), mode);
}

std::shared_ptr<DeleteRun> spawn_batch_delete(const DeleteContext& ctx, std::vector<ReclaimItem> items,
                                              reclaim::batch::DeletionMode mode) {
    ScannerState& s = ctx.state;
    // Never act on the paths of a tree read from a file: they may name other files here.
    if (items.empty() || s.delete_progress || s.snapshot_source) return nullptr;

    auto run = std::make_shared<DeleteRun>();
    run->paths.reserve(items.size());
    run->sizes.reserve(items.size());
    for (ReclaimItem& item : items) {
        // Counted as the queue showed it: a size-0 entry stands for its folder in the tree.
        const uint64_t size = models::reclaim_queue::shown_size(s, item);
        run->paths.push_back(std::move(item.path));
        run->sizes.push_back(size);
    }
    run->gone.assign(run->paths.size(), false);
    run->outcomes = std::make_shared<reclaim::batch::OutcomeChannel>();
    run->start_tree = s.arena;
    run->lineage = s.tree_changed_at;
    run->scan_root = s.scan_root;
    run->mode = mode;

    reclaim::batch::ItemStep step = mode == reclaim::batch::DeletionMode::Trash
                                        ? ctx.hooks.trash_step
                                        : ctx.hooks.local_step;
    // A relative path is a cloud drive's (its tree is rooted at the account's title), whatever
    // the state says of the shown drive now.
    const bool relative = std::any_of(run->paths.begin(), run->paths.end(),
                                      [](const std::string& p) { return !utils::is_absolute(p); });
    if (is_cloud(s) || relative) {
        // A cloud tree's paths are not local paths: they never reach the local removal, even
        // when the account has gone (then every item fails).
        run->cloud = true;
        auto context = std::make_shared<reclaim::batch::CloudContext>();
        if (s.scan_root) {
            for (const auto& account : s.cloud_accounts) {
                if (utils::paths_equal(cloud::accounts::account_title(account), *s.scan_root)) {
                    context->account = account;
                    break;
                }
            }
        }
        context->refs = s.cloud_refs;
        step = ctx.hooks.cloud_step(std::move(context));
    }

    s.delete_progress = models::state::DeleteProgress{0, run->paths.size()};
    ctx.ui.redraw();

    spawn_or_die(ctx.hooks.spawn_batch, BATCH_THREAD_NAME,
                 [paths = run->paths, step = std::move(step), out = run->outcomes] {
                     reclaim::batch::run_batch(paths, step, *out);
                 });
    ui::poll_every(ctx.ui, OUTCOME_POLL_INTERVAL, [run, ctx] { return poll_outcomes(*run, ctx); });
    return run;
}

Poll poll_outcomes(DeleteRun& run, const DeleteContext& ctx) {
    ScannerState& s = ctx.state;
    const size_t total = run.paths.size();
    // Looked at before receiving: the worker sends before it closes.
    const bool closed = run.outcomes->closed();
    bool got = false;
    while (std::optional<reclaim::batch::Outcome> o = run.outcomes->try_recv()) {
        got = true;
        // The worker reports in queue order: the n-th outcome is the n-th item.
        const size_t item = run.deleted.size() + run.failures.size();
        if (!o->error && item < run.gone.size()) run.gone[item] = true;
        if (o->error) {
            run.failures.emplace_back(std::move(o->path), std::move(*o->error));
        } else {
            run.deleted.push_back(std::move(o->path));
        }
    }
    size_t done = run.deleted.size() + run.failures.size();
    if (closed && done < total) {
        // The worker ended without reporting every item: those items were not removed by it.
        DeletedPaths reported(run.deleted);
        for (const auto& f : run.failures) reported.add(f.first);
        for (const std::string& p : run.paths) {
            if (!reported.covers(p)) run.failures.emplace_back(p, std::string(WORKER_ENDED));
        }
        done = total;
    }
    if (done < total) {
        if (got) {
            s.delete_progress = models::state::DeleteProgress{done, total};
            ctx.ui.redraw();
        }
        return Poll::Pending;
    }

    s.delete_progress.reset();
    ctx.ui.redraw();
    run.freed = models::reclaim_queue::freed_total(run.paths, run.sizes, run.gone);

    if (same_lineage(s, run)) run.base = s.arena;
    run.post = std::make_shared<utils::Channel<PostDeletion>>();
    ListDisks list = ctx.hooks.list_disks;
    spawn_or_die(ctx.hooks.spawn_post, POST_THREAD_NAME,
                 [base = run.base, matches = run.base ? s.cleanup_matches
                                                      : models::cleanup::CleanupMatches{},
                  groups = run.base ? s.dup_groups : nullptr, deleted_paths = run.deleted,
                  list = std::move(list), out = run.post] {
                     try {
                         static const std::vector<models::dedup::DuplicateGroup> none;
                         out->send(post_deletion(base, matches, groups ? *groups : none,
                                                 deleted_paths, list));
                     } catch (const std::exception& e) {
                         std::fprintf(stderr, "%s: %s\n", POST_THREAD_NAME, e.what());
                     }
                     out->close();
                 });
    ui::poll_every(ctx.ui, POST_POLL_INTERVAL,
                   [keep = run.shared_from_this(), ctx] { return poll_post_deletion(*keep, ctx); });
    return Poll::Done;
}

Poll poll_post_deletion(DeleteRun& run, const DeleteContext& ctx) {
    const bool closed = run.post->closed();
    if (std::optional<PostDeletion> result = run.post->try_recv()) {
        apply_post_deletion(run, std::move(*result), ctx);
        return Poll::Done;
    }
    if (!closed) return Poll::Pending;
    // The thread failed: no new tree or list, but the outcome is still worth telling.
    PostDeletion nothing;
    nothing.disks = ctx.state.disks;
    run.base = nullptr;
    apply_post_deletion(run, std::move(nothing), ctx);
    return Poll::Done;
}

void apply_post_deletion(DeleteRun& run, PostDeletion result, const DeleteContext& ctx) {
    ScannerState& s = ctx.state;
    const DeletedPaths deleted(run.deleted);
    if (!deleted.empty()) {
        if (run.base && result.tree && s.arena == run.base) {
            s.arena = std::move(result.tree);
            s.cleanup_matches = std::move(result.matches);
            s.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>(
                std::move(result.groups));
            forget_deleted_views(s, deleted);
        } else if (same_lineage(s, run)) {
            // The tree took live changes meanwhile, which will mark the deleted entries; the
            // lists are path-based and are brought in line here.
            s.cleanup_matches = reclaim::batch::filter_matches(s.cleanup_matches, deleted);
            s.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>(
                reclaim::batch::filter_groups(*s.dup_groups, deleted));
            forget_deleted_views(s, deleted);
        }
        // What is gone cannot stay queued; anything queued meanwhile stays.
        std::erase_if(s.reclaim_queue,
                      [&](const ReclaimItem& item) { return deleted.covers(item.path); });
    }
    s.disks = std::move(result.disks);

    const auto now = std::chrono::steady_clock::now();
    // A cloud batch went its provider's way whatever the mode, and says so as before.
    const bool trashed = run.mode == reclaim::batch::DeletionMode::Trash && !run.cloud;
    std::optional<models::state::SteadyTime> reclaimed_at, failed_at;
    if (run.freed != 0) {
        s.reclaimed_notice = models::state::ReclaimedNotice{run.freed, now, trashed};
        reclaimed_at = now;
    }
    if (!run.failures.empty()) {
        s.failed_notice =
            models::state::FailedNotice{run.failures.size(), now, run.cloud, run.failures, trashed};
        failed_at = now;
    }
    ctx.ui.redraw();
    schedule_notice_removal(ctx, reclaimed_at, failed_at);
}

PostDeletion post_deletion(const TreePtr& base, const std::vector<models::cleanup::CleanupMatch>& matches,
                           const std::vector<models::dedup::DuplicateGroup>& groups,
                           const std::vector<std::string>& deleted, const ListDisks& list_disks) {
    PostDeletion out;
    const DeletedPaths set(deleted);
    if (base && !deleted.empty()) {
        out.tree = std::make_shared<const models::node::NodeArena>(reclaim::batch::prune_tree(*base, deleted));
    } else {
        out.tree = base;
    }
    out.matches = reclaim::batch::filter_matches(matches, set);
    out.groups = reclaim::batch::filter_groups(groups, set);
    out.disks = list_disks ? list_disks() : utils::disks::list_disks();
    return out;
}

}  // namespace kestrova::runs::delete_run

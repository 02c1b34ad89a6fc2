#include "core/reclaim/batch.h"

#include <exception>

#include "core/utils/paths.h"
#include "platform/remove.h"

namespace kestrova::reclaim::batch {

namespace {

// path with exactly one "/" between components (and a leading one when absolute), so that
// component-wise equal paths give equal keys.
std::string normalised(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    const bool absolute = utils::is_absolute(path);
    bool first = true;
    utils::for_each_piece(path, [&](std::string_view piece) {
        if (!first || absolute) key += '/';
        key.append(piece);
        first = false;
    });
    if (key.empty() && absolute) key = "/";
    return key;
}

}  // namespace

std::optional<std::string> local_step(const std::string& path) {
    return platform::remove_permanently(path);
}

ItemStep cloud_step(std::shared_ptr<const CloudContext> context) {
    return [context](const std::string&) -> std::optional<std::string> {
        if (!context || !context->account) return std::string(CLOUD_ACCOUNT_MISSING);
        return std::string(CLOUD_DELETE_UNAVAILABLE);
    };
}

void run_batch(const std::vector<std::string>& paths, const ItemStep& step, OutcomeChannel& out) {
    for (const std::string& path : paths) {
        Outcome outcome{path, std::nullopt};
        try {
            outcome.error = step(path);
        } catch (const std::exception& e) {
            outcome.error = std::string(e.what());
        }
        out.send(std::move(outcome));
    }
    out.close();
}

DeletedPaths::DeletedPaths(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) add(p);
}

void DeletedPaths::add(std::string_view path) { keys_.insert(normalised(path)); }

bool DeletedPaths::covers(std::string_view path) const {
    if (keys_.empty()) return false;
    std::string key = normalised(path);
    // The path itself, then each folder above it.
    while (true) {
        if (keys_.count(key)) return true;
        const size_t slash = key.rfind('/');
        if (slash == std::string::npos) return false;
        if (slash == 0) return key.size() > 1 && keys_.count("/");
        key.resize(slash);
    }
}

std::vector<models::cleanup::CleanupMatch> filter_matches(
    const std::vector<models::cleanup::CleanupMatch>& matches, const DeletedPaths& deleted) {
    std::vector<models::cleanup::CleanupMatch> kept;
    kept.reserve(matches.size());
    for (const auto& m : matches) {
        if (!deleted.covers(m.path)) kept.push_back(m);
    }
    return kept;
}

std::vector<models::dedup::DuplicateGroup> filter_groups(
    const std::vector<models::dedup::DuplicateGroup>& groups, const DeletedPaths& deleted) {
    std::vector<models::dedup::DuplicateGroup> kept;
    kept.reserve(groups.size());
    std::vector<size_t> left;
    for (const auto& g : groups) {
        left.clear();
        for (size_t i = 0; i < g.paths.size(); ++i) {
            if (!deleted.covers(g.paths[i])) left.push_back(i);
        }
        // A copy stays while any of its names does.
        models::dedup::DuplicateGroup rest = models::dedup::with_paths(g, left);
        if (models::dedup::copy_count(rest) >= 2) kept.push_back(std::move(rest));
    }
    return kept;
}

models::node::NodeArena prune_tree(const models::node::NodeArena& tree,
                                   const std::vector<std::string>& deleted) {
    models::node::NodeArena copy = tree.clone();
    // A path inside an already removed folder is simply not found any more.
    for (const std::string& p : deleted) copy.remove_path(p);
    return copy;
}

std::string failed_notice_text(size_t count, bool cloud) {
    std::string text = count == 1 ? std::string("1 item couldn't be deleted")
                                  : std::to_string(count) + " items couldn't be deleted";
    if (cloud) text += " — reconnect the account & retry";
    return text;
}

}  // namespace kestrova::reclaim::batch

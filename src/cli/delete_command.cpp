// kestrova-cli delete: the reclaim queue's batch deletion without a window.
//
//   kestrova-cli delete [--yes] PATH...
//
// The paths are queued in order (equal paths once, found by hashing) and removed permanently by the same batch
// worker as the window's "Delete all", under the same rules: no symbolic link followed, no
// other mounted file system entered, never "/" or a mount point. On a terminal the items are
// listed with their sizes and the user confirms first; elsewhere --yes is required, so that a
// script never deletes by accident.
//
// Exit status: 0 when every item was removed, 1 when any failed (or the answer was no), 2 on a
// usage error.
#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cli/usage.h"
#include "core/models/reclaim_queue.h"
#include "core/reclaim/batch.h"
#include "core/scanner/fs.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"

namespace {

namespace batch = kestrova::reclaim::batch;
using kestrova::utils::terminal_text;
using kestrova::utils::format::format_bytes;

constexpr std::string_view kDeleteUsage = kestrova::cli::usage::kDelete;

int delete_usage_error(const std::string& why) {
    std::cerr << "kestrova-cli: " << terminal_text(why) << "\n" << kDeleteUsage;
    return 2;
}

// What the item takes now: a folder's total below it, anything else its own size (a link
// frees nothing of what it points at); none when it cannot be looked at (the batch will say
// why).
std::optional<uint64_t> size_of(const std::string& key) {
    kestrova::platform::EntryStat st{};
    // Of any length, as the removal reaches it.
    if (kestrova::platform::stat_path(key.c_str(), /*follow=*/false, st) != 0) return std::nullopt;
    if (st.type == kestrova::platform::EntryType::Directory) {
        return kestrova::scanner::fs::walk_size(key).size;
    }
    return st.type == kestrova::platform::EntryType::Regular ? st.size : 0;
}

bool confirmed() {
    std::cout << "Delete permanently? This cannot be undone. Files will not go to Trash. [y/N] "
              << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace

namespace kestrova::cli {

int run_delete(const std::vector<std::string_view>& args) {
    bool yes = false;
    std::vector<std::string> paths;
    std::vector<std::string> keys;
    std::unordered_set<std::string> queued;
    bool only_paths = false;
    for (std::string_view a : args) {
        if (!only_paths && a == "--") {
            only_paths = true;
        } else if (!only_paths && is_help(a)) {
            return print_usage(kDeleteUsage);
        } else if (!only_paths && a == "--yes") {
            yes = true;
        } else if (!only_paths && a.size() > 1 && a[0] == '-') {
            return delete_usage_error("unknown option: " + std::string(a));
        } else {
            if (a.empty()) return delete_usage_error("PATH is empty");
            std::string path = absolute_path(std::string(a));
            // The item as the removal reaches it: repeated "/" and "." components dropped, so
            // that "L/" and "L/." name the link L itself and equal items give one key.
            std::string key = utils::normalized_path(path);
            if (queued.insert(key).second) {
                paths.push_back(std::move(path));
                keys.push_back(std::move(key));
            }
        }
    }
    if (paths.empty()) return delete_usage_error("missing PATH");

    std::vector<uint64_t> sizes;
    sizes.reserve(paths.size());
    for (const std::string& k : keys) sizes.push_back(size_of(k).value_or(0));

    if (!yes) {
        if (!::isatty(STDIN_FILENO)) {
            return delete_usage_error("not a terminal: pass --yes to delete without asking");
        }
        for (size_t i = 0; i < paths.size(); ++i) {
            std::cout << "  " << format_bytes(sizes[i]) << "\t" << terminal_text(paths[i]) << "\n";
        }
        const uint64_t total = kestrova::models::reclaim_queue::freed_total(
            keys, sizes, std::vector<bool>(keys.size(), true));
        std::cout << paths.size() << (paths.size() == 1 ? " item" : " items") << " — "
                  << format_bytes(total) << "\n";
        if (!confirmed()) {
            std::cout << "Nothing deleted.\n";
            return 1;
        }
    }

    // The worker runs on its own thread, as in the window; each outcome is printed as it
    // arrives.
    batch::OutcomeChannel outcomes;
    std::thread worker([&] { batch::run_batch(paths, batch::local_step, outcomes); });
    std::vector<bool> gone(paths.size(), false);
    size_t failed = 0;
    size_t item = 0;
    while (std::optional<batch::Outcome> o = outcomes.recv()) {
        if (o->error) {
            ++failed;
            std::cout << "failed   " << terminal_text(o->path) << ": " << terminal_text(*o->error)
                      << "\n";
        } else {
            if (item < gone.size()) gone[item] = true;
            std::cout << "removed  " << terminal_text(o->path) << "\n";
        }
        std::cout.flush();
        ++item;
    }
    worker.join();
    // A file queued with its folder is counted in the folder's size only.
    const uint64_t freed = kestrova::models::reclaim_queue::freed_total(keys, sizes, gone);
    std::cout << format_bytes(freed) << " reclaimed (" << freed << " bytes)";
    if (failed) std::cout << ", " << batch::failed_notice_text(failed, false);
    std::cout << "\n";
    return failed ? 1 : 0;
}

}  // namespace kestrova::cli

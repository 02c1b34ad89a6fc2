// The rules of the reclaim queue: which (path, size) entries it takes, and how they leave it.
// The queue itself is ScannerState::reclaim_queue; these functions keep it free of two entries
// with equal paths (component-wise). User-interface thread only, like the state they change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/dedup.h"
#include "core/models/state.h"

namespace kestrova::models::reclaim_queue {

// Whether an entry with a path equal to path (component-wise) is queued.
bool contains(const state::ScannerState& s, std::string_view path);

// Appends (path, size) unless an equal path is already queued or the shown tree was read from
// a file (snapshot_source). Returns whether it was added.
bool add_one(state::ScannerState& s, std::string path, uint64_t size);

// A path dropped on the queue's drop zone. A drag that does not know its size (0) takes the
// size of the folder that the shown tree's index finds at path, or 0 when there is no tree or
// no such folder; then add_one. Returns whether it was added.
bool add_dropped(state::ScannerState& s, std::string path, uint64_t size);

// "Queue dupes" on a duplicate group: every name of every copy but the first (the newest copy,
// which stays with all its names), in order, each added with the group's size; deleting them
// frees the group's reclaimable bytes. Returns how many were added.
size_t add_copies(state::ScannerState& s, const dedup::DuplicateGroup& group);

// Drops every entry whose path equals path; returns how many went.
size_t remove(state::ScannerState& s, std::string_view path);

// Empties the queue.
void clear(state::ScannerState& s);

// The size an entry is shown (and counted) with: its queued size, or for an entry queued with
// size 0 the size of the folder the shown tree's index finds at its path (0 without one).
uint64_t shown_size(const state::ScannerState& s, const state::ReclaimItem& item);

// The bytes a batch frees: the size of every item that went (gone[i]), each byte once: an
// item inside another item that went too adds nothing, since the outer item's size, taken
// before the batch, already holds it. Saturating. With every item gone, the whole batch's.
uint64_t freed_total(const std::vector<std::string>& paths, const std::vector<uint64_t>& sizes,
                     const std::vector<bool>& gone);

// What deleting every queued entry frees: freed_total of their shown sizes.
uint64_t queued_total(const state::ScannerState& s);

// The summary of the deletion confirmation: the count, " item", "s" unless it is 1, " — ",
// and what deleting every entry frees (freed_total of their shown sizes) as format_bytes
// writes it.
std::string summary_text(const state::ScannerState& s);

// The count line under the queue: the count followed by " queued for reclaim", in the current
// interface language.
std::string count_text(const state::ScannerState& s);

}  // namespace kestrova::models::reclaim_queue

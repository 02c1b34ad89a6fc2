#include "core/runs/ui.h"

#include <memory>
#include <utility>

namespace kestrova::runs::ui {

namespace {

// One link of the loop: runs the step and, while it is pending, schedules the next link.
void poll_link(Ui& ui, std::chrono::milliseconds interval,
               const std::shared_ptr<std::function<Poll()>>& step) {
    if ((*step)() == Poll::Done) return;
    ui.schedule(interval, [&ui, interval, step] { poll_link(ui, interval, step); });
}

}  // namespace

void poll_every(Ui& ui, std::chrono::milliseconds interval, std::function<Poll()> step) {
    auto shared = std::make_shared<std::function<Poll()>>(std::move(step));
    ui.schedule(std::chrono::milliseconds{0},
                [&ui, interval, shared] { poll_link(ui, interval, shared); });
}

}  // namespace kestrova::runs::ui

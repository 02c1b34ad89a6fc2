// The scan targets of the sidebar: one card per mounted volume, one per connected cloud account
// and, while a folder that is no volume is the scan root, a card for that folder.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/ui/pages/volumes_card.h"

class QVBoxLayout;

namespace kestrova::app::ui::volumes {

// The card of one mounted volume while scan_root is the scan root: its name, type and total
// size, usage, and whether it is the active target (mount point equal to scan_root,
// component-wise).
VolCardContent volume_card_content(const utils::disks::DiskEntry& disk,
                                   const std::optional<std::string>& scan_root);

// The card of a connected cloud account while scan_root is the scan root: "Provider — name",
// the hint line (Google Drive: read-only), active when its title is the scan root.
VolCardContent cloud_card_content(const cloud::accounts::CloudAccount& account,
                                  const std::optional<std::string>& scan_root);

// The card of a remote target scanned before (settings' remote_targets): the host, then the
// path, the size and when it was scanned; active while its tree is shown, a close icon that
// forgets it.
VolCardContent remote_card_content(const models::settings::RemoteCard& card, const models::state::ScannerState& s,
                                   std::chrono::system_clock::time_point now);

// The card of a scan root that is neither a volume nor a cloud drive; none when there is no
// scan root, the shown target is a cloud drive or a remote folder, or a volume is mounted at the scan root. Its
// sub-line gives the size of the shown tree while there is one, the full path otherwise.
std::optional<VolCardContent> folder_card_content(const models::state::ScannerState& s);

// The cards of the sidebar, brought up to date from the state by sync(). A press on a volume
// card that is not the shown root calls open with its mount point; a press on an account card
// that is not the shown root starts a cloud scan of it, a right press opens its popover, a
// press on its close icon asks to disconnect it. A press on a remote card scans its target
// again (open_remote), its close icon forgets it.
class VolumesList final : public QWidget {
    Q_OBJECT
  public:
    VolumesList(AppContext& ctx, std::function<void(const std::string&)> open,
                QWidget* parent = nullptr);

    // What a press on a remote card does with its target's text.
    std::function<void(const std::string&)> open_remote;

    // Rebuilds the cards whose content changed since the last call; the others stay as they
    // are (the state redraws every 100 ms during a scan).
    void sync();

    // The volume cards in the order of the state's disks, the account cards in the order of
    // its cloud accounts, and the folder card if shown.
    const std::vector<VolCard*>& volume_cards() const { return cards_; }
    const std::vector<VolCard*>& cloud_cards() const { return cloud_cards_; }
    const std::vector<VolCard*>& remote_cards() const { return remote_cards_; }
    VolCard* folder_card() const { return folder_; }

  private:
    void press(const std::string& target);
    void press_account(const cloud::accounts::CloudAccount& account);
    void sync_cloud_cards(const models::state::ScannerState& s, const Palette& colors, bool restyle);
    void sync_remote_cards(const models::state::ScannerState& s, const Palette& colors, bool restyle);
    void retire(VolCard* card);

    AppContext& ctx_;
    std::function<void(const std::string&)> open_;
    QVBoxLayout* column_ = nullptr;
    std::vector<VolCard*> cards_;
    std::vector<VolCard*> cloud_cards_;
    std::vector<VolCard*> remote_cards_;
    VolCard* folder_ = nullptr;
    std::optional<bool> light_;  // theme the cards were built with
};

}  // namespace kestrova::app::ui::volumes

/*
 * Turns the scanner state into the sidebar's stack of cards. Free functions build a plain content
 * value for each volume, cloud account, remote target and scanned folder, and sync() compares
 * those values with the cards on screen, replacing a card when its content or the theme differs.
 * Replacement goes by position, so the column keeps one order: volumes, accounts, remote targets,
 * then the folder card. Presses go the other way: the handlers carry their own copy of the target
 * or account and check the current state before a scan is started.
 */
#include "app/ui/pages/volumes.h"

#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "core/i18n/catalog.h"
#include "core/remote/target.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::app::ui::volumes {

using models::state::ScannerState;
using utils::disks::DiskEntry;
using utils::disks::DriveKind;
using utils::format::format_bytes;

namespace {

// One text serves both sub-lines of the folder card: its "name" placeholder receives the size or
// the path.
constexpr std::string_view kCustomPathKey = "volumes.custom_path";

// Without a scan root nothing matches, so no volume or account card is active then.
bool is_root(const std::string& path, const std::optional<std::string>& scan_root) {
    return scan_root && utils::paths_equal(path, *scan_root);
}

}  // namespace

// The two usage texts need not add up to the total: with 100 GB in all, 20 GB free and 15 GB
// available, the used figure is worked out from the 20 while the free text says 15.
VolCardContent volume_card_content(const DiskEntry& disk,
                                   const std::optional<std::string>& scan_root) {
    // Used as df says it (reserved blocks are not used); free is what the user can still fill.
    const Usage u = usage_of(disk.total_bytes, disk.free_bytes);
    VolCardContent c;
    c.name = disk.name;
    c.sub = (disk.fs_type.empty() ? std::string("—") : disk.fs_type) + " · " +
            i18n::bidi_value(format_bytes(disk.total_bytes));
    c.used_text = i18n::translate("volumes.used", {{"size", format_bytes(u.used)}});
    c.free_text = i18n::translate("volumes.free", {{"size", format_bytes(disk.available_bytes)}});
    c.active = is_root(disk.mount_point, scan_root);
    c.show_usage = true;
    c.target = disk.mount_point;
    c.kind = disk.kind;
    c.fraction = u.fraction;
    return c;
}

// An account has no mount point, so its title takes that role: it is the card's target and is
// compared with the scan root, which is how the account being shown is recognised.
VolCardContent cloud_card_content(const cloud::accounts::CloudAccount& account,
                                  const std::optional<std::string>& scan_root) {
    using cloud::accounts::CloudProvider;
    const std::string provider(cloud::accounts::provider_display_name(account.provider));
    VolCardContent c;
    c.name = provider + " — " + account.display_name;
    c.sub = i18n::translate(account.provider == CloudProvider::GoogleDrive ? "volumes.readonly_sub"
                                                                          : "volumes.click_hint");
    c.target = cloud::accounts::account_title(account);
    c.active = is_root(c.target, scan_root);
    c.kind = DriveKind::Cloud{provider};
    c.icon = account.provider == CloudProvider::Dropbox ? "icons/dropbox.svg" : "icons/drive-cloud.svg";
    c.account = true;
    return c;
}

// The sub-line contains the time since the scan, so it can change though the stored card did not;
// the card is then rebuilt. The caller passes the current time in, which gives all cards of one
// pass the same reference.
VolCardContent remote_card_content(const models::settings::RemoteCard& card, const ScannerState& s,
                                   std::chrono::system_clock::time_point now) {
    VolCardContent c;
    c.target = card.target;
    const auto target = remote::target::parse(card.target);
    // A stored text that does not parse still gets a card, named by the raw text, so that it can
    // be seen and forgotten.
    c.name = target ? remote::target::host_label(target.value()) : card.target;
    const std::string path = target ? utils::display_path(target.value().path) : std::string();
    const auto scanned = std::chrono::system_clock::time_point(std::chrono::seconds(card.scanned_at));
    c.sub = path + " · " + i18n::bidi_value(format_bytes(card.size)) + " · " + utils::format::format_since(scanned, now);
    // Compares the target texts exactly, unlike the path comparison used for volumes and accounts.
    c.active = s.remote && s.remote->target == card.target;
    c.kind = DriveKind::Network{"SSH", c.name};
    c.icon = "icons/drive-network.svg";
    c.account = true;
    return c;
}

std::optional<VolCardContent> folder_card_content(const ScannerState& s) {
    if (!s.scan_root) return std::nullopt;
    // A remote tree has its own card.
    if (s.remote) return std::nullopt;
    if (s.drive_kind && s.drive_kind->cloud()) return std::nullopt;
    const std::string& root = *s.scan_root;
    const bool is_volume = std::any_of(s.disks.begin(), s.disks.end(), [&](const DiskEntry& d) {
        return utils::paths_equal(d.mount_point, root);
    });
    if (is_volume) return std::nullopt;

    VolCardContent c;
    // A root without a last component, such as "/", is named by its whole path. Names may hold
    // bytes that are not valid UTF-8, hence the lossy conversion for display.
    const auto last = utils::file_name(root);
    c.name = last ? utils::to_utf8_lossy(*last) : utils::display_path(root);
    // The root node may be indexed only in a tree that has nodes; before that the path stands in
    // for the size.
    if (s.arena && !s.arena->empty()) {
        const std::string size = format_bytes(s.arena->nodes[s.arena->root].size);
        c.sub = i18n::translate(kCustomPathKey, {{"name", i18n::bidi_value(size)}});
    } else {
        c.sub = i18n::translate(kCustomPathKey, {{"name", i18n::bidi_path(utils::display_path(root))}});
    }
    c.active = true;
    c.show_usage = false;
    c.target = root;
    c.kind = DriveKind::Local{};
    return c;
}

// The first sync() runs here, before the owner can assign open_remote, so the remote handlers look
// that callback up when pressed.
VolumesList::VolumesList(AppContext& ctx, std::function<void(const std::string&)> open,
                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), open_(std::move(open)) {
    setObjectName(QStringLiteral("volumes-list"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(metrics::volumes::kCardGap);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    sync();
}

void VolumesList::sync() {
    const ScannerState& s = ctx_.state();
    const Palette& colors = theme_palette(s.light);
    // True on the first call too, as no theme is recorded yet. Cards receive their colours at
    // construction, so a theme change replaces every one of them.
    const bool restyle = !light_ || *light_ != s.light;
    light_ = s.light;

    // Volume cards keep their places in the column before the folder card.
    for (size_t i = 0; i < s.disks.size(); ++i) {
        // Cards are matched by index, not by target: when disks A, B become X, A, B, the first two
        // cards are replaced by X and A, and a third is added for B.
        VolCardContent content = volume_card_content(s.disks[i], s.scan_root);
        if (i < cards_.size() && !restyle && cards_[i]->content() == content) continue;
        VolCard* card = new VolCard(std::move(content), colors, this);
        card->setObjectName(QStringLiteral("vol-card/") +
                            QString::fromStdString(card->content().target));
        connect(card, &VolCard::pressed, this,
                [this, target = card->content().target] { press(target); });
        // The new card takes index i and pushes the old one to i + 1; retiring the old one then
        // closes the gap, so the cards behind it keep their places.
        column_->insertWidget(int(i), card);
        card->show();
        if (i < cards_.size()) {
            retire(cards_[i]);
            cards_[i] = card;
        } else {
            cards_.push_back(card);
        }
    }
    while (cards_.size() > s.disks.size()) {
        retire(cards_.back());
        cards_.pop_back();
    }

    // The order of these calls matters: the accounts start at the number of volume cards and the
    // remote targets after both, so each earlier list must already have its final length.
    sync_cloud_cards(s, colors, restyle);
    sync_remote_cards(s, colors, restyle);

    // The folder card is always active and opens nothing: it gets no press handler.
    std::optional<VolCardContent> folder = folder_card_content(s);
    // The pointer is cleared on retirement, which lets the next block build the replacement in the
    // same pass.
    if (folder_ && (!folder || restyle || folder_->content() != *folder)) {
        retire(folder_);
        folder_ = nullptr;
    }
    if (folder && !folder_) {
        folder_ = new VolCard(std::move(*folder), colors, this);
        folder_->setObjectName(QStringLiteral("folder-card"));
        // Appending is enough to stay last, since the other cards are inserted at indices before
        // it.
        column_->addWidget(folder_);
        folder_->show();
    }
}

void VolumesList::sync_cloud_cards(const ScannerState& s, const Palette& colors, bool restyle) {
    // With two volume cards, the first account card goes to column index 2.
    const int first = int(cards_.size());
    for (size_t i = 0; i < s.cloud_accounts.size(); ++i) {
        const cloud::accounts::CloudAccount& account = s.cloud_accounts[i];
        VolCardContent content = cloud_card_content(account, s.scan_root);
        if (i < cloud_cards_.size() && !restyle && cloud_cards_[i]->content() == content) continue;
        VolCard* card = new VolCard(std::move(content), colors, this);
        card->setObjectName(QStringLiteral("cloud-card/") + QString::fromStdString(card->content().target));
        // The card holds its own copy: the list may change before a press is handled.
        connect(card, &VolCard::pressed, this, [this, account] { press_account(account); });
        connect(card, &VolCard::close_pressed, this, [this, account] {
            ctx_.update([&account](ScannerState& st) { runs::connect_run::ask_disconnect(st, account); });
        });
        connect(card, &VolCard::right_pressed, this, [this, card, account](QPoint pos) {
            // The press position is relative to the card, the popover's to the window: a press at
            // (10, 5) on a card whose corner lies at (20, 300) gives (30, 305).
            const QPoint at = card->mapTo(card->window(), pos);
            auto cloud = ctx_.cloud_context();
            ctx_.update([&](ScannerState& st) {
                runs::connect_run::open_account_menu(st, account, float(at.x()), float(at.y()),
                                                     cloud.scan.hooks.endpoints);
            });
        });
        column_->insertWidget(first + int(i), card);
        card->show();
        if (i < cloud_cards_.size()) {
            retire(cloud_cards_[i]);
            cloud_cards_[i] = card;
        } else {
            cloud_cards_.push_back(card);
        }
    }
    while (cloud_cards_.size() > s.cloud_accounts.size()) {
        retire(cloud_cards_.back());
        cloud_cards_.pop_back();
    }
}

void VolumesList::sync_remote_cards(const ScannerState& s, const Palette& colors, bool restyle) {
    const int first = int(cards_.size() + cloud_cards_.size());
    const auto& list = s.settings.remote_targets;
    const auto now = std::chrono::system_clock::now();
    for (size_t i = 0; i < list.size(); ++i) {
        VolCardContent content = remote_card_content(list[i], s, now);
        if (i < remote_cards_.size() && !restyle && remote_cards_[i]->content() == content) continue;
        VolCard* card = new VolCard(std::move(content), colors, this);
        card->setObjectName(QStringLiteral("remote-card/") + QString::fromStdString(card->content().target));
        card->setToolTip(QString::fromStdString(i18n::translate("remote.card_remove")));
        // Reads the state at the time of the press: nothing starts while a scan runs or when this
        // target's tree is already shown.
        connect(card, &VolCard::pressed, this, [this, target = list[i].target] {
            const ScannerState& now_state = ctx_.state();
            if (now_state.scanning || (now_state.remote && now_state.remote->target == target)) return;
            if (open_remote) open_remote(target);
        });
        // The target is captured by value because forgetting it changes the very list it came
        // from.
        connect(card, &VolCard::close_pressed, this, [this, target = list[i].target] {
            ctx_.update([&](ScannerState& st) {
                models::settings::forget_remote_target(st.settings, target, ctx_.settings_dir());
            });
        });
        column_->insertWidget(first + int(i), card);
        card->show();
        if (i < remote_cards_.size()) {
            retire(remote_cards_[i]);
            remote_cards_[i] = card;
        } else {
            remote_cards_.push_back(card);
        }
    }
    while (remote_cards_.size() > list.size()) {
        retire(remote_cards_.back());
        remote_cards_.pop_back();
    }
}

void VolumesList::press_account(const cloud::accounts::CloudAccount& account) {
    // A cloud drive is always listed afresh, but never while it is the one shown.
    if (is_root(cloud::accounts::account_title(account), ctx_.state().scan_root)) return;
    runs::cloud_scan_run::spawn_cloud_scan(account, ctx_.cloud_context().scan);
}

void VolumesList::press(const std::string& target) {
    // The state may have moved on since the cards were drawn: decide on the root of now.
    if (is_root(target, ctx_.state().scan_root)) return;
    if (open_) open_(target);
}

// Callers must overwrite, clear or pop their own pointer afterwards, as the card is deleted once
// control is back in the event loop.
void VolumesList::retire(VolCard* card) {
    // The card may be the sender of the press that led here: delete it later, and take it out
    // of sight and of name lookups now.
    column_->removeWidget(card);
    // Leaving the layout does not hide a widget: still a child of the list, it would stay painted
    // at its old place.
    card->hide();
    // The replacement often carries the same name, and a lookup could otherwise find the old card.
    card->setObjectName(QString());
    // Cuts the handlers, so a retired card can no longer start a scan or change the state.
    card->disconnect(this);
    card->deleteLater();
}

}  // namespace kestrova::app::ui::volumes

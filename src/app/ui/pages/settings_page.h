// The settings page: appearance (theme, colour mode, ring depth, language, size basis), which
// developer caches are reported, the duplicate finder's filters, and the folder-access status.
//
// The page keeps no state of its own: every control changes the live settings through the
// context, which saves them at once (the file always equals the live record) and redraws; the
// page then reads the state again in sync(). The one page value, which cache "Details" panel
// is open, lives in ScannerState::cache_details_open and is not saved. The duplicate finder
// and the cache finder read the live settings when they start, so a change here counts from
// their next run on.
//
// Object names tests find: "settings-page", "settings-back", "settings-light-mode" (a switch),
// "settings-color-kind" / "settings-color-size", "settings-ring-down" / "settings-ring-value" /
// "settings-ring-up", "settings-language-<code>", "settings-size-apparent" /
// "settings-size-on-disk", "settings-cache-compilation" / "settings-cache-package" (switches)
// with "settings-details-compilation" / "settings-details-package", "settings-details-panel"
// with "settings-details-close", one "settings-ignored-folder" row per entry (its remove
// control "settings-ignored-folder-remove"), "settings-add-folder", "settings-ext-<ext>",
// "settings-min-size-<bytes>", "settings-skip-hidden" (a switch), "settings-reset",
// "settings-fda-status" and "settings-open-fda". Choices and chips are checkable buttons
// whose checked state is the marked one.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scanner/known.h"

class QAbstractButton;
class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace kestrova::app {
class AppContext;
}

namespace kestrova::app::ui {

class AppView;

namespace settings_page {

struct Language {
    std::string_view code;   // one of the catalog's locales
    std::string_view label;  // in its own language, the same whatever the interface language
};
inline constexpr std::array<Language, 8> LANGUAGES = {{
    {"en", "English"},
    {"es", "Español"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"nl", "Nederlands"},
    {"ru", "Русский"},
    {"zh-Hans", "中文"},
    {"ar", "العربية"},
}};

struct SizeOption {
    std::string_view label;  // sizes read alike in every language; "Off" is translated on the page
    uint64_t bytes;
};
// The duplicate finder's minimum file size.
inline constexpr std::array<SizeOption, 5> MIN_SIZE_OPTIONS = {{
    {"Off", 0},
    {"256 KB", 262144},
    {"1 MB", 1048576},
    {"10 MB", 10485760},
    {"100 MB", 104857600},
}};

// The file types offered as chips. Other entries of dedup_ignored_exts have no control and
// stay in the list whatever chip is clicked.
inline constexpr std::array<std::string_view, 7> TYPE_CHIPS = {"dylib", "so",  "o",  "a",
                                                               "tmp",   "log", "bak"};

// The code of the marked language choice: chosen when set (none when it is not one of
// LANGUAGES), otherwise the catalog's current locale when that is one of them.
std::optional<std::string_view> marked_language(const std::optional<std::string>& chosen,
                                                std::string_view current_locale);

// The name a cache ecosystem is shown with ("RS" -> "Rust"); an unknown tag is shown as is.
std::string_view ecosystem_display_name(std::string_view tag);

// The tags of list_ecosystems() of one kind, in list order: what one cache switch covers.
std::vector<std::string> ecosystem_group(scanner::known::CacheKind kind);

}  // namespace settings_page

class SettingsPage final : public QWidget {
    Q_OBJECT
  public:
    SettingsPage(AppContext& ctx, AppView& view, QWidget* parent = nullptr);

    // Brings every control up to date with the state: texts in the current language, marked
    // choices, switch positions, the folder rows, the open details panel, the theme and the
    // direction (right to left for Arabic).
    void sync();

    // How "Open Settings →" opens the desktop's permission settings; replaceable by tests.
    std::function<void()> open_permission_settings;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    void build_appearance(QBoxLayout* column);
    void build_caches(QBoxLayout* column);
    void build_duplicates(QBoxLayout* column);
    void build_privacy(QBoxLayout* column);
    void build_history(QBoxLayout* column);
    void apply_theme(bool light);
    void sync_folders();
    void sync_details();
    void align_texts();
    void set_text(const char* name, std::string_view key);

    AppContext& ctx_;
    AppView& view_;
    QPushButton* back_ = nullptr;
    QLabel* title_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QBoxLayout* folder_rows_ = nullptr;
    QFrame* details_ = nullptr;
    QLabel* ring_value_ = nullptr;
    std::vector<QAbstractButton*> switches_;
    std::vector<std::string> cache_groups_[2];  // package, compilation

    std::optional<bool> themed_light_;
    // What the rebuilt parts were last built from.
    std::optional<std::vector<std::string>> shown_folders_;
    std::string folders_locale_;  // the language the rows' names were made in
    std::optional<std::pair<std::optional<scanner::known::CacheKind>, std::string>> shown_details_;
};

}  // namespace kestrova::app::ui

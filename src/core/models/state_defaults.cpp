// Kept apart from the state record so that programs that build their own state (the command-
// line tool) do not link the cloud-account store and the libraries behind it.
#include "core/cloud/accounts.h"
#include "core/models/settings.h"
#include "core/models/state.h"
#include "core/utils/disks.h"

namespace kestrova::models::state {

ScannerState make_default_state() {
    return ScannerState(settings::load_settings(), utils::disks::list_disks(),
                        cloud::accounts::load_accounts(), probe_full_disk_access());
}

}  // namespace kestrova::models::state

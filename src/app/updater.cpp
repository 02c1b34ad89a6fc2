#include "app/updater.h"

extern "C" {
void kestrova_updater_start(void) {}
void kestrova_updater_check_now(void) {}
}

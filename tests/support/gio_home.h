// The home folder of a test process whose code goes through GIO (the Trash). GIO reads HOME
// and XDG_DATA_HOME once per process, so every suite of a test program shares this one: its
// Trash is <home>/data/Trash. Made and put in the environment on first use, removed at exit.
#pragma once

#include <cstdlib>
#include <string>

#include "support/temp_tree.h"

namespace kestrova::testing {

inline const TempDir& gio_home() {
    struct Home {
        TempDir dir;
        Home() {
            setenv("HOME", dir.path().c_str(), 1);
            setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
        }
    };
    static const Home home;
    return home.dir;
}

}  // namespace kestrova::testing

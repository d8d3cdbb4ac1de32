// The per-user settings directory, where the registry stand-in keeps HKEY_CURRENT_USER:
// $CORVIA_CONFIG_DIR when set (tests point it at a temporary directory), else
// $XDG_CONFIG_HOME/corvia, else $HOME/.config/corvia (the home directory of the user's
// account when HOME is unset). Read on every call, so a test may change it between cases.
// The "Windows directory" of the INI files is platform::windowsDirectory (FileSystem.h).
#pragma once

#include <string>

namespace platform {

// The directory, without a trailing '/'. Not created here.
std::string userConfigDirectory();

// The value of the environment variable `name` taken as a path, without trailing '/'
// ("/" stays "/"); empty when the variable is unset or empty.
std::string environmentPath(const char* name);

}  // namespace platform

#pragma once

#include "account/Stores.h"

namespace quorvik {

// The real stores: the user's INI file (IniPreferenceStore, Quorvik/Quorvik.ini
// in the configuration folder) and the credential store through QtKeychain.
Stores defaultStores();

} // namespace quorvik

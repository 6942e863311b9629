#pragma once

#include "account/Stores.h"

namespace quorvik {

// The real stores: the user's INI file (IniPreferenceStore) and the
// operating system's credential store (KeychainCredentialStore).
Stores defaultStores();

} // namespace quorvik

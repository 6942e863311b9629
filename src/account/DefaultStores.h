#pragma once

#include "account/Stores.h"

namespace quorvik {

// The real stores: the user's INI file (IniPreferenceStore) and the
// operating system's credential store (KeychainCredentialStore).
Stores defaultStores();
// The headless mode's: the same, except where the service manager handed
// over a password (CredentialFileStore): that one then, and no keyring at all.
Stores headlessStores();

} // namespace quorvik

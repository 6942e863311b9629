#pragma once

#include "account/Stores.h"

namespace quorvik {

// The real stores: QSettings (INI, "Quorvik"/"Quorvik") and QtKeychain.
Stores defaultStores();

} // namespace quorvik

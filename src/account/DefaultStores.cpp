#include "account/DefaultStores.h"
#include "account/IniPreferenceStore.h"
#include "account/KeychainCredentialStore.h"

namespace quorvik {

Stores defaultStores()
{
    return Stores{std::make_shared<IniPreferenceStore>(), std::make_shared<KeychainCredentialStore>()};
}

} // namespace quorvik

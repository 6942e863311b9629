/*
 * Pairs the INI preference store with a password store: headless, the credential file if one
 * exists at the time of the call; otherwise the keychain.
 */
#include "account/DefaultStores.h"
#include "account/CredentialFileStore.h"
#include "account/IniPreferenceStore.h"
#include "account/KeychainCredentialStore.h"

namespace quorvik {

Stores defaultStores()
{
    return Stores{std::make_shared<IniPreferenceStore>(), std::make_shared<KeychainCredentialStore>()};
}

Stores headlessStores()
{
    const QString handedOver = CredentialFileStore::ofThisProcess();
    if (handedOver.isEmpty())
        return defaultStores();
    return Stores{std::make_shared<IniPreferenceStore>(), std::make_shared<CredentialFileStore>(handedOver)};
}

} // namespace quorvik

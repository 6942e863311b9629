#include "account/AccountSettings.h"
#include "account/SettingsTable.h"

#include "base/Console.h"
#include "base/Error.h"

namespace quorvik {

namespace {

void reportFailedSave(const Error &error)
{
    console::writeLine(QStringLiteral("保存配置失败: ") + error.description());
}

// Runs detached; the stores stay alive through the copies of their handles.
// The password write is started first: credential-store writes run in the
// order they start, so of two saves in a row the second one lands last.
QCoro::Task<> persistAccount(Stores stores, Account account,
                             std::shared_ptr<const std::vector<std::function<void()>>> written)
{
    QCoro::Task<> passwordWrite = stores.credentials->writePassword(account.password);
    try {
        writeSetting(*stores.preferences, Setting::Username, account.username);
        co_await stores.preferences->persist();
    } catch (const Error &error) {
        reportFailedSave(error);
    }
    try {
        co_await std::move(passwordWrite);
    } catch (const Error &error) {
        reportFailedSave(error);
    }
    for (const std::function<void()> &call : *written)
        call();
}

QCoro::Task<> persistPreferences(Stores stores)
{
    try {
        co_await stores.preferences->persist();
    } catch (const Error &error) {
        reportFailedSave(error);
    }
}

} // namespace

AccountSettings::AccountSettings(Stores stores, Account account, NetworkSettings network)
    : m_stores(std::move(stores))
    , m_account(std::move(account))
    , m_network(std::move(network))
{
    // The store is loaded by now.
    if (m_stores.preferences)
        m_knownNetworks = quorvik::readKnownNetworks(*m_stores.preferences);
}

void AccountSettings::writeKnownNetworks(const QList<KnownNetwork> &networks)
{
    if (networks == m_knownNetworks)
        return;
    m_knownNetworks = networks;
    if (!m_stores.preferences)
        return;
    quorvik::writeKnownNetworks(*m_stores.preferences, networks);
    persistPreferences(m_stores);
}

void AccountSettings::writeAccount(const QString &username, const QString &password)
{
    m_account = Account{username, password};
    persistAccount(m_stores, m_account, m_written);
}

void AccountSettings::whenAccountWritten(std::function<void()> written)
{
    m_written->push_back(std::move(written));
}

void AccountSettings::writeNetwork(const NetworkSettings &network)
{
    writeNetworkSettings(*m_stores.preferences, m_network, network);
    m_network = network;
    // What was written empty reads as none, as it will at the next start.
    for (std::optional<QString> *value : {&m_network.gateway, &m_network.probeHost, &m_network.interfaceName})
        if (*value && (*value)->isEmpty())
            value->reset();
    persistPreferences(m_stores);
}

} // namespace quorvik

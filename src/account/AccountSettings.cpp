#include "account/AccountSettings.h"
#include "account/CredentialFailure.h"
#include "account/SettingsTable.h"

#include "base/Console.h"
#include "base/Error.h"

#include <QDateTime>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace quorvik {

struct AccountSettings::Persisting
{
    Stores stores;
    // The account to save next, when a save is under way.
    std::optional<Account> pending;
    bool running = false;
    std::optional<AccountProblem> problem;
    std::vector<AccountSettings::Written> written;
};

namespace {

// The account saves under way in the process, for finishAccountSaves.
int savesUnderWay = 0;
QPointer<QEventLoop> finishing;

void reportFailedSave(const std::exception &error)
{
    const auto *own = dynamic_cast<const Error *>(&error);
    console::writeLine(QStringLiteral("保存配置失败: ")
                       + (own ? own->description() : QString::fromUtf8(error.what())));
}

QString unwritable(const PreferenceStore &preferences)
{
    return QStringLiteral("配置文件无法写入: ") + preferences.location();
}

// Nothing reached the credential store: it refused before taking the value.
bool leftUntouched(const std::exception &error)
{
    const std::optional<CredentialFailure> failure = credentialFailureOf(error);
    return failure && *failure != CredentialFailure::NoAnswer && *failure != CredentialFailure::Other;
}

// One save, in three steps, each waited for: the mark, the password, then the
// username with the mark's removal. Gives the failure's words, or nothing.
QCoro::Task<std::optional<QString>> persistOnce(Stores stores, Account account)
{
    PreferenceStore &preferences = *stores.preferences;
    writeSetting(preferences, Setting::UnfinishedSave, QDateTime::currentDateTime().toString(Qt::ISODate));
    try {
        co_await preferences.persist();
    } catch (const std::exception &error) {
        reportFailedSave(error);
        // Not left for a later write of the file to make.
        writeSetting(preferences, Setting::UnfinishedSave, std::nullopt);
        co_return unwritable(preferences);
    }

    std::optional<QString> passwordFailure;
    bool untouched = false;
    try {
        co_await stores.credentials->writePassword(account.password);
    } catch (const std::exception &error) {
        reportFailedSave(error);
        const auto *own = dynamic_cast<const Error *>(&error);
        passwordFailure = own ? own->description() : QString::fromUtf8(error.what());
        untouched = leftUntouched(error);
    }
    if (passwordFailure) {
        if (untouched) {
            // As before the save; a failure here leaves the mark, read as an
            // interrupted save.
            writeSetting(preferences, Setting::UnfinishedSave, std::nullopt);
            try {
                co_await preferences.persist();
            } catch (const std::exception &error) {
                reportFailedSave(error);
            }
        }
        co_return passwordFailure;
    }

    writeSetting(preferences, Setting::Username, account.username);
    writeSetting(preferences, Setting::UnfinishedSave, std::nullopt);
    try {
        co_await preferences.persist();
    } catch (const std::exception &error) {
        reportFailedSave(error);
        co_return unwritable(preferences);
    }
    co_return std::nullopt;
}

// Runs detached, one per settings object at a time, and saves what is
// pending until nothing is; the stores stay alive through the shared state.
QCoro::Task<> persistAccounts(std::shared_ptr<AccountSettings::Persisting> shared)
{
    ++savesUnderWay;
    while (shared->pending) {
        const Account account = *std::exchange(shared->pending, std::nullopt);
        std::optional<QString> failure;
        try {
            failure = co_await persistOnce(shared->stores, account);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (failure)
            shared->problem =
                AccountProblem{AccountProblem::Kind::SaveFailed, QStringLiteral("账号未保存: ") + *failure};
        else
            shared->problem.reset();
        const std::vector<AccountSettings::Written> written = shared->written;
        for (const AccountSettings::Written &call : written)
            call(shared->problem);
    }
    shared->running = false;
    if (--savesUnderWay == 0 && finishing)
        finishing->quit();
}

QCoro::Task<> persistPreferences(Stores stores)
{
    try {
        co_await stores.preferences->persist();
    } catch (const std::exception &error) {
        reportFailedSave(error);
    }
}

} // namespace

AccountSettings::AccountSettings(Stores stores, Account account, NetworkSettings network)
    : AccountSettings(std::move(stores), LoadedAccount{std::move(account), std::nullopt, {}},
                      std::move(network))
{
}

AccountSettings::AccountSettings(Stores stores, LoadedAccount loaded, NetworkSettings network)
    : m_persisting(std::make_shared<Persisting>())
    , m_account(std::move(loaded.account))
    , m_notices(std::move(loaded.notices))
    , m_network(std::move(network))
{
    m_persisting->stores = std::move(stores);
    m_persisting->problem = std::move(loaded.problem);
    // The store is loaded by now.
    if (m_persisting->stores.preferences)
        m_knownNetworks = quorvik::readKnownNetworks(*m_persisting->stores.preferences);
}

const Stores &AccountSettings::stores() const
{
    return m_persisting->stores;
}

const std::optional<AccountProblem> &AccountSettings::problem() const
{
    return m_persisting->problem;
}

void AccountSettings::replaceAccount(LoadedAccount loaded)
{
    m_account = std::move(loaded.account);
    if (!m_persisting->running)
        m_persisting->problem = std::move(loaded.problem);
}

void AccountSettings::writeKnownNetworks(const QList<KnownNetwork> &networks)
{
    if (networks == m_knownNetworks)
        return;
    m_knownNetworks = networks;
    if (!stores().preferences)
        return;
    quorvik::writeKnownNetworks(*stores().preferences, networks);
    persistPreferences(stores());
}

void AccountSettings::writeAccount(const QString &username, const QString &password)
{
    m_account = Account{username, password};
    m_persisting->pending = m_account;
    if (m_persisting->running)
        return;
    m_persisting->running = true;
    persistAccounts(m_persisting);
}

void AccountSettings::whenAccountWritten(Written written)
{
    m_persisting->written.push_back(std::move(written));
}

void AccountSettings::writeNetwork(const NetworkSettings &network)
{
    writeNetworkSettings(*stores().preferences, m_network, network);
    m_network = network;
    // What was written empty reads as none, as it will at the next start.
    for (std::optional<QString> *value : {&m_network.gateway, &m_network.probeHost, &m_network.interfaceName})
        if (*value && (*value)->isEmpty())
            value->reset();
    persistPreferences(stores());
}

void finishAccountSaves(std::chrono::milliseconds limit)
{
    if (savesUnderWay == 0)
        return;
    QEventLoop loop;
    finishing = &loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace quorvik

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "account/SettingsTable.h"

#include "base/Error.h"

#include <QObject>

#include <QCoroSignal>

#include <exception>

namespace quorvik {

namespace {

// Steps of the first open: the username from the preferences, the password
// from the credential store, and a plain "password" entry moved over. An
// entry whose text is ambiguous reads as missing and is neither moved nor
// removed: it may be the only right copy.
QCoro::Task<Account> loadAccount(Stores stores)
{
    PreferenceStore &preferences = *stores.preferences;
    preferences.load();
    Account account;
    account.username = readSetting(preferences, Setting::Username).value_or(QString());
    const std::optional<QString> plainPassword = readSetting(preferences, Setting::PlainPassword);
    std::optional<QString> protectedPassword = co_await stores.credentials->readPassword();
    account.password = protectedPassword.value_or(QString());

    if (!plainPassword)
        co_return account;
    if (!protectedPassword) {
        // Until the credential store holds it, the plain entry is the only
        // copy: on failure it stays, serves this run and moves next time.
        account.password = *plainPassword;
        try {
            co_await stores.credentials->writePassword(*plainPassword);
        } catch (const Error &) {
            co_return account;
        }
    }
    writeSetting(preferences, Setting::PlainPassword, std::nullopt);
    try {
        co_await preferences.persist();
    } catch (const Error &) {
        // The credential store has the password; the removal is retried at
        // the next open, which finds both entries.
    }
    co_return account;
}

Error closedError()
{
    return Error(QStringLiteral("账号设置已关闭"));
}

// One load shared by every open() that comes while it runs. Its waiters keep
// it alive: the signal they wait for needs its sender.
class Load : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;

Q_SIGNALS:
    // Queued to every waiter, so that they resume from the event loop and not
    // from inside the load.
    void finished();
};

// Not deleted at once: the last holder may be a waiter resumed by the
// load's own signal.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

// Owned by the provider alone; loads and handles only watch it.
struct AccountSettingsProvider::State
{
    StoreFactory factory;
    std::unique_ptr<AccountSettings> settings;
    std::shared_ptr<Load> pending;

    static QCoro::Task<> runLoad(std::weak_ptr<State> owner, std::shared_ptr<Load> self, StoreFactory factory)
    {
        try {
            Stores stores = factory();
            Account account = co_await loadAccount(stores);
            // Read from the preferences as loaded; the load's own removal
            // touches no network setting.
            NetworkSettings network = readNetworkSettings(*stores.preferences);
            const std::shared_ptr<State> state = owner.lock();
            if (!state)
                throw closedError();
            state->settings =
                std::make_unique<AccountSettings>(std::move(stores), std::move(account), std::move(network));
        } catch (...) {
            self->error = std::current_exception();
        }
        if (const std::shared_ptr<State> state = owner.lock(); state && state->pending == self)
            state->pending.reset();
        self->done = true;
        Q_EMIT self->finished();
    }

    static QCoro::Task<AccountSettings *> open(std::weak_ptr<State> owner)
    {
        std::shared_ptr<Load> load;
        {
            const std::shared_ptr<State> state = owner.lock();
            if (!state)
                throw closedError();
            if (state->settings)
                co_return state->settings.get();
            load = state->pending;
            if (!load) {
                load = std::shared_ptr<Load>(new Load, LaterDeleter());
                state->pending = load;
                runLoad(owner, load, state->factory);
            }
        }
        // Only the load is held while waiting: the provider may go meanwhile.
        if (!load->done)
            co_await qCoro(load.get(), &Load::finished);
        if (load->error)
            std::rethrow_exception(load->error);
        const std::shared_ptr<State> state = owner.lock();
        if (!state || !state->settings)
            throw closedError();
        co_return state->settings.get();
    }

    static QCoro::Task<void> reloadAccount(std::weak_ptr<State> owner)
    {
        Stores stores;
        {
            const std::shared_ptr<State> state = owner.lock();
            if (!state || !state->settings)
                throw closedError();
            stores = state->settings->stores();
        }
        Account account = co_await loadAccount(stores);
        const std::shared_ptr<State> state = owner.lock();
        if (!state || !state->settings)
            throw closedError();
        state->settings->replaceAccount(std::move(account));
    }
};

AccountSettingsProvider::AccountSettingsProvider(StoreFactory factory) : m_state(std::make_shared<State>())
{
    m_state->factory = std::move(factory);
}

AccountSettingsProvider::~AccountSettingsProvider() = default;

QCoro::Task<AccountSettings *> AccountSettingsProvider::open()
{
    return State::open(m_state);
}

QCoro::Task<void> AccountSettingsProvider::reloadAccount()
{
    return State::reloadAccount(m_state);
}

AccountSettingsProvider::Handle::Handle(const AccountSettingsProvider &provider) : m_state(provider.m_state)
{
}

QCoro::Task<AccountSettings *> AccountSettingsProvider::Handle::open() const
{
    return State::open(m_state);
}

QCoro::Task<void> AccountSettingsProvider::Handle::reloadAccount() const
{
    return State::reloadAccount(m_state);
}

AccountSettingsProvider &AccountSettingsProvider::process()
{
    static AccountSettingsProvider provider(&defaultStores);
    return provider;
}

} // namespace quorvik

#include "AccountSettingsProvider.moc"

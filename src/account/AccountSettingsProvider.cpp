#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"

#include "base/Console.h"
#include "base/Error.h"

#include <QTimer>

#include <coroutine>
#include <exception>
#include <vector>

namespace quorvik {

namespace {

const QString usernameKey = QStringLiteral("username");
const QString plainPasswordKey = QStringLiteral("password");

// Steps of the first open: the username from the preferences, the password
// from the credential store, and a plain "password" entry moved over. An
// entry whose text is ambiguous reads as missing and is neither moved nor
// removed: it may be the only right copy.
QCoro::Task<Account> loadAccount(Stores stores)
{
    PreferenceStore &preferences = *stores.preferences;
    preferences.load();
    for (const QString &key : {usernameKey, plainPasswordKey})
        if (const std::optional<QString> ambiguity = preferences.ambiguity(key))
            console::writeLine(QStringLiteral("配置项未读取: ") + *ambiguity);
    Account account;
    account.username = preferences.value(usernameKey).value_or(QString());
    std::optional<QString> protectedPassword = co_await stores.credentials->readPassword();
    account.password = protectedPassword.value_or(QString());

    const std::optional<QString> plainPassword = preferences.value(plainPasswordKey);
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
    preferences.remove(plainPasswordKey);
    try {
        co_await preferences.persist();
    } catch (const Error &) {
        // The credential store has the password; the removal is retried at
        // the next open, which finds both entries.
    }
    co_return account;
}

} // namespace

// One load shared by every open() that comes while it runs. It outlives the
// provider if need be, so nothing touches a provider that has gone.
struct AccountSettingsProvider::Load
{
    explicit Load(AccountSettingsProvider *owner)
        : owner(owner)
    {
    }

    // Holds a plain pointer: GCC 12 destroys a braced temporary in a co_await
    // expression twice, which would release a shared_ptr once too often.
    struct Finished
    {
        Load *load;
        bool await_ready() const noexcept { return load->finished; }
        void await_suspend(std::coroutine_handle<> waiter) { load->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<> run(std::shared_ptr<Load> self, StoreFactory factory)
    {
        try {
            Stores stores = factory();
            Account account = co_await loadAccount(stores);
            auto settings = std::make_unique<AccountSettings>(std::move(stores), std::move(account));
            if (!self->owner)
                throw Error(QStringLiteral("the account settings were closed while loading"));
            self->settings = settings.get();
            self->owner->m_settings = std::move(settings);
        } catch (...) {
            self->error = std::current_exception();
        }
        if (self->owner && self->owner->m_pending == self)
            self->owner->m_pending.reset();
        self->finish();
    }

    // Waiters resume from the event loop, not from inside this load.
    void finish()
    {
        finished = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    AccountSettingsProvider *owner;
    bool finished = false;
    AccountSettings *settings = nullptr;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

AccountSettingsProvider::AccountSettingsProvider(StoreFactory factory)
    : m_factory(std::move(factory))
{
}

AccountSettingsProvider::~AccountSettingsProvider()
{
    if (m_pending)
        m_pending->owner = nullptr;
}

QCoro::Task<AccountSettings *> AccountSettingsProvider::open()
{
    if (m_settings)
        co_return m_settings.get();
    std::shared_ptr<Load> load = m_pending;
    if (!load) {
        load = std::make_shared<Load>(this);
        m_pending = load;
        Load::run(load, m_factory);
    }
    // From here on only the load is used: the provider may be gone.
    co_await Load::Finished{load.get()};
    if (load->error)
        std::rethrow_exception(load->error);
    co_return load->settings;
}

AccountSettingsProvider &AccountSettingsProvider::process()
{
    static AccountSettingsProvider provider(&defaultStores);
    return provider;
}

} // namespace quorvik

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "account/SettingsTable.h"

#include "base/Console.h"
#include "base/Error.h"

#include <QObject>

#include <QCoroSignal>

#include <exception>

namespace quorvik {

namespace {

const QString interruptedSaveText = QStringLiteral("上次保存账号未完成: 重新保存账号之前不会登录");

// Moves an earlier version's plain "password" entry into the credential
// store and removes it from the file, never before the store holds it whole.
// Gives the password for this run when it is the plain one: where the store
// held none, and also when the move failed (the entry stays and is moved at
// the next open). What failed is said on the console and in the notices.
QCoro::Task<std::optional<QString>> movePlainPassword(Stores stores, QString plainPassword, bool storeHasOne,
                                                      QStringList &notices)
{
    PreferenceStore &preferences = *stores.preferences;
    auto say = [&notices](const QString &line) {
        console::writeLine(line);
        notices << line;
    };
    std::optional<QString> password;
    if (!storeHasOne) {
        password = plainPassword;
        std::optional<QString> failure;
        try {
            co_await stores.credentials->writePassword(plainPassword);
        } catch (const Error &error) {
            failure = error.description();
        }
        if (failure) {
            say(QStringLiteral(
                    "配置文件 %1 中的明文密码 (password) 未能移入密钥环: %2; 它留在文件中, 下次启动时再试")
                    .arg(preferences.location(), *failure));
            co_return password;
        }
    }
    writeSetting(preferences, Setting::PlainPassword, std::nullopt);
    bool removed = true;
    try {
        co_await preferences.persist();
    } catch (const Error &) {
        removed = false;
    }
    if (!removed) {
        // The credential store has the password: the removal stays pending
        // for the next write of the file in this run, and the next open,
        // which finds both entries, makes it again.
        say(QStringLiteral(
                "密码已在密钥环中, 但配置文件 %1 无法写入: 其中的明文密码 (password) 还在, 下次启动时再删除")
                .arg(preferences.location()));
    }
    co_return password;
}

// Steps of the first open: the username from the preferences, the password
// from the credential store, and a plain "password" entry moved over. An
// entry whose text is ambiguous reads as missing and is neither moved nor
// removed: it may be the only right copy. A save's mark left in the file
// makes the account read as none (AccountSettings).
QCoro::Task<LoadedAccount> loadAccount(Stores stores)
{
    PreferenceStore &preferences = *stores.preferences;
    preferences.load();
    LoadedAccount loaded;
    const QString username = readSetting(preferences, Setting::Username).value_or(QString());
    const QString &markKey = settingKey(Setting::UnfinishedSave);
    const bool interrupted = preferences.value(markKey) || preferences.ambiguity(markKey);
    const std::optional<QString> plainPassword = readSetting(preferences, Setting::PlainPassword);
    const std::optional<QString> protectedPassword = co_await stores.credentials->readPassword();
    QString password = protectedPassword.value_or(QString());

    if (plainPassword) {
        const std::optional<QString> plain =
            co_await movePlainPassword(stores, *plainPassword, protectedPassword.has_value(), loaded.notices);
        if (plain)
            password = *plain;
    }
    if (interrupted) {
        loaded.problem = AccountProblem{AccountProblem::Kind::InterruptedSave, interruptedSaveText};
        console::writeLine(interruptedSaveText + QStringLiteral(" (") + preferences.location()
                           + QStringLiteral(" 中留有 ") + markKey + u')');
        co_return loaded;
    }
    loaded.account = Account{username, password};
    if (!username.isEmpty() && !protectedPassword && !plainPassword)
        loaded.problem = AccountProblem{AccountProblem::Kind::PasswordMissing,
                                        QStringLiteral("密钥环中没有保存的密码: 请在 配置 中重新保存账号")};
    co_return loaded;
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
            LoadedAccount account = co_await loadAccount(stores);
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
        LoadedAccount account = co_await loadAccount(stores);
        // The copy keeps what it has: what the stores hold may not belong together.
        if (account.problem && account.problem->kind == AccountProblem::Kind::InterruptedSave)
            throw Error(account.problem->text);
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

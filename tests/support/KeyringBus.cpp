#include "KeyringBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QTest>

namespace quorvik::test {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString itemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
const QString defaultAlias = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The typed list matters even when it is empty: it still travels as an array of object paths
// ("ao"), which the replies below need.
QList<QDBusObjectPath> paths(const QStringList &texts)
{
    QList<QDBusObjectPath> result;
    for (const QString &text : texts)
        result << QDBusObjectPath(text);
    return result;
}

// The fixed tree of service, collection and item, the collection being reachable by its alias too.
// An unknown path gives an empty map: GetAll then returns no properties, and Get an error.
QVariantMap propertiesOf(const QString &path)
{
    if (path == servicePath)
        return {{QStringLiteral("Collections"), QVariant::fromValue(paths({collectionPath}))}};
    if (path == collectionPath || path == defaultAlias)
        return {{QStringLiteral("Items"), QVariant::fromValue(paths({itemPath}))},
                {QStringLiteral("Label"), QStringLiteral("Login")},
                {QStringLiteral("Locked"), true}};
    if (path == itemPath)
        return {{QStringLiteral("Label"), QStringLiteral("Quorvik")}, {QStringLiteral("Locked"), true}};
    return {};
}

} // namespace

QString SecretServiceStandIn::introspect(const QString &) const
{
    return QString();
}

bool SecretServiceStandIn::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (m_behaviour == Behaviour::Silent)
        return true; // taken, and never answered
    if (m_behaviour == Behaviour::Refusing) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                 QStringLiteral("access refused")));
        return true;
    }

    const QString member = message.member();
    const QString path = message.path();
    QDBusMessage reply;
    if (message.interface() == propertiesInterface && member == u"GetAll") {
        reply = message.createReply(QVariant(propertiesOf(path)));
    } else if (message.interface() == propertiesInterface && member == u"Get") {
        // Get's arguments are the interface and the property's name; the interface is not checked.
        // A missing second argument becomes an empty name, which no map holds, and so ends in the
        // error.
        const QVariant value = propertiesOf(path).value(message.arguments().value(1).toString());
        reply = value.isValid()
            ? message.createReply(QVariant::fromValue(QDBusVariant(value)))
            : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                       QStringLiteral("no such property"));
    } else if (member == u"OpenSession") {
        // Only the plain transfer: enough for a test, and the client falls back to it.
        reply = message.arguments().value(0).toString() == u"plain"
            ? message.createReply(QList<QVariant>{
                QVariant::fromValue(QDBusVariant(QString())),
                QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")))})
            : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                       QStringLiteral("only plain"));
    } else if (member == u"SearchItems") {
        // SearchItems returns the unlocked items, then the locked ones: the item is in the second
        // list, so a client has to unlock it before reading it.
        reply = message.createReply(
            QList<QVariant>{QVariant::fromValue(paths({})), QVariant::fromValue(paths({itemPath}))});
    } else if (member == u"ReadAlias") {
        reply = message.createReply(QVariant::fromValue(QDBusObjectPath(collectionPath)));
    } else if (member == u"Unlock") {
        // Nothing is unlocked at once: the first list is empty and the client is sent to a prompt.
        // The counter grows with each Unlock, so the paths run p1, p2 and so on and none is used
        // twice.
        const QString prompt = QStringLiteral("/org/freedesktop/secrets/prompt/p%1").arg(++m_promptsShown);
        m_openPrompts << prompt;
        reply = message.createReply(
            QList<QVariant>{QVariant::fromValue(paths({})), QVariant::fromValue(QDBusObjectPath(prompt))});
    } else if (message.interface() == promptInterface && member == u"Prompt") {
        // The reply goes out before a Completed signal can, so the client sees its call return
        // first. Unless prompts are being dismissed, the prompt then stays open until Dismiss or
        // dismissPrompts().
        connection.send(message.createReply());
        if (m_dismissing)
            completePrompt(path);
        return true;
    } else if (message.interface() == promptInterface && member == u"Dismiss") {
        connection.send(message.createReply());
        completePrompt(path);
        return true;
    } else if (member == u"CreateItem") {
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"),
                                         QStringLiteral("the collection is locked"));
    } else {
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("not offered here"));
    }
    connection.send(reply);
    return true;
}

// Ends the open prompts and, through the flag, each later one as soon as the client shows it.
void SecretServiceStandIn::dismissPrompts()
{
    m_dismissing = true;
    // A copy, because completePrompt() removes entries from m_openPrompts during the loop.
    const QList<QString> open = m_openPrompts;
    for (const QString &prompt : open)
        completePrompt(prompt);
}

void SecretServiceStandIn::completePrompt(const QString &path)
{
    // Removing the path doubles as the check: a prompt completes once, and an unknown or finished
    // one sends no signal.
    if (!m_openPrompts.removeOne(path))
        return;
    QDBusMessage completed = QDBusMessage::createSignal(path, promptInterface, QStringLiteral("Completed"));
    // Completed carries "dismissed" and a result: true, with an empty list of unlocked objects.
    completed << true << QVariant::fromValue(QDBusVariant(QVariant::fromValue(paths({}))));
    QDBusConnection(connectionName).send(completed);
}

KeyringBus::KeyringBus() : m_clientName(QStringLiteral("keyring-bus-%1").arg(quintptr(this)))
{
    if (!address().isEmpty())
        QDBusConnection::connectToBus(address(), m_clientName);
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

KeyringBus::~KeyringBus()
{
    killKeyring();
    if (m_standIn)
        QDBusConnection::disconnectFromBus(m_standIn->connectionName);
    QDBusConnection::disconnectFromBus(m_clientName);
}

// Blocks for at most 2 s, during which this thread's event loop does not run. An error reply or a
// timeout gives false and leaves *firstReply as it was.
bool KeyringBus::call(const QString &path, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments, QVariant *firstReply)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection(m_clientName).call(message, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    if (firstReply)
        *firstReply = reply.arguments().value(0);
    return true;
}

bool KeyringBus::startKeyring()
{
    if (address().isEmpty() || !m_keyringHome.isValid())
        return false;
    // Home, data and runtime folders of its own keep the daemon away from the keyrings of the user
    // who runs the tests.
    const QDir home(m_keyringHome.path());
    for (const char *folder : {"home", "data", "run"})
        home.mkpath(QString::fromLatin1(folder));
    // Mode 0700, which the XDG base directory specification demands of a runtime directory.
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setStandardOutputFile(QProcess::nullDevice());
    m_keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(5000))
        return false;
    m_keyring.write("throwaway-test-password");
    // With --unlock the daemon reads the password from standard input up to its end, so the
    // channel has to be closed; QProcess does that once the text is written.
    m_keyring.closeWriteChannel();
    // Owned, and its default collection unlocked (at most 10 s).
    return QTest::qWaitFor(
        [this] {
            QVariant locked;
            // The order counts: the property is asked for once the name is owned, and locked is
            // read only after a successful call. Get's value arrives as a QDBusVariant, which has
            // to be unwrapped before toBool().
            return QDBusConnection(m_clientName).interface()->isServiceRegistered(serviceName).value()
                && call(defaultAlias, propertiesInterface, QStringLiteral("Get"),
                        {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")},
                        &locked)
                && !locked.value<QDBusVariant>().variant().toBool();
        },
        10000);
}

// A reply to Lock is not taken as proof: the collection's Locked property is read back, and true
// means that it was seen locked.
bool KeyringBus::lockKeyring()
{
    if (!call(servicePath, serviceInterface, QStringLiteral("Lock"),
              {QVariant::fromValue(paths({defaultAlias}))}))
        return false;
    QVariant locked;
    return call(defaultAlias, propertiesInterface, QStringLiteral("Get"),
                {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")}, &locked)
        && locked.value<QDBusVariant>().variant().toBool();
}

// Does nothing when no daemon runs, so the destructor can call it whichever way the bus was used.
void KeyringBus::killKeyring()
{
    if (m_keyring.state() == QProcess::NotRunning)
        return;
    m_keyring.kill();
    m_keyring.waitForFinished(5000);
    // Gone from the bus too, before anything asks for it.
    [[maybe_unused]] const bool gone = QTest::qWaitFor(
        [this] {
            return !QDBusConnection(m_clientName).interface()->isServiceRegistered(serviceName).value();
        },
        5000);
}

bool KeyringBus::startStandIn(SecretServiceStandIn::Behaviour behaviour)
{
    if (address().isEmpty() || m_standIn)
        return false;
    m_standIn = std::make_unique<SecretServiceStandIn>(behaviour);
    // Set before the object is registered, since completePrompt() finds the connection to send on
    // by this name.
    m_standIn->connectionName = QStringLiteral("secret-service-stand-in-%1").arg(quintptr(this));
    QDBusConnection bus = QDBusConnection::connectToBus(address(), m_standIn->connectionName);
    // The object is registered before the name is claimed, so a client that reacts to the name's
    // appearance finds something to call.
    return bus.isConnected()
        && bus.registerVirtualObject(servicePath, m_standIn.get(), QDBusConnection::SubPath)
        && bus.registerService(serviceName);
}

// Changes its own copy of base and returns it. HOME and the rest stay as given, unlike in the
// daemon's environment.
QProcessEnvironment KeyringBus::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
    base.remove(QStringLiteral("DISPLAY"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

} // namespace quorvik::test

#pragma once

#include "PrivateBus.h"

#include <QDBusVirtualObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quorvik::test {

// Owns org.freedesktop.secrets and answers as a Secret Service that is out
// of order would.
class SecretServiceStandIn : public QDBusVirtualObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        Silent,        // takes every call and never answers
        Refusing,      // answers every call with an access denial
        PendingPrompt, // one item, in a locked collection, whose unlock prompt waits for its user
    };

    explicit SecretServiceStandIn(Behaviour behaviour) : m_behaviour(behaviour) { }

    // The user dismisses the prompts shown so far, and every later one at once.
    void dismissPrompts();
    int promptsShown() const { return m_promptsShown; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    QString connectionName;

private:
    void completePrompt(const QString &path);

    Behaviour m_behaviour;
    bool m_dismissing = false;
    int m_promptsShown = 0;
    QList<QString> m_openPrompts;
};

// A session bus of the test's own on which nothing starts by itself, and on
// it, as the test asks: the real gnome-keyring (unlocked with a throwaway
// password, in folders of its own; then locked or killed), or a stand-in that
// never answers, refuses, or holds an unlock prompt open. With neither there
// is no Secret Service. A child process joins it through environment().
class KeyringBus
{
public:
    KeyringBus();
    ~KeyringBus();
    KeyringBus(const KeyringBus &) = delete;
    KeyringBus &operator=(const KeyringBus &) = delete;

    // Empty when the bus did not start.
    QString address() const { return m_bus.address(); }

    // Starts gnome-keyring-daemon on the bus and waits until it owns its
    // name with its default collection unlocked.
    bool startKeyring();
    // Locks the default collection, as the desktop does after a while or on
    // the screen lock; nothing here can unlock it again (no prompter).
    bool lockKeyring();
    // SIGKILL: the name goes with it, and nothing brings it back.
    void killKeyring();

    bool startStandIn(SecretServiceStandIn::Behaviour behaviour);
    SecretServiceStandIn *standIn() const { return m_standIn.get(); }

    // The base environment on this bus, with no display, so that nothing
    // falls back to another bus.
    QProcessEnvironment environment(QProcessEnvironment base) const;

private:
    bool call(const QString &path, const QString &interface, const QString &method,
              const QList<QVariant> &arguments, QVariant *firstReply = nullptr);

    PrivateBus m_bus{PrivateBus::Activation::None};
    QString m_clientName;
    QTemporaryDir m_keyringHome;
    QProcess m_keyring;
    std::unique_ptr<SecretServiceStandIn> m_standIn;
};

} // namespace quorvik::test

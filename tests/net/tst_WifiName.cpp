// The Wi-Fi name of an interface as NetworkManager tells it, over a system
// bus of the test's own with a stand-in NetworkManager on it.
#include "Await.h"
#include "FakeSystemServices.h"

#include "net/WifiName.h"

#include <QDBusConnection>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

class WifiNameTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeSystemServices> m_services;

    // The name asked for with the usual limit; a call that never ends fails.
    std::optional<QByteArray> nameOf(const QString &interfaceName)
    {
        const TaskOutcome<std::optional<QByteArray>> outcome =
            finish(net::networkManagerWifiNames(300ms)(interfaceName), 5000);
        if (!outcome.done || outcome.error) {
            QTest::qFail("the name was not given within the limit", __FILE__, __LINE__);
            return QByteArray("<no answer>");
        }
        return *outcome.value;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_services = std::make_unique<FakeSystemServices>();
        QVERIFY(m_services->isReady());
        // Before anything in this process has joined a system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_services->address().toUtf8());
        QVERIFY(QDBusConnection::systemBus().isConnected());
        m_services->addWifiDevice(u"wlan0"_qs, "Campus-WLAN");
        m_services->addWifiDevice(u"wlan1"_qs, QByteArray("a|b/%\n\xff\0z", 10));
        m_services->addWifiDevice(u"wlan2"_qs, {});
        m_services->addWiredDevice(u"eth0"_qs);
    }
    void cleanupTestCase() { m_services.reset(); }
    void cleanup()
    {
        m_services->setNetworkManagerSilent(false);
        QVERIFY(m_services->setNetworkManagerPresent(true));
    }

    void names_data()
    {
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<std::optional<QByteArray>>("name");
        QTest::newRow("Wi-Fi") << u"wlan0"_qs << std::optional(QByteArray("Campus-WLAN"));
        QTest::newRow("any bytes") << u"wlan1"_qs << std::optional(QByteArray("a|b/%\n\xff\0z", 10));
        QTest::newRow("no access point") << u"wlan2"_qs << std::optional<QByteArray>();
        QTest::newRow("wired") << u"eth0"_qs << std::optional<QByteArray>();
        QTest::newRow("no such device") << u"tun0"_qs << std::optional<QByteArray>();
    }
    void names()
    {
        QFETCH(QString, interfaceName);
        QFETCH(std::optional<QByteArray>, name);
        QCOMPARE(nameOf(interfaceName), name);
    }

    // Without NetworkManager, or with one that never answers, there is no
    // name, and the question ends: it does not wait for ever.
    void nobodyAnswers_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("no NetworkManager") << false;
        QTest::newRow("silent NetworkManager") << true;
    }
    void nobodyAnswers()
    {
        QFETCH(bool, present);
        if (present)
            m_services->setNetworkManagerSilent(true);
        else
            QVERIFY(m_services->setNetworkManagerPresent(false));
        QCOMPARE(nameOf(u"wlan0"_qs), std::optional<QByteArray>());
        // As soon as it answers again, the name is there.
        m_services->setNetworkManagerSilent(false);
        QVERIFY(m_services->setNetworkManagerPresent(true));
        QCOMPARE(nameOf(u"wlan0"_qs), std::optional(QByteArray("Campus-WLAN")));
    }
};

QTEST_GUILESS_MAIN(WifiNameTest)
#include "tst_WifiName.moc"

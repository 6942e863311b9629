// The reasons of a machine whose network is gone: run in a network namespace
// of the test's own, which holds nothing but its loopback interface, down.
// No packet can leave it.
#include "Await.h"

#include "portal/CheckReason.h"
#include "portal/ConsoleReporter.h"
#include "portal/Portal.h"

#include <QCoreApplication>
#include <QTest>

#include <sched.h>

using namespace quorvik;
using namespace quorvik::test;

namespace {
bool isolated = false;
}

class OfflineReasonsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loginGivesTheReason_data()
    {
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no route") << QString() << u"网关: 网络不可达"_qs;
        // The interface is ours: no side failed.
        QTest::newRow("bound interface down") << u"lo"_qs << u"网络接口未启用"_qs;
    }
    void loginGivesTheReason()
    {
        QFETCH(QString, interfaceName);
        QFETCH(QString, reason);
        if (!isolated)
            QSKIP("no network namespace of our own can be made here");
        Endpoints endpoints{u"127.0.0.1:9"_qs, u"127.0.0.1:9"_qs, QUrl(), {}, interfaceName};
        auto notes = std::make_shared<portal::CheckNotes>();
        const std::optional<bool> ok =
            await(portal::login(endpoints, u"student"_qs, u"pw"_qs, ConsoleReporter::instance(), notes));
        QCOMPARE(ok, std::optional(false));
        QCOMPARE(notes->reason(), reason);
    }
};

int main(int argc, char **argv)
{
    // Before any thread starts: a user namespace needs a process of one thread.
    isolated = unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    QCoreApplication app(argc, argv);
    OfflineReasonsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OfflineReasons.moc"

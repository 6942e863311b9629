// What the network settings take as an address: host[:port] with the host a
// name, a dotted IPv4 address as written or a bracketed IPv6 literal. The
// cases are shared with the configure step's check of the build constants.
#include "base/NetworkNames.h"

#include <QFile>
#include <QTest>

using namespace quorvik;

class NetworkNamesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostAndPort_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QFile file(QStringLiteral(QUORVIK_HOST_AND_PORT_CASES));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        int lineNumber = 0;
        int cases = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            ++lineNumber;
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            const qsizetype open = line.indexOf(u'"');
            const qsizetype close = line.lastIndexOf(u'"');
            const QString verdict = line.left(open).trimmed();
            QVERIFY2(open > 0 && close > open
                         && (verdict == u"valid" || verdict == u"invalid" || verdict == u"program"),
                     qPrintable(QStringLiteral("line %1: %2").arg(lineNumber).arg(line)));
            const QString value = line.sliced(open + 1, close - open - 1);
            // "program": the configure step refuses it, the program takes it.
            QTest::addRow("line %d: %s", lineNumber, qPrintable(value)) << value << (verdict != u"invalid");
            ++cases;
        }
        QVERIFY(cases > 0);
    }
    void hostAndPort()
    {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QCOMPARE(isValidHostAndPort(value), valid);
    }
};

QTEST_GUILESS_MAIN(NetworkNamesTest)
#include "tst_NetworkNames.moc"

// Runs a dummy service on the stdio host as a child process (StdioHostFixture)
// and talks to it over real pipes and signals.
#include "ChildProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {
// Compared byte for byte, so it fixes more than the content: the keys keep this order instead of
// being sorted, Chinese text goes out as raw UTF-8, and quotes, backslashes and control characters
// are escaped. 9007199254740993 is 2^53 + 1; a number passed through a double would come out
// ending in 992.
const QByteArray readyLine =
    QByteArray("{\"method\":\"ready\",\"args\":{\"zeta\":\"quote\\\" backslash\\\\ newline\\n tab\\t 中文\","
               "\"alpha\":9007199254740993,\"mid\":true,\"nothing\":null}}\n");
// A marker for the tests: lines are answered in order, so once the pong to this ping is out,
// whatever an earlier line caused stands before it.
const QByteArray syncLine = "{\"method\":\"ping\",\"args\":{\"sync\":true}}\n";
const QByteArray syncPong = "{\"method\":\"pong\",\"args\":{\"args\":{\"sync\":true}}}\n";

// The count is the number of entries in args: {"a":1,"b":[2]} gives 2, while null args, missing
// args and a signal give 0.
QByteArray stopReceived(int argCount)
{
    return "{\"method\":\"stopReceived\",\"args\":{\"argCount\":" + QByteArray::number(argCount) + "}}\n";
}

// The description goes in unescaped, so it must not contain quotes, backslashes or control
// characters.
QByteArray listenError(const char *description)
{
    return QByteArray("{\"method\":\"listenError\",\"args\":{\"description\":\"") + description + "\"}}\n";
}

// The dummy service as a child process.
class Fixture : public quorvik::test::ChildProcess
{
public:
    // prepare has to run before start(), because redirections and child modifiers take effect only
    // when the process is launched.
    explicit Fixture(const QStringList &arguments = {}, const std::function<void(QProcess &)> &prepare = {})
    {
        // The default is an empty function, and calling that would throw.
        if (prepare)
            prepare(process);
        start(QStringLiteral(STDIO_HOST_FIXTURE), arguments);
    }
};
} // namespace

// Every data row starts a child of its own, so no output or exit code carries over. All tests but
// postsFailWhenNobodyCanRead first wait for output that begins with the ready line; that one has
// no readable output and watches the error stream instead.
class TestStdioServiceHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endOfInputIsNoStopButASignalIs_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void endOfInputIsNoStopButASignalIs()
    {
        QFETCH(int, signalNumber);
        Fixture fixture;
        QVERIFY2(fixture.waitForOutputEnding(readyLine), fixture.output.constData());
        QCOMPARE(fixture.output, readyLine);

        // The child now reads end of input. That it does not exit can only be seen by waiting,
        // hence the fixed 300 ms.
        fixture.process.closeWriteChannel();
        QVERIFY(fixture.stillRunningAfter(300));

        // Exit code 0 together with the stopReceived line shows that the signal went through the
        // stop handler; its default action would have killed the child without either.
        fixture.send(signalNumber);
        QCOMPARE(fixture.waitForExit(), 0);
        QCOMPARE(fixture.output, readyLine + stopReceived(0));
        // The log text is looked for in the error stream. The exact comparison above already shows
        // that none of it got into the message stream.
        QVERIFY(fixture.errors.contains("fixture started"));
    }

    // An empty reply means that the line is passed over in silence. stops says whether the line
    // ends the service without a signal.
    void incomingLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("stops");
        QTest::newRow("invalid JSON")
            << QByteArray("{\"method\":") << listenError("消息行不是有效的 JSON") << false;
        // An empty line is not skipped: it is reported like any other text that is not JSON.
        QTest::newRow("empty line") << QByteArray() << listenError("消息行不是有效的 JSON") << false;
        QTest::newRow("array") << QByteArray("[\"stopService\"]") << listenError("消息行不是 JSON 对象")
                               << false;
        QTest::newRow("missing method")
            << QByteArray("{\"args\":{}}") << listenError("消息行没有方法名") << false;
        QTest::newRow("method a number")
            << QByteArray("{\"method\":5,\"args\":{}}") << listenError("消息行没有方法名") << false;
        QTest::newRow("method null") << QByteArray("{\"method\":null}") << listenError("消息行没有方法名")
                                     << false;
        // The type of args matters only for stopService. For a method that the dummy does not
        // handle, even a string or an array brings no error.
        QTest::newRow("other method, args a string")
            << QByteArray("{\"method\":\"other\",\"args\":\"x\"}") << QByteArray() << false;
        QTest::newRow("other method, args an array")
            << QByteArray("{\"method\":\"other\",\"args\":[1]}") << QByteArray() << false;
        QTest::newRow("other method, no args")
            << QByteArray("{\"method\":\"other\"}") << QByteArray() << false;
        QTest::newRow("stopService, args an object")
            << QByteArray("{\"method\":\"stopService\",\"args\":{\"a\":1,\"b\":[2]}}") << stopReceived(2)
            << true;
        // Null and missing args both count as an empty map, unlike the string and the number
        // further down, which are refused and leave the service running.
        QTest::newRow("stopService, args null")
            << QByteArray("{\"args\":null,\"method\":\"stopService\"}") << stopReceived(0) << true;
        QTest::newRow("stopService, args missing")
            << QByteArray("{\"method\":\"stopService\"}") << stopReceived(0) << true;
        // The test appends the newline, so this line ends in CRLF. The carriage return is plain
        // white space to JSON.
        QTest::newRow("stopService, CRLF and blanks")
            << QByteArray(" { \"method\" : \"stopService\" } \r") << stopReceived(0) << true;
        QTest::newRow("stopService, args a string")
            << QByteArray("{\"method\":\"stopService\",\"args\":\"x\"}")
            << listenError("stopService 的参数不是键值表") << false;
        QTest::newRow("stopService, args a number") << QByteArray("{\"method\":\"stopService\",\"args\":0}")
                                                    << listenError("stopService 的参数不是键值表") << false;
        QTest::newRow("ping hands its args on")
            << QByteArray("{\"method\":\"ping\",\"args\":{\"k\":\"v\"}}")
            << QByteArray("{\"method\":\"pong\",\"args\":{\"args\":{\"k\":\"v\"}}}\n") << false;
    }
    void incomingLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, reply);
        QFETCH(bool, stops);
        Fixture fixture;
        QVERIFY(fixture.waitForOutputEnding(readyLine));

        // Both lines go out in one write. The pong gives the test something to wait for even when
        // the line itself has no reply, and it still comes after stopService because the dummy's
        // handler stops only a little later.
        fixture.write(line + '\n' + syncLine);
        QVERIFY2(fixture.waitForOutputEnding(syncPong), fixture.output.constData());
        QCOMPARE(fixture.output, readyLine + reply + syncPong);

        if (stops) {
            QCOMPARE(fixture.waitForExit(), 0);
        } else {
            QVERIFY(fixture.stillRunningAfter(300));
            // Sends SIGTERM, which adds the stopReceived(0) expected at the end. In the stopping
            // rows that line is already part of reply and must not come twice.
            fixture.process.terminate();
            QCOMPARE(fixture.waitForExit(), 0);
        }
        QCOMPARE(fixture.output, readyLine + reply + syncPong + (stops ? QByteArray() : stopReceived(0)));
    }

    void linesMayArriveInPiecesAndTheLastNeedsNoNewline()
    {
        Fixture fixture;
        QVERIFY(fixture.waitForOutputEnding(readyLine));
        fixture.write("{\"method\":\"pi");
        // Gives the child time to read the first piece by itself; without the pause both writes
        // could arrive as one.
        QTest::qWait(100);
        // This write ends the first ping, holds a whole second one and begins a stopService line,
        // so one read can carry parts of three messages. The second ping has no args and is
        // answered with an empty map.
        fixture.write("ng\",\"args\":{\"n\":1}}\n{\"method\":\"ping\"}\n{\"method\":\"stop");
        QVERIFY(fixture.waitForOutputEnding("{\"method\":\"pong\",\"args\":{\"args\":{}}}\n"));
        fixture.write("Service\"}");
        QVERIFY(fixture.stillRunningAfter(300)); // an unfinished line waits for the rest
        // End of input completes the pending line: only now is stopService handled, and the child
        // exits.
        fixture.process.closeWriteChannel();
        QCOMPARE(fixture.waitForExit(), 0);
        QCOMPARE(fixture.output,
                 readyLine
                     + "{\"method\":\"pong\",\"args\":{\"args\":{\"n\":1}}}\n"
                       "{\"method\":\"pong\",\"args\":{\"args\":{}}}\n"
                     + stopReceived(0));
    }

    void overlongLineIsReportedAndSkipped()
    {
        Fixture fixture;
        QVERIFY(fixture.waitForOutputEnding(readyLine));
        // Apart from its 102400 bytes of filling this is a valid stopService line, so handling it
        // would show as stopReceived(1). Exactly one error is expected, however many reads the
        // line takes, and the sync line shows that reading resumes after its newline.
        fixture.write("{\"method\":\"stopService\",\"args\":{\"x\":\"" + QByteArray(100 * 1024, 'a')
                      + "\"}}\n" + syncLine);
        QVERIFY(fixture.waitForOutputEnding(syncPong));
        QCOMPARE(fixture.output, readyLine + listenError("消息行过长") + syncPong);
    }

    // fileContent reaches the child only in the "file" rows. In the others the end of input, or
    // the lack of any input, must not stop the service.
    void standardInputOfAnyKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("fileContent");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("stopsByItself");
        QTest::newRow("/dev/null") << QStringLiteral("null") << QByteArray() << QByteArray() << false;
        QTest::newRow("closed") << QStringLiteral("closed") << QByteArray() << QByteArray() << false;
        QTest::newRow("file without stop") << QStringLiteral("file") << syncLine << syncPong << false;
        QTest::newRow("file with stop")
            << QStringLiteral("file") << QByteArray(syncLine + "{\"method\":\"stopService\",\"args\":{}}\n")
            << QByteArray(syncPong + stopReceived(0)) << true;
    }
    void standardInputOfAnyKind()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, fileContent);
        QFETCH(QByteArray, reply);
        QFETCH(bool, stopsByItself);
        // Declared before the fixture so that it is destroyed after it: the file is removed with
        // this object. Closing it writes the content out before the child reads it.
        QTemporaryFile input;
        QVERIFY(input.open());
        input.write(fileContent);
        input.close();

        // The modifier runs in the child after Qt has set up its streams and before the program is
        // loaded, so it closes the descriptor that the service would have inherited.
        Fixture fixture({}, [&](QProcess &process) {
            if (kind == QLatin1String("null"))
                process.setStandardInputFile(QProcess::nullDevice());
            else if (kind == QLatin1String("file"))
                process.setStandardInputFile(input.fileName());
            else
                process.setChildProcessModifier([] { ::close(STDIN_FILENO); });
        });
        QVERIFY(fixture.waitForOutputEnding(readyLine + reply));
        if (kind == QLatin1String("closed")) {
            // Descriptor 0 was taken by /dev/null before anything else could get it.
            const QString stdinTarget =
                QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/0").arg(fixture.process.processId()));
            QCOMPARE(stdinTarget, QStringLiteral("/dev/null"));
        }
        if (stopsByItself) {
            QCOMPARE(fixture.waitForExit(), 0);
        } else {
            QVERIFY(fixture.stillRunningAfter(300));
            fixture.process.terminate();
            QCOMPARE(fixture.waitForExit(), 0);
            // With this, one comparison at the end covers both kinds of row.
            reply += stopReceived(0);
        }
        QCOMPARE(fixture.output, readyLine + reply);
    }

    // A failure ends the process with 1 and posts nothing, not even a stopReceived line.
    void aFailedServiceExitsWithOne()
    {
        Fixture fixture;
        QVERIFY(fixture.waitForOutputEnding(readyLine));
        fixture.write("{\"method\":\"fail\"}\n");
        QCOMPARE(fixture.waitForExit(), 1);
        QCOMPARE(fixture.output, readyLine);
    }

    void theFirstStopDecidesTheExitCode()
    {
        Fixture fixture;
        QVERIFY(fixture.waitForOutputEnding(readyLine));
        // The stop handler stops 100 ms later; the failure comes first.
        fixture.write("{\"method\":\"stopService\"}\n{\"method\":\"fail\"}\n");
        // The pending stop would have ended in 0, so a 1 means that it did not replace the earlier
        // result.
        QCOMPARE(fixture.waitForExit(), 1);
    }

    // A signalNumber of 0 means that the row stops the service with its line.
    void aServiceThatDoesNotListenStillStops_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("stopService line") << QByteArray("{\"method\":\"stopService\"}\n") << 0;
        QTest::newRow("SIGTERM") << QByteArray() << int(SIGTERM);
    }
    void aServiceThatDoesNotListenStillStops()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, signalNumber);
        Fixture fixture({QStringLiteral("--no-subscribe")});
        QVERIFY(fixture.waitForOutputEnding(readyLine));
        // With no subscriber the ping gets no pong and the bad args no listenError, so the output
        // stays at the ready line. Args that are not a map must not stop the service here either.
        fixture.write("{\"method\":\"ping\"}\n{\"method\":\"stopService\",\"args\":7}\n");
        QVERIFY(fixture.stillRunningAfter(300));
        if (signalNumber)
            fixture.send(signalNumber);
        else
            fixture.write(line);
        QCOMPARE(fixture.waitForExit(), 0);
        QCOMPARE(fixture.output, readyLine);
    }

    // Writing to a pipe without a reader fails with EPIPE and raises SIGPIPE, which kills a
    // process by default; writing to a closed descriptor fails with EBADF. Both must end in the
    // same reported failure.
    void postsFailWhenNobodyCanRead_data()
    {
        QTest::addColumn<bool>("readerGone");
        QTest::newRow("pipe with its reading end closed") << true;
        QTest::newRow("standard output closed") << false;
    }
    void postsFailWhenNobodyCanRead()
    {
        QFETCH(bool, readerGone);
        Fixture fixture({}, [readerGone](QProcess &process) {
            // dup2 puts the writing end in place of standard output. The other two descriptors are
            // closed, so no reader is left. readerGone is captured by value because the process
            // keeps this function after the outer one has returned.
            process.setChildProcessModifier([readerGone] {
                int fds[2];
                if (!readerGone) {
                    ::close(STDOUT_FILENO);
                } else if (::pipe(fds) == 0) {
                    ::close(fds[0]);
                    ::dup2(fds[1], STDOUT_FILENO);
                    ::close(fds[1]);
                }
            });
        });
        // The ready message is the first post to fail. The pong to the sync line is the second,
        // and stopReceived after SIGTERM the third.
        const QByteArray failure = "post failed: 无法把消息写到标准输出\n";
        QTRY_VERIFY2(fixture.errors.contains(failure), fixture.errors.constData());

        fixture.write(syncLine);
        QTRY_VERIFY2(fixture.errors.count(failure) == 2, fixture.errors.constData());
        QVERIFY(fixture.stillRunningAfter(100)); // not killed by SIGPIPE
        fixture.process.terminate();
        QCOMPARE(fixture.waitForExit(), 0);
        QCOMPARE(fixture.errors.count(failure), 3);
    }
};

QTEST_GUILESS_MAIN(TestStdioServiceHost)
#include "tst_StdioServiceHost.moc"

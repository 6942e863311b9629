// LineWriter on real pipes, sockets, terminals and files of this process,
// with readers that are slow, stuck or gone.
#include "base/LineWriter.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using namespace quorvik;
using namespace std::chrono_literals;
using Outcome = LineWriter::Outcome;

namespace {

// Linux rounds a pipe's capacity up to whole pages, so openPipe succeeds only where a page is no
// larger than this.
constexpr int pipeSize = 4096;

// A stream to write (`writeFd`) and its other end (`readFd`), closed at the end.
struct Stream
{
    Stream() = default;
    // A copy would close the same two descriptors a second time.
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream()
    {
        closeReader();
        if (writeFd != -1)
            ::close(writeFd);
    }
    void closeReader()
    {
        if (readFd != -1)
            ::close(readFd);
        // Lets closeReader run again from the destructor without closing a number that may by then
        // belong to another file.
        readFd = -1;
    }

    // Reads what is there, a little at a time, until `size` bytes came in
    // all (or 5 s passed without them).
    QByteArray readSlowly(qsizetype size)
    {
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        // A poll that times out only goes round again to look at the clock. End of file or a read
        // error ends the loop early, and a chunk may bring more than `size` asks for, so surplus
        // bytes show up in the caller's comparison.
        while (bytes.size() < size && clock.elapsed() < 5000) {
            pollfd readable = {readFd, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0)
                continue;
            char chunk[256];
            const ssize_t count = ::read(readFd, chunk, sizeof chunk);
            if (count <= 0)
                break;
            bytes.append(chunk, count);
            QThread::msleep(1);
        }
        return bytes;
    }
    // What is there right now, without waiting.
    QByteArray readAvailable()
    {
        QByteArray bytes;
        for (;;) {
            pollfd readable = {readFd, POLLIN, 0};
            char chunk[4096];
            // The zero timeout keeps the blocking read below from being reached when nothing is
            // there.
            if (::poll(&readable, 1, 0) <= 0)
                return bytes;
            const ssize_t count = ::read(readFd, chunk, sizeof chunk);
            if (count <= 0)
                return bytes;
            bytes.append(chunk, count);
        }
    }

    int writeFd = -1;
    int readFd = -1;
};

bool openPipe(Stream &stream)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Stored before the capacity is set, so that Stream closes both ends even if that step fails.
    stream.readFd = fds[0];
    stream.writeFd = fds[1];
    return ::fcntl(stream.writeFd, F_SETPIPE_SZ, pipeSize) == pipeSize;
}

QByteArray numberedLine(int number, qsizetype length)
{
    QByteArray line = "line " + QByteArray::number(number) + ' ';
    line += QByteArray(length - line.size() - 1, 'x');
    return line + '\n';
}

} // namespace

// The test's own thread is the only reader, so each test decides when a stream gets stuck and when
// it drains. Streams are declared before the writers that use them, so a writer is destroyed while
// its descriptor is still open.
class TestLineWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As the service host does: a reader that left shows up as a failure.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Pipe and socket are cut down to small buffers, so some lines have to wait in the queue. A
    // terminal or a file may take everything at once, so there queueing is allowed but not
    // demanded.
    void aSlowReaderGetsEveryLineInOrder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("mustQueue");
        QTest::newRow("pipe") << QStringLiteral("pipe") << true;
        QTest::newRow("socket") << QStringLiteral("socket") << true;
        QTest::newRow("terminal") << QStringLiteral("terminal") << false;
        QTest::newRow("file") << QStringLiteral("file") << false;
    }
    void aSlowReaderGetsEveryLineInOrder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, mustQueue);
        Stream stream;
        QTemporaryFile file;
        if (kind == u"pipe") {
            QVERIFY(openPipe(stream));
        } else if (kind == u"socket") {
            int fds[2];
            QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            stream.readFd = fds[0];
            stream.writeFd = fds[1];
            // The kernel doubles this value and charges its own bookkeeping for each packet
            // against it, so many short lines still overrun it.
            const int size = pipeSize;
            ::setsockopt(stream.writeFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        } else if (kind == u"terminal") {
            // The first descriptor is the master side, which reads what is written to the slave
            // side.
            QCOMPARE(::openpty(&stream.readFd, &stream.writeFd, nullptr, nullptr, nullptr), 0);
            termios raw = {};
            QCOMPARE(::tcgetattr(stream.writeFd, &raw), 0);
            ::cfmakeraw(&raw); // no "\r" added before each "\n"
            QCOMPARE(::tcsetattr(stream.writeFd, TCSANOW, &raw), 0);
        } else {
            QVERIFY(file.open());
            // Opened twice so that each end has its own offset: reading starts at byte 0 however
            // much was written.
            stream.writeFd = ::open(QFile::encodeName(file.fileName()).constData(), O_WRONLY | O_CLOEXEC);
            stream.readFd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(stream.writeFd != -1 && stream.readFd != -1);
        }
        // Taken before the writer exists, so that a flag it set, such as O_NONBLOCK, would show in
        // the comparison at the end.
        const int flagsBefore = ::fcntl(stream.writeFd, F_GETFL);

        LineWriter writer(stream.writeFd, QStringLiteral("测试流"));
        // More than a small pipe or socket buffer holds, but less than such a
        // buffer and the queue together.
        QByteArray expected;
        int queued = 0;
        // 60 lines of 80 bytes make 4800. A pipe of 4096 holds 51 of them, so about nine must
        // queue while nobody reads.
        for (int i = 0; i < 60; ++i) {
            const QByteArray line = numberedLine(i, 80);
            const Outcome outcome = writer.write(line);
            QVERIFY2(outcome == Outcome::Written || outcome == Outcome::Queued, line.constData());
            queued += outcome == Outcome::Queued;
            expected += line;
        }
        if (mustQueue)
            QVERIFY(queued > 0);

        // Read first, since flush would otherwise wait on a full stream. After the flush nothing
        // may be left over, such as a note about dropped lines.
        QCOMPARE(stream.readSlowly(expected.size()), expected);
        QVERIFY(writer.flush(5s));
        QCOMPARE(stream.readAvailable(), QByteArray());
        // The inherited description is shared with others: its flags stay.
        QCOMPARE(::fcntl(stream.writeFd, F_GETFL), flagsBefore);
    }

    // The note about dropped lines goes to the stream itself or to another writer, and it is
    // brought out either by the next line or by a flush. The rows cover the four combinations.
    void aFullQueueDropsAndSaysHowManyOnce_data()
    {
        QTest::addColumn<bool>("noteElsewhere");
        QTest::addColumn<bool>("resumeByFlush");
        QTest::newRow("note on the same stream, next line") << false << false;
        QTest::newRow("note on the same stream, flush") << false << true;
        QTest::newRow("note on another stream, next line") << true << false;
        QTest::newRow("note on another stream, flush") << true << true;
    }
    void aFullQueueDropsAndSaysHowManyOnce()
    {
        QFETCH(bool, noteElsewhere);
        QFETCH(bool, resumeByFlush);
        constexpr std::size_t capacity = 4;
        Stream stream;
        Stream notesStream;
        QVERIFY(openPipe(stream));
        QVERIFY(openPipe(notesStream));
        // Declared before `writer`, which keeps a pointer to it, and so destroyed after it.
        LineWriter notes(notesStream.writeFd, QStringLiteral("the notes"));
        LineWriter writer(stream.writeFd, QStringLiteral("测试流"), noteElsewhere ? &notes : nullptr,
                          capacity);

        // Nobody reads: the pipe fills, then the queue.
        QByteArray accepted;
        QList<Outcome> outcomes;
        // Four lines of 1000 bytes fit the pipe and four more the queue, so a drop comes early.
        // The limit of 100 only ends the loop if none ever does.
        for (int i = 0; i < 100 && (outcomes.isEmpty() || outcomes.last() != Outcome::Dropped); ++i) {
            const QByteArray line = numberedLine(i, 1000);
            outcomes << writer.write(line);
            if (outcomes.last() != Outcome::Dropped)
                accepted += line;
        }
        QCOMPARE(outcomes.last(), Outcome::Dropped);
        QCOMPARE(outcomes.count(Outcome::Queued), qsizetype(capacity));
        QCOMPARE(outcomes.count(Outcome::Failed), 0);
        // With the line that ended the loop these make the 3 dropped lines the note must name.
        QCOMPARE(writer.write(numberedLine(998, 1000)), Outcome::Dropped);
        QCOMPARE(writer.write(numberedLine(999, 1000)), Outcome::Dropped);

        // The reader comes back: everything taken arrives, in order, and then
        // nothing until writing resumes.
        QCOMPARE(stream.readSlowly(accepted.size()), accepted);
        // Gives the writer's thread time to send a note too early, which the two checks below
        // would catch.
        QTest::qWait(50);
        QCOMPARE(stream.readAvailable(), QByteArray());
        QCOMPARE(notesStream.readAvailable(), QByteArray());

        const QByteArray note = "没有及时读取测试流, 已丢弃 3 行\n";
        const QByteArray next = numberedLine(1000, 100);
        if (resumeByFlush)
            QVERIFY(writer.flush(5s));
        else
            QCOMPARE(writer.write(next), Outcome::Written);
        // On the same stream the note comes before the line that resumed writing. With the note
        // elsewhere and a flush nothing is due here, and readSlowly(0) returns at once.
        const QByteArray onStream =
            (noteElsewhere ? QByteArray() : note) + (resumeByFlush ? QByteArray() : next);
        QCOMPARE(stream.readSlowly(onStream.size()), onStream);
        QCOMPARE(notesStream.readAvailable(), noteElsewhere ? note : QByteArray());

        // Said once: the count starts again.
        QCOMPARE(writer.write(next), Outcome::Written);
        QCOMPARE(stream.readSlowly(next.size()), next);
        QVERIFY(writer.flush(5s));
        QCOMPARE(notesStream.readAvailable(), QByteArray());
    }

    void flushGivesUpWhileNobodyReads()
    {
        Stream stream;
        Stream notesStream;
        QVERIFY(openPipe(stream));
        QVERIFY(openPipe(notesStream));
        LineWriter notes(notesStream.writeFd, QStringLiteral("the notes"));
        LineWriter writer(stream.writeFd, QStringLiteral("测试流"), &notes, 4);
        const QByteArray line = numberedLine(0, 1000);
        // Stops at the first drop, hence the 1 in the note below. The lines still queued are what
        // makes the flush run out of time.
        while (writer.write(line) != Outcome::Dropped) { }
        QVERIFY(!writer.flush(20ms));
        // As at exit: the stream is stuck, but the note reaches the other one.
        QCOMPARE(notesStream.readAvailable(), "没有及时读取测试流, 已丢弃 1 行\n");
    }

    void aStreamNobodyCanReadFails_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("no reader from the start") << QStringLiteral("start");
        QTest::newRow("reader leaves while idle") << QStringLiteral("idle");
        QTest::newRow("reader leaves while lines wait") << QStringLiteral("waiting");
        QTest::newRow("descriptor not open") << QStringLiteral("closed");
    }
    void aStreamNobodyCanReadFails()
    {
        QFETCH(QString, when);
        Stream stream;
        QVERIFY(openPipe(stream));
        if (when == u"closed") {
            ::close(stream.writeFd);
            // Keeps Stream from closing the number again, and hands the writer -1 as its
            // descriptor.
            stream.writeFd = -1;
        }
        LineWriter writer(stream.writeFd, QStringLiteral("测试流"), nullptr, 4);
        const QByteArray line = numberedLine(0, 1000);
        if (when == u"idle") {
            QCOMPARE(writer.write(line), Outcome::Written);
            stream.closeReader();
            // Nothing is queued, so the write itself meets the broken pipe and reports it at once.
            QCOMPARE(writer.write(line), Outcome::Failed);
        } else if (when == u"waiting") {
            // Fills pipe and queue, so that the failure falls on lines already accepted rather
            // than on a new one.
            while (writer.write(line) != Outcome::Dropped) { }
            stream.closeReader();
            // The writer thread finds out: what waited is gone, and so is the stream.
            QTRY_COMPARE(writer.write(line), Outcome::Failed);
            // Succeeds although the lines never arrived: flush waits for the queue to empty, and
            // nothing is left in it.
            QVERIFY(writer.flush(5s));
        } else {
            // Serves both remaining rows: "start" fails for want of a reader, "closed" already for
            // its descriptor of -1.
            stream.closeReader();
            QCOMPARE(writer.write(line), Outcome::Failed);
        }
        QCOMPARE(writer.write(line), Outcome::Failed); // and stays so
    }
};

QTEST_GUILESS_MAIN(TestLineWriter)
#include "tst_LineWriter.moc"

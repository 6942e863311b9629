// The stdio host's input: the line reader splits standard input (here a
// pipe) into exactly the lines it holds, and every line that reads as a
// message writes back, through our own encoder, to the same message.
#include "FuzzCheck.h"

#include "base/Error.h"
#include "platform/MessageLine.h"
#include "platform/StdinLineReader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

using namespace quorvik;

namespace {

// Walks arrays and objects recursively, keys included; numbers, booleans, null and undefined pass.
// A lone surrogate has no UTF-8 form, so a message holding one could not survive the round trip.
bool stringsAreValid(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().isValidUtf16();
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            if (!stringsAreValid(element))
                return false;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!it.key().isValidUtf16() || !stringsAreValid(it.value()))
                return false;
    }
    return true;
}

void checkLine(const QByteArray &line)
{
    FUZZ_CHECK(!line.contains('\n'));
    messageLine::IncomingMessage message;
    try {
        message = messageLine::decode(line);
    } catch (const Error &) {
        // Rejecting a line is a valid outcome. Only Error is caught, so another exception type
        // would still stop the fuzzer.
        return;
    }
    // Skips messages the encoder cannot reproduce, such as those whose args are an array or a
    // number.
    if (!message.method.isValidUtf16() || !(message.args.isObject() || message.args.isUndefined())
        || !stringsAreValid(message.args))
        return;
    MessageArgs args;
    // Undefined args turn into an empty object, so a message without args and one with {} compare
    // equal at the end.
    const QJsonObject object = message.args.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        args.append({it.key(), it.value()});
    const QByteArray encoded = messageLine::encode(message.method, args);
    // A newline inside a string must come out escaped; a raw one would make the reader split the
    // message in two.
    FUZZ_CHECK(encoded.endsWith('\n') && encoded.count('\n') == 1);
    const messageLine::IncomingMessage again = messageLine::decode(encoded.chopped(1));
    FUZZ_CHECK(again.method == message.method);
    FUZZ_CHECK(again.args.toObject() == object);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Static, so one application object outlives all inputs; the event loop of each run needs it.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The pipe takes the whole input at once (its buffer holds 64 KiB), and no
    // line gets longer than the reader keeps.
    if (size > 60 * 1024)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    int fds[2];
    FUZZ_CHECK(::pipe2(fds, O_CLOEXEC) == 0);
    FUZZ_CHECK(::write(fds[1], input.constData(), size_t(input.size())) == input.size());
    ::close(fds[1]);

    QByteArrayList lines;
    int finished = 0;
    bool tooLong = false;
    {
        // The write end is already closed, so the reader can meet end of input and let the loop
        // quit. The scope destroys the reader before its descriptor is closed.
        StdinLineReader reader(fds[0]);
        QEventLoop loop;
        QObject::connect(&reader, &StdinLineReader::lineRead, &loop, [&](const QByteArray &line) {
            // No line may arrive once the end has been reported.
            FUZZ_CHECK(finished == 0);
            lines.append(line);
        });
        QObject::connect(&reader, &StdinLineReader::lineTooLong, &loop, [&] { tooLong = true; });
        QObject::connect(&reader, &StdinLineReader::finished, &loop, [&] {
            ++finished;
            loop.quit();
        });
        reader.start();
        loop.exec();
    }
    ::close(fds[0]);

    FUZZ_CHECK(finished == 1);
    FUZZ_CHECK(!tooLong);
    // A final newline ends the last line and does not begin an empty one: "a\nb\n" and "a\nb" both
    // give a and b, while "a\n\n" gives a and an empty line.
    const QByteArray expected = input.endsWith('\n') ? input.chopped(1) : input;
    FUZZ_CHECK(lines.join('\n') == expected);
    for (const QByteArray &line : std::as_const(lines))
        checkLine(line);
    return 0;
}

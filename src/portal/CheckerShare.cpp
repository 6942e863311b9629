#include "portal/CheckerShare.h"

#include "os/Files.h"
#include "platform/RuntimeFolder.h"
#include "portal/CampusGuard.h"
#include "portal/LoginBackOff.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>

namespace quorvik {

namespace {

const QString outcomeFile = QStringLiteral("outcome");
const QString requestPrefix = QStringLiteral("request.");
constexpr char requestPrefixBytes[] = "request.";
// The last state of the list: the range a published state is read in.
constexpr RunState lastState = RunState::ServiceCrashed;
// An outcome file is a few hundred bytes; a longer one is no outcome of ours.
constexpr qint64 maxOutcomeSize = 64 * 1024;

// Only this user may read it, also in the moment between the write and the
// rename; written at every tick whose counts changed, so never synced (it
// lives in the runtime folder, which a restart empties anyway).
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    return os::replaceFile(QFile::encodeName(path).toStdString(),
                           std::string_view(bytes.constData(), bytes.size()));
}

void appendJsonString(QByteArray &json, const QString &text)
{
    json += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (uchar(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uchar(c)));
            json += escaped;
        } else {
            json += c;
        }
    }
    json += '"';
}

// The outcome as one compact JSON object. Written by hand: every tick whose
// counts changed writes it, and its few members need no document built.
QByteArray outcomeJson(const CheckerShare::Outcome &outcome)
{
    QByteArray json;
    json.reserve(192);
    json += '{';
    for (const CheckResult counted : Counters::counted) {
        appendJsonString(json, Counters::key(counted));
        json += ':';
        json += QByteArray::number(outcome.counters.value(counted));
        json += ',';
    }
    json += "\"state\":";
    json += QByteArray::number(int(outcome.status.state));
    json += ",\"reason\":";
    appendJsonString(json, outcome.status.reason);
    json += ",\"warning\":";
    appendJsonString(json, outcome.status.warning);
    json += '}';
    return json;
}

bool isRequestKind(const QString &kind)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return pattern.match(kind).hasMatch();
}

} // namespace

CheckerShare::CheckerShare(QString folder, QString systemLock)
    : CheckerShare(std::move(folder), CheckerLock::SeenBy::Owner, std::move(systemLock))
{
}

CheckerShare::CheckerShare(QString folder, CheckerLock::SeenBy seenBy, QString systemLock)
    : m_folder(std::move(folder))
    , m_lock(m_folder, seenBy)
    , m_systemLock(std::move(systemLock))
{
    m_seenRequests = currentRequests();
}

std::shared_ptr<CheckerShare> CheckerShare::forThisUser()
{
    return std::make_shared<CheckerShare>(runtimeFolder::forThisUser(),
                                          QDir(systemFolder).filePath(QStringLiteral("checker.lock")));
}

std::shared_ptr<CheckerShare> CheckerShare::forThisProcess()
{
    // Several folders come separated by colons; the unit names one.
    const QString given = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    if (given.isEmpty())
        return forThisUser();
    return std::shared_ptr<CheckerShare>(new CheckerShare(given, CheckerLock::SeenBy::Everyone, QString()));
}

bool CheckerShare::tryTake()
{
    m_checkedBySystem = !m_systemLock.isEmpty() && CheckerLock::heldElsewhere(m_systemLock);
    if (m_checkedBySystem) {
        m_lock.release();
        return false;
    }
    return m_lock.tryTake();
}

const QString &CheckerShare::checkedElsewhereLine() const
{
    return m_checkedBySystem ? checkedBySystemText : checkedElsewhereText;
}

const QString &CheckerShare::holderLockPath() const
{
    return m_checkedBySystem ? m_systemLock : m_lock.path();
}

void CheckerShare::publish(const Outcome &outcome)
{
    if (!guarded() || !held() || m_lastPublished == outcome)
        return;
    if (writeWhole(QDir(m_folder).filePath(outcomeFile), outcomeJson(outcome)))
        m_lastPublished = outcome;
}

std::optional<CheckerShare::Outcome> CheckerShare::published() const
{
    // The system's checker publishes to no user; what the folder holds is
    // another copy's, from before.
    if (!guarded() || m_checkedBySystem)
        return std::nullopt;
    QFile file(QDir(m_folder).filePath(outcomeFile));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxOutcomeSize)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue state = object.value(QStringLiteral("state"));
    if (!state.isDouble() || state.toInt(-1) < 0 || state.toInt() > int(lastState))
        return std::nullopt;
    Outcome outcome;
    outcome.status = RunStatus{RunState(state.toInt()), object.value(QStringLiteral("reason")).toString(),
                               object.value(QStringLiteral("warning")).toString()};
    for (const CheckResult counted : Counters::counted) {
        const qint64 count = object.value(Counters::key(counted)).toInteger(-1);
        if (count < 0)
            return std::nullopt;
        outcome.counters = outcome.counters.withValue(counted, count);
    }
    return outcome;
}

void CheckerShare::request(const QString &kind)
{
    if (!guarded() || !isRequestKind(kind))
        return;
    // Unique to this request: the process, a count of its own, the time.
    const QByteArray token = QByteArray::number(QCoreApplication::applicationPid()) + ' '
        + QByteArray::number(++m_requestsMade) + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch())
        + '\n';
    if (writeWhole(QDir(m_folder).filePath(requestPrefix + kind), token))
        // Its own request is no news to this copy when it takes the lock later.
        m_seenRequests.insert(kind, token);
}

QStringList CheckerShare::takeRequests()
{
    QStringList fresh;
    const QHash<QString, QByteArray> current = currentRequests();
    for (auto it = current.begin(); it != current.end(); ++it)
        if (m_seenRequests.value(it.key()) != it.value())
            fresh << it.key();
    m_seenRequests = current;
    fresh.sort();
    return fresh;
}

QHash<QString, QByteArray> CheckerShare::currentRequests() const
{
    QHash<QString, QByteArray> requests;
    if (!guarded())
        return requests;
    // Every tick looks, and there is rarely a request: the folder's entries
    // are read as they come and only a name with the prefix is looked at
    // further (a file, or a link to one, as QDir::Files takes).
    for (const std::string &entry :
         os::namesStartingWith(QFile::encodeName(m_folder).toStdString(), requestPrefixBytes)) {
        const QString name = QFile::decodeName(entry.c_str());
        const QString kind = name.mid(requestPrefix.size());
        const QString path = QDir(m_folder).filePath(name);
        QFile file(path);
        if (isRequestKind(kind) && QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
            requests.insert(kind, file.read(256));
    }
    return requests;
}

CheckerRequest applyCheckerRequest(const QString &kind, portal::LoginBackOff &backOff,
                                   portal::CampusGuard &guard)
{
    if (kind == CheckerShare::reloadAccount || kind == CheckerShare::checkNow)
        backOff.reset();
    if (kind == CheckerShare::loginHere)
        guard.allowNextLogin();
    if (kind == CheckerShare::reloadAccount)
        return CheckerRequest::ReloadAccount;
    if (kind == CheckerShare::checkNow || kind == CheckerShare::loginHere)
        return CheckerRequest::Handled;
    return CheckerRequest::Unknown;
}

} // namespace quorvik

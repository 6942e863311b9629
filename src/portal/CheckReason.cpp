#include "portal/CheckReason.h"

#include "base/Error.h"
#include "portal/Portal.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvik::portal {

namespace {

constexpr qsizetype maxGatewayText = 120;

QString gatewayMessage(const QString &replyText)
{
    // bv1003({...}) or the object alone.
    QStringView json(replyText);
    const qsizetype open = replyText.indexOf(u'(');
    const qsizetype close = replyText.lastIndexOf(u')');
    if (open >= 0 && close > open)
        json = json.sliced(open + 1, close - open - 1);
    const QJsonDocument document = QJsonDocument::fromJson(json.trimmed().toUtf8());
    if (!document.isObject())
        return QString();
    return document.object().value(QLatin1String("msg")).toString();
}

bool isHidden(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QString reasonFor(const Error &error, Stage stage)
{
    switch (error.kind()) {
    case ErrorKind::InterfaceMissing:
        return QStringLiteral("网络接口不存在");
    case ErrorKind::InterfaceDown:
        return QStringLiteral("网络接口未启用");
    case ErrorKind::HostNotFound:
        return QStringLiteral("无法解析主机名");
    case ErrorKind::ConnectionRefused:
        return QStringLiteral("连接被拒绝");
    case ErrorKind::NetworkUnreachable:
        return QStringLiteral("网络不可达");
    case ErrorKind::TimedOut:
        return QStringLiteral("连接超时");
    case ErrorKind::BadRedirect:
        // The probe sent away: that is what the gateway's capture does.
        if (stage == Stage::Probe)
            return portalPageReason();
        return QStringLiteral("响应无法读取");
    case ErrorKind::UnreadableReply:
        return QStringLiteral("响应无法读取");
    case ErrorKind::Other:
        break;
    }
    return QStringLiteral("网络错误: ") + error.description();
}

QString portalPageReason()
{
    return QStringLiteral("检测到认证页面");
}

QString refusalReason(const QString &replyText, const QString &password)
{
    const QString refused = QStringLiteral("网关拒绝登录");
    const QString message = cleanGatewayText(gatewayMessage(replyText), password).trimmed();
    return message.isEmpty() ? refused : refused + QStringLiteral(": ") + message;
}

QString cleanGatewayText(QString text, const QString &password)
{
    text.removeIf(isHidden);
    if (!password.isEmpty()) {
        const QString copies[] = {password, QString::fromLatin1(encodeQueryValue(password))};
        // Removing one copy can join the halves of another.
        for (bool found = true; found;) {
            found = false;
            for (const QString &copy : copies)
                if (text.contains(copy)) {
                    text.remove(copy);
                    found = true;
                }
        }
    }
    if (text.size() > maxGatewayText) {
        qsizetype cut = maxGatewayText;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

QString CheckNotes::reason() const
{
    if (m_probe.isEmpty() || m_probe == m_login)
        return m_login;
    if (m_login.isEmpty())
        return m_probe;
    return m_probe + QStringLiteral("; ") + m_login;
}

} // namespace quorvik::portal

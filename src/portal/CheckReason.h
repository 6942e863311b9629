#pragma once

#include <QString>

namespace quorvik {
class Error;
}

namespace quorvik::portal {

// Which exchange of a check an error or an answer came from.
enum class Stage { Probe, Login };

// The few words a check gives the user for an error of that exchange. Never
// holds a request address: an error's description never does.
QString reasonFor(const Error &error, Stage stage);

// The probe's answer was not its expected text: the gateway's page, most often.
QString portalPageReason();

// "网关拒绝登录", with ": " and the gateway's own message when its reply holds
// one (`"msg"` of the JSON in the reply, JSONP or bare).
QString refusalReason(const QString &replyText, const QString &password);

// The gateway's message as it may be shown: control and format characters
// removed, every copy of the password (as typed and as sent on the wire)
// removed, cut to 120 characters.
QString cleanGatewayText(QString text, const QString &password);

// What one check found out, filled in by its probe and its logins as they
// end. The check's reason is the probe's finding, then that of its last
// login, joined by "; ".
class CheckNotes
{
public:
    void noteProbe(const QString &finding) { m_probe = finding; }
    void noteLogin(const QString &finding) { m_login = finding; }
    QString reason() const;

private:
    QString m_probe;
    QString m_login;
};

} // namespace quorvik::portal

#pragma once

#include <QString>

#include <functional>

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
//
// The check may also put a gate before its logins, the probe's own one among
// them: each login asks it just before it would send anything.
class CheckNotes
{
public:
    // Empty when the login may go (the gate then counts it as sent); else
    // why it is withheld, and nothing goes to the gateway.
    using LoginGate = std::function<QString()>;

    void noteProbe(const QString &finding) { m_probe = finding; }
    void noteLogin(const QString &finding) { m_login = finding; }
    // A login that the gateway answered and did not accept, with its reason.
    void noteRefusal(const QString &reason)
    {
        m_login = reason;
        m_refusal = reason;
    }
    QString reason() const;
    // The reason of this check's last refused login; empty when none was refused.
    const QString &refusal() const { return m_refusal; }

    void setLoginGate(LoginGate gate) { m_gate = std::move(gate); }
    // Asked by a login before it sends: empty when it may go.
    QString withheldLogin() const { return m_gate ? m_gate() : QString(); }

private:
    QString m_probe;
    QString m_login;
    QString m_refusal;
    LoginGate m_gate;
};

} // namespace quorvik::portal

#pragma once

#include <QString>

#include <functional>

namespace quorvik {
class Error;
}

namespace quorvik::portal {

// Which exchange of a check an error or an answer came from.
enum class Stage { Probe, Login };

// The few words a check gives the user for an error of that exchange, after
// the side that failed ("检测地址: 连接被拒绝", "网关: 连接超时"); an error of
// the bound interface is ours and names no side. Never holds a request
// address: an error's description never does.
QString reasonFor(const Error &error, Stage stage);

// The probe's answer was not its expected text: the gateway's page, most often.
QString portalPageReason();

// "网关拒绝登录", with ": " and the gateway's own message when its reply holds
// one (`"msg"` of the JSON in the reply, JSONP or bare). When that message
// holds the password in any spelling (holdsPassword), none of it is given:
// "网关拒绝登录 (回复中含有密码，已隐去)". Every place that shows a refusal, the
// console, the window, a notification, the log and the outcome shared with
// other copies, has its reason from here.
QString refusalReason(const QString &replyText, const QString &password);

// Whether `text` holds the password as a gateway or its page may spell it:
// as typed or as sent; percent-encoded in either letter case, form-encoded
// ("+" for a space); with HTML character references (named, decimal, hex),
// also one inside another encoding; its UTF-8, GBK or GB18030 bytes read as
// Latin-1 (as a reply that names no charset, or gbk, is decoded); and all
// of these compared after compatibility folding (NFKC), case folding, with
// control and format characters dropped and every run of white space, a
// no-break space among it, taken as one space. Only the start of a long text is looked at, far more than is
// ever shown of it. Never true for an empty password.
bool holdsPassword(const QString &text, const QString &password);

// The gateway's message as it may be shown: control and format characters
// removed, cut to 120 characters. It does not look for the password.
QString cleanGatewayText(QString text);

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
    // The probe ended with an error: its reason, and whether the host was
    // out of reach (not so when it was sent away, as the gateway's capture
    // does).
    void noteProbeError(const Error &error);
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
    // Why the probe could not reach its host, without the side
    // ("连接被拒绝"); empty when it reached it, or was not run.
    const QString &unreachableProbe() const { return m_unreachableProbe; }

    void setLoginGate(LoginGate gate) { m_gate = std::move(gate); }
    // Asked by a login before it sends: empty when it may go.
    QString withheldLogin() const { return m_gate ? m_gate() : QString(); }

private:
    QString m_probe;
    QString m_login;
    QString m_refusal;
    QString m_unreachableProbe;
    LoginGate m_gate;
};

} // namespace quorvik::portal

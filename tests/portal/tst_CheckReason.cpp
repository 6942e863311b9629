// A refusal's reason, from the gateway's reply as the program decodes it:
// the gateway's words are given unless they hold the password, however they
// spell it.
#include "StoredAccount.h"

#include "net/BodyDecoding.h"
#include "portal/CheckReason.h"
#include "portal/Portal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace Qt::StringLiterals;

namespace {

// Compared as a whole, so a reason that added even a part of the gateway's message would fail.
const QString hidden = u"网关拒绝登录 (回复中含有密码，已隐去)"_s;
const QByteArray utf8Type = "application/javascript; charset=utf-8";

// The gateway's refusal with its message, in UTF-8.
QByteArray refusal(const QString &message)
{
    // The object is wrapped in a call, as in a JSONP reply. QJsonDocument escapes quotes and
    // control characters, so any message text may be passed.
    const QJsonObject object{{u"result"_s, 0}, {u"msg"_s, message}};
    return "bv1003(" + QJsonDocument(object).toJson(QJsonDocument::Compact) + ")";
}

// The same with the message's bytes as they are, in whatever charset.
QByteArray refusalBytes(const QByteArray &message)
{
    // Pasted in without escaping, because QJsonDocument could not carry bytes that are not UTF-8.
    // The message must therefore hold no quote or backslash.
    return "bv1003({\"result\":0,\"msg\":\"" + message + "\"})";
}

// What the program makes of such a reply: decoded by its Content-Type (none
// when empty), then read for its reason.
QString reasonFor(const QByteArray &body, const QByteArray &contentType, const QString &password)
{
    std::optional<QByteArray> type;
    if (!contentType.isEmpty())
        type = contentType;
    return portal::refusalReason(net::decodeBody(type, body), password);
}

} // namespace

// The two tables pull against each other: the first demands that the password is found in many
// disguises, the second that similar but harmless words are not hidden. Loosening or tightening
// the search should be tried against both.
class CheckReasonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passwordInAnySpellingHidesTheWords_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");

        // The shared canary: "Canary&Pa55 #café".
        QCOMPARE(canary, u"Canary&Pa55 #café"_s);
        // Three Chinese characters test the charsets, and the Latin letters give the row in
        // capitals something to change.
        const QString chinese = u"校园网Pw"_s;
        auto row = [](const char *name, const QString &password, const QByteArray &body,
                      const QByteArray &contentType = utf8Type) {
            QTest::newRow(name) << password << body << contentType;
        };

        row("as typed", canary, refusal(u"密码 "_s + canary + u" 错误"_s));
        // Uses the program's own encoder, so this row follows any change in how the password is
        // sent.
        row("as sent", canary, refusal(u"upass="_s + QString::fromLatin1(portal::encodeQueryValue(canary))));
        row("percent-encoded in lower case", canary, refusal(u"Canary%26Pa55%20%23caf%c3%a9"_s));
        row("form-encoded", canary, refusal(u"Canary%26Pa55+%23caf%C3%A9"_s));
        row("in capitals", canary, refusal(canary.toUpper()));
        // Folding ß gives ss, so the 8 characters of Straße-1 must match the 9 of STRASSE-1;
        // comparing character by character would miss it.
        row("case folded beyond capitals", u"Straße-1"_s, refusal(u"用户 STRASSE-1"_s));
        row("named references", canary, refusal(u"Canary&amp;Pa55&nbsp;&num;caf&eacute;"_s));
        row("named references in capitals", canary, refusal(u"CANARY&AMP;PA55 #CAF&EACUTE;"_s));
        row("decimal references", canary, refusal(u"Canary&#38;Pa55&#32;&#35;caf&#233;"_s));
        row("hex references", canary, refusal(u"Canary&#x26;Pa55 &#X23;caf&#xe9;"_s));
        // Two layers: %26amp; becomes &amp; and then &. The next row nests them the other way,
        // &#37;26 to %26 to &, so decoding once in one fixed order cannot satisfy both.
        row("references in percent-encoding", canary, refusal(u"Canary%26amp;Pa55 #caf%26eacute;"_s));
        row("percent-encoding in references", canary,
            refusal(u"Canary&#37;26Pa55&#37;20#caf&#37;C3&#37;A9"_s));
        row("a no-break space", canary, refusal(u"Canary&Pa55\u00A0#café"_s));
        row("white space doubled, a tab", canary, refusal(u"Canary&Pa55 \t #café"_s));
        row("split by a zero-width space", canary, refusal(u"Cana\u200Bry&Pa55 #café"_s));
        row("split by a variation selector", canary, refusal(u"Cana\uFE0Fry&Pa55 #café"_s));
        // U+E0041 lies beyond the 16-bit range and is two code units in a QString, so a search
        // that drops format characters unit by unit would not recognise it.
        row("split by a tag character", canary, refusal(u"Cana\U000E0041ry&Pa55 #café"_s));
        row("a decomposed letter", canary, refusal(u"Canary&Pa55 #cafe\u0301"_s));
        row("full-width letters", canary, refusal(u"Ｃａｎａｒｙ＆Ｐａ５５\u3000＃ｃａｆé"_s));
        // Cut to 120 characters, the message would show just "Ca" of the password. The search has
        // to cover the whole message before the cut.
        row("reaching past what is shown", canary, refusal(QString(118, u'x') + canary));
        row("a very long one", canary.repeated(300), refusal(u"错误: "_s + canary.repeated(300)));
        // Replies decoded as Latin-1: without a charset, or with gbk.
        row("UTF-8 read as Latin-1", canary, refusalBytes(canary.toUtf8()), {});
        // In GBK é is the two bytes A8 A6. Read as Latin-1 they appear as two unrelated
        // characters, so the password has to be sought in that form too.
        row("GBK read as Latin-1", canary, refusalBytes("Canary&Pa55 #caf\xA8\xA6"),
            "text/html; charset=gbk");
        row("Chinese in GBK read as Latin-1", chinese, refusalBytes("\xD0\xA3\xD4\xB0\xCD\xF8Pw"), {});
        row("Chinese in UTF-8 read as Latin-1", chinese, refusalBytes(chinese.toUtf8()),
            "text/plain; charset=gbk");
        row("Chinese in GBK, percent-encoded", chinese, refusal(u"%D0%A3%D4%B0%CD%F8Pw"_s));
        // Capitals change the misread bytes themselves: F8 is ø in Latin-1 and becomes Ø, D8. The
        // bytes no longer spell the password in GBK.
        row("Chinese in GBK read as Latin-1, in capitals", chinese,
            refusalBytes(QString::fromLatin1("\xD0\xA3\xD4\xB0\xCD\xF8PW").toUpper().toLatin1()), {});
    }
    void passwordInAnySpellingHidesTheWords()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QCOMPARE(reasonFor(body, contentType, password), hidden);
    }

    // Words that do not hold it stay, without control or format characters
    // and cut to 120 characters.
    void otherWordsStay_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::newRow("other words") << canary << u"账号或密码错误"_s << u"网关拒绝登录: 账号或密码错误"_s;
        // Everything but the final é; an incomplete password does not hide the words.
        QTest::newRow("the password's start")
            << canary << u"Canary&Pa55 #caf"_s << u"网关拒绝登录: Canary&Pa55 #caf"_s;
        // Runs of white space count as one space, but a space the password does not have still
        // breaks the match.
        QTest::newRow("its letters apart")
            << canary << u"C anary&Pa55 #café"_s << u"网关拒绝登录: C anary&Pa55 #café"_s;
        // These come back unchanged: an unknown name, a reference without digits, a number beyond
        // U+10FFFF and percent signs without hex digits.
        QTest::newRow("references that are none") << canary << u"&nosuchname; &#; &#x110000; %zz 100%"_s
                                                  << u"网关拒绝登录: &nosuchname; &#; &#x110000; %zz 100%"_s;
        // The removed characters leave nothing in their place, not even a space for the tab or the
        // line break.
        QTest::newRow("control and format characters")
            << canary << u"密码\u0007错误\r\n\u202Egnorw\t!\U000E0041"_s << u"网关拒绝登录: 密码错误gnorw!"_s;
        // An empty string is contained in any text, so without special care each message would be
        // hidden.
        QTest::newRow("an empty password") << QString() << u"用户不存在"_s << u"网关拒绝登录: 用户不存在"_s;
        QTest::newRow("no words") << canary << QString() << u"网关拒绝登录"_s;
        const QString long130 = QString(129, u'长') + u"😀"_s;
        QTest::newRow("over 120 characters") << canary << long130 << u"网关拒绝登录: "_s + long130.left(120);
        // The message is 121 code units long, with the emoji as units 120 and 121. Cutting at 120
        // would leave half a pair, so the text ends at 119.
        QTest::newRow("over 120, cut before a surrogate pair")
            << canary << QString(119, u'长') + u"😀"_s << u"网关拒绝登录: "_s + QString(119, u'长');
    }
    void otherWordsStay()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QCOMPARE(reasonFor(refusal(message), utf8Type, password), reason);
    }
};

QTEST_GUILESS_MAIN(CheckReasonTest)
#include "tst_CheckReason.moc"

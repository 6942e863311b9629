#include "portal/Portal.h"

#include "account/AccountSettingsProvider.h"
#include "base/Error.h"
#include "base/LastResult.h"
#include "base/WhiteSpace.h"
#include "net/BodyDecoding.h"
#include "portal/CampusPath.h"
#include "net/Exchange.h"

namespace quorvik::portal {

namespace {

const QByteArray loginPath = QByteArrayLiteral("/brevalt/login");
const QString probeExpectedText = QStringLiteral("Microsoft Connect Test");
// The gateway's full success form, bv1003({"result":1}, holds it too.
const QString successMarker = QStringLiteral("\"result\":1");

// Every address here starts with "http://": it is never relative.
QUrl parseAbsolute(const QByteArray &text)
{
    QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw Error(QStringLiteral("请求地址无效"));
    return url;
}

// The probe's address, parsed once for each probe host: it is the same at
// every check.
QUrl probeAddress(const QString &probeHost)
{
    thread_local LastResult<QString, QUrl> address;
    return address(probeHost, [](const QString &host) {
        return parseAbsolute("http://" + host.toUtf8() + "/connecttest.txt");
    });
}

bool loginSucceeded(const net::Response &response)
{
    if (response.status != 200)
        return false;
    return response.text().contains(successMarker);
}

// Of a reply that loginSucceeded has read already, or of another status,
// whose body may not decode: the refusal is then given without the message.
QString refusalOf(const net::Response &response, const QString &password)
{
    QString text;
    try {
        text = response.text();
    } catch (const Error &) {
    }
    return refusalReason(text, password);
}

void note(const std::shared_ptr<CheckNotes> &notes, void (CheckNotes::*what)(const QString &),
          const QString &finding)
{
    if (notes)
        (notes.get()->*what)(finding);
}

} // namespace

QByteArray encodeQueryValue(const QString &value)
{
    // Leaves exactly the unreserved characters, "~" among them, as they are.
    return QUrl::toPercentEncoding(value);
}

QByteArray loginTarget(const QString &username, const QString &password)
{
    return loginPath + "?callback=bv1003&DDDDD=" + encodeQueryValue(username)
        + "&upass=" + encodeQueryValue(password) + "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196";
}

QCoro::Task<bool> login(Endpoints endpoints, QString username, QString password,
                        const PortalReporter &reporter, std::shared_ptr<CheckNotes> notes,
                        std::shared_ptr<CampusGuard> guard)
{
    // A wait after refusals first: it needs no look at the network.
    if (notes) {
        const QString deferred = notes->withheldLogin();
        if (!deferred.isEmpty()) {
            reporter.loginDeferred(deferred);
            notes->noteLogin(deferred);
            co_return false;
        }
    }
    CampusGuard::Decision decision;
    if (guard) {
        decision = co_await guard->beforeLogin(endpoints);
        if (!decision.send) {
            reporter.loginWithheld();
            note(notes, &CheckNotes::noteLogin, decision.reason);
            co_return false;
        }
    }
    reporter.loginAttempt(username);
    std::optional<Error> failure;
    try {
        net::Request request;
        request.url =
            parseAbsolute("http://" + endpoints.gatewayHost.toUtf8() + loginTarget(username, password));
        request.headers = {{"User-Agent", "curl/7.88.1"}, {"Accept", "*/*"}, {"Connection", "close"}};
        request.timeLimit = loginTimeLimit;
        // To the address whose network the guard found, on either path.
        if (!decision.pinnedAddress.isEmpty())
            pinHost(request, {decision.pinnedAddress});
        if (!onSystemRoute(request, endpoints))
            request = co_await onCampusPath(std::move(request), endpoints);
        const net::Response response = co_await net::get(std::move(request));
        const bool ok = loginSucceeded(response);
        if (ok) {
            if (guard)
                guard->loginAccepted(decision);
            reporter.loginSucceeded();
            note(notes, &CheckNotes::noteLogin, QString());
        } else {
            const QString reason = refusalOf(response, password);
            reporter.loginFailed(reason);
            note(notes, &CheckNotes::noteRefusal, reason);
        }
        co_return ok;
    } catch (const Error &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = Error(QString::fromUtf8(error.what()));
    }
    reporter.loginError(*failure);
    note(notes, &CheckNotes::noteLogin, reasonFor(*failure, Stage::Login));
    co_return false;
}

QCoro::Task<bool> isInternetOk(Endpoints endpoints, AccountSettingsProvider::Handle accounts,
                               const PortalReporter &reporter, std::shared_ptr<CheckNotes> notes,
                               std::shared_ptr<CampusGuard> guard)
{
    std::optional<Error> failure;
    try {
        net::Request request;
        request.url = probeAddress(endpoints.probeHost);
        request.headers = {{"Cache-Control", "no-cache"}};
        request.timeLimit = probeTimeLimit;
        if (!onSystemRoute(request, endpoints))
            request = co_await onCampusPath(std::move(request), endpoints);
        const net::Response response = co_await net::get(std::move(request));
        const bool online = response.status == 200 && trimWhiteSpace(response.text()) == probeExpectedText;
        if (!online)
            note(notes, &CheckNotes::noteProbe, portalPageReason());
        co_return online;
    } catch (const Error &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = Error(QString::fromUtf8(error.what()));
    }

    // The probe could not tell: try a login with the stored account anyway.
    reporter.probeError(*failure);
    if (notes)
        notes->noteProbeError(*failure);
    AccountSettings *settings = co_await accounts.open(); // an error here reaches the caller
    const Account account = settings->readAccount();
    co_await login(std::move(endpoints), account.username, account.password, reporter, std::move(notes),
                   std::move(guard));
    co_return false;
}

} // namespace quorvik::portal

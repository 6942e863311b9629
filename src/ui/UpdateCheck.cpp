/*
 * Fetches version.txt from the update server and turns the comparison with the built-in version
 * into a message. A status other than 200 gives no value, while a caught exception or a version
 * that can't be parsed gives the failure text.
 */
#include "ui/UpdateCheck.h"

#include "net/BodyDecoding.h"
#include "net/Error.h"
#include "net/Exchange.h"
#include "ui/VersionNumber.h"

#include <quorvik/BuildConstants.h>

namespace quorvik {

QCoro::Task<std::optional<QString>> fetchAndCompareVersion(Endpoints endpoints)
{
    const QString failed = QStringLiteral("检查更新失败，请检查网络连接");
    try {
        net::Request request;
        // The name replaces whatever follows the last slash of the base path: app/ gives
        // app/version.txt, but app without the slash gives version.txt.
        request.url = endpoints.updateBase.resolved(QUrl(QStringLiteral("version.txt")));
        request.timeLimit = updateCheckTimeLimit;
        request.extraCaCertificates = endpoints.extraUpdateCaCertificates;
        const net::Response response = co_await net::get(std::move(request));
        if (response.status != 200)
            co_return std::nullopt;
        const QString fetched = net::trimWhiteSpace(response.text());
        const std::optional<VersionNumber> latest = parseVersion(fetched);
        const std::optional<VersionNumber> own = parseVersion(QString::fromUtf8(build::version));
        if (!latest || !own)
            co_return failed;
        // An own version ahead of the server's, such as 1.9.1 against 1.9.0, also counts as up to
        // date.
        if (compareVersions(*latest, *own) <= 0)
            co_return QStringLiteral("当前已是最新版本");
        co_return QStringLiteral("有新版本可用: ") + fetched + QStringLiteral(",请到")
            + endpoints.updateBase.toString() + QStringLiteral("下载");
    } catch (const std::exception &) {
        co_return failed;
    }
}

} // namespace quorvik

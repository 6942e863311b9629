/*
 * Asks the update server for version.txt and words the result of comparing it with the version the
 * caller passes in. Both parameters are taken by value, so the coroutine's frame holds its own
 * copies while it is suspended in the request.
 */
#include "update/UpdateCheck.h"

#include "net/BodyDecoding.h"
#include "base/Error.h"
#include "base/WhiteSpace.h"
#include "net/Exchange.h"
#include "update/VersionNumber.h"

namespace quorvik {

QCoro::Task<std::optional<QString>> fetchAndCompareVersion(Endpoints endpoints, QString ownVersion)
{
    const QString failed = QStringLiteral("检查更新失败，请检查网络连接");
    try {
        net::Request request;
        // Resolving drops the part of the base path after its last slash, so a base meant as a
        // folder needs the slash at its end.
        request.url = endpoints.updateBase.resolved(QUrl(QStringLiteral("version.txt")));
        request.timeLimit = updateCheckTimeLimit;
        request.extraCaCertificates = endpoints.extraUpdateCaCertificates;
        const net::Response response = co_await net::get(std::move(request));
        if (response.status != 200)
            co_return std::nullopt;
        const QString fetched = trimWhiteSpace(response.text());
        const std::optional<VersionNumber> latest = parseVersion(fetched);
        const std::optional<VersionNumber> own = parseVersion(ownVersion);
        // An unreadable ownVersion ends here as well, with the same text as an unreadable answer
        // from the server.
        if (!latest || !own)
            co_return failed;
        if (compareVersions(*latest, *own) <= 0)
            co_return QStringLiteral("当前已是最新版本");
        co_return QStringLiteral("有新版本可用: ") + fetched + QStringLiteral(",请到")
            + endpoints.updateBase.toString() + QStringLiteral("下载");
    } catch (const std::exception &) {
        // Errors thrown by the awaited request arrive here too, because the co_await stands inside
        // the try block.
        co_return failed;
    }
}

} // namespace quorvik

#include "Endpoints.h"

#include <quorvik/BuildConstants.h>

namespace quorvik {

Endpoints Endpoints::buildDefaults()
{
    return Endpoints{QString::fromUtf8(build::gatewayHost),
                     QString::fromUtf8(build::probeHost),
                     QUrl(QString::fromUtf8(build::updateBase), QUrl::StrictMode),
                     {}};
}

bool Endpoints::hasUpdateServer() const
{
    // Asked on every redraw: the placeholder is parsed once.
    static const QUrl placeholder(QString::fromUtf8(build::updatePlaceholder), QUrl::StrictMode);
    return updateBase != placeholder;
}

} // namespace quorvik

#include "background/BackgroundExchanges.h"

#include "background/LogReporter.h"
#include "portal/Portal.h"

namespace quorvik {

QCoro::Task<bool> _backgroundIsInternetOk(Endpoints endpoints, AccountSettingsProvider::Handle accounts)
{
    return portal::isInternetOk(std::move(endpoints), std::move(accounts), LogReporter::instance());
}

QCoro::Task<bool> _backgroundLogin(Endpoints endpoints, QString username, QString password)
{
    return portal::login(std::move(endpoints), std::move(username), std::move(password),
                         LogReporter::instance());
}

} // namespace quorvik

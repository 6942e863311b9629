/*
 * Runs the portal's probe and login with the reporter that writes to logManager, adding no steps
 * of its own.
 */
#include "background/BackgroundExchanges.h"

#include "background/LogReporter.h"
#include "portal/Portal.h"

namespace quorvik {

QCoro::Task<bool> _backgroundIsInternetOk(Endpoints endpoints, AccountSettingsProvider::Handle accounts,
                                          std::shared_ptr<portal::CheckNotes> notes,
                                          std::shared_ptr<portal::CampusGuard> guard)
{
    // Not a coroutine: the portal's own task is handed back. The reporter is a function-local
    // static, so the task can still report through it after this call has returned.
    return portal::isInternetOk(std::move(endpoints), std::move(accounts), LogReporter::instance(),
                                std::move(notes), std::move(guard));
}

QCoro::Task<bool> _backgroundLogin(Endpoints endpoints, QString username, QString password,
                                   std::shared_ptr<portal::CheckNotes> notes,
                                   std::shared_ptr<portal::CampusGuard> guard)
{
    return portal::login(std::move(endpoints), std::move(username), std::move(password),
                         LogReporter::instance(), std::move(notes), std::move(guard));
}

} // namespace quorvik

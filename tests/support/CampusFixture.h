#pragma once

#include "CampusAnswers.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"

#include <QList>

#include <memory>

namespace quorvik::test {

// What a test of the checking sets up for each test function: a campus on
// loopback (online, accepting logins, until told otherwise) and the account
// settings that the state or task under test reads. A base of the test class:
//     class MyTest : public QObject, protected CampusFixture
//     ...
//     void init() { setUpCampus(); openAccounts(); }
//     void cleanup() { tearDownCampus(); }
class CampusFixture
{
protected:
    void setUpCampus() { m_campus = std::make_unique<CampusServers>(); }
    // Settings over these stores from now on; they load when first opened.
    AccountSettingsProvider &openAccounts(AccountSettingsProvider::StoreFactory stores = defaultStores)
    {
        m_accounts = std::make_unique<AccountSettingsProvider>(std::move(stores));
        return *m_accounts;
    }
    // The settings go first, so that exchanges still waiting find them
    // closed, then the servers.
    void tearDownCampus()
    {
        m_accounts.reset();
        m_campus.reset();
    }

    Endpoints endpoints() const { return m_campus->endpoints(); }
    const QList<RecordedRequest> &probes() const { return m_campus->probe.requests(); }
    const QList<RecordedRequest> &logins() const { return m_campus->gateway.requests(); }

    std::unique_ptr<CampusServers> m_campus;
    std::unique_ptr<AccountSettingsProvider> m_accounts;
};

} // namespace quorvik::test

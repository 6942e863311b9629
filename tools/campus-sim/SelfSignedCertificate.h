#pragma once

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>

#include <optional>

namespace quorvik::sim {

struct SelfSignedCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    // Runs the openssl command line in a temporary folder, which is gone
    // again when this returns. The certificate names the address (and the
    // loopback addresses) as IP subject alternative names.
    static std::optional<SelfSignedCertificate> generate(const QHostAddress &address, QString *error);
};

} // namespace quorvik::sim

#pragma once

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

namespace quorvik::loopback {

struct SelfSignedCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    // Runs the openssl command line in a temporary folder, which is gone
    // again when this returns. The certificate names the address (and the
    // loopback addresses) as IP subject alternative names. On failure the
    // reason goes to *error.
    static std::optional<SelfSignedCertificate> generate(const QHostAddress &address, QString *error);
};

} // namespace quorvik::loopback

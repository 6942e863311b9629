#pragma once

#include <QByteArray>

namespace quorvik::net {

// How many X.509 certificates the PEM text holds, as OpenSSL reads them;
// text around and between the blocks is ignored, and a block that does not
// parse as a certificate ends the count there.
int countPemCertificates(const QByteArray &pem);

// Adds every certificate the PEM text holds to an OpenSSL X509_STORE (given as
// void * so that callers need no OpenSSL header). Returns how many were read.
int addPemCertificates(void *x509Store, const QByteArray &pem);

} // namespace quorvik::net

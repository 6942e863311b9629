/*
 * Has the openssl program write a key and a certificate signed with it, then loads both into Qt
 * objects. The files vanish with the QTemporaryDir on return, so they are read before that. An
 * unreadable file becomes empty bytes, hence a null object, which the last check catches.
 */
#include "SelfSignedCertificate.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace quorvik::loopback {

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::optional<SelfSignedCertificate> SelfSignedCertificate::generate(const QHostAddress &address,
                                                                     QString *error)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = u"cannot create a temporary folder for the certificate"_s;
        return std::nullopt;
    }
    QStringList names = {u"IP:"_s + address.toString()};
    for (const QString &loopback : {u"IP:127.0.0.1"_s, u"IP:::1"_s}) {
        if (!names.contains(loopback))
            names.append(loopback);
    }
    const QString keyPath = dir.filePath(u"key.pem"_s);
    const QString certPath = dir.filePath(u"cert.pem"_s);
    QProcess openssl;
    // openssl reports errors on standard error; merging lets readAll() below pick them up.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                   u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"7"_s, u"-subj"_s,
                   u"/CN="_s + address.toString(), u"-addext"_s, u"subjectAltName="_s + names.join(u','),
                   u"-keyout"_s, keyPath, u"-out"_s, certPath});
    // With its input closed, openssl cannot sit waiting for an answer.
    openssl.closeWriteChannel();
    // Blocks the caller for up to 30 seconds. A program that cannot be started also fails here,
    // and errorString() then gives the reason.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        *error = u"openssl could not create the certificate: "_s
            + QString::fromLocal8Bit(openssl.readAll()).trimmed() + openssl.errorString();
        return std::nullopt;
    }
    SelfSignedCertificate result{QSslCertificate(readFile(certPath), QSsl::Pem),
                                 QSslKey(readFile(keyPath), QSsl::Ec, QSsl::Pem)};
    if (result.certificate.isNull() || result.key.isNull()) {
        *error = u"openssl wrote a certificate or key that does not load"_s;
        return std::nullopt;
    }
    return result;
}

} // namespace quorvik::loopback

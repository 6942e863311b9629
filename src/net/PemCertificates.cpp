#include "net/PemCertificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace quorvik::net {

namespace {

struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};

// Calls use(certificate) for each certificate in the text, in order.
template<typename Use>
int forEachCertificate(const QByteArray &pem, Use use)
{
    if (pem.isEmpty())
        return 0;
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return 0;
    int count = 0;
    for (;;) {
        const std::unique_ptr<X509, X509Free> certificate(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate)
            break;
        use(certificate.get());
        ++count;
    }
    // The end of the text shows as an error on OpenSSL's queue: not ours to keep.
    ERR_clear_error();
    return count;
}

} // namespace

int countPemCertificates(const QByteArray &pem)
{
    return forEachCertificate(pem, [](X509 *) {});
}

int addPemCertificates(void *x509Store, const QByteArray &pem)
{
    auto *store = static_cast<X509_STORE *>(x509Store);
    // A certificate already in the store is no failure: it is trusted either way.
    return forEachCertificate(pem, [store](X509 *certificate) { X509_STORE_add_cert(store, certificate); });
}

} // namespace quorvik::net

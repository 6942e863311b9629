#pragma once

#include "net/Exchange.h"
#include "base/Error.h"

#include <QString>

#include <curl/curl.h>

namespace quorvik::net {

// A failed transfer's kind and our own words for it.
struct TransferFailure
{
    ErrorKind kind = ErrorKind::Other;
    QString description;
};

// What a transfer that ended with `code` and the system's error number
// `osErrno` (CURLINFO_OS_ERRNO) failed of, in words chosen from those two
// alone: libcurl's own message can hold the address, and with it the
// password of a login. `family` and `interfaceName` are the request's; a
// bound interface that is missing or down is the caller's to tell first
// (interfaceProblem), as it is the reason whatever the code. CURLE_OK stands
// for a transfer that ended without a status.
TransferFailure describeTransferFailure(CURLcode code, long osErrno, Request::AddressFamily family,
                                        const QString &interfaceName);

} // namespace quorvik::net

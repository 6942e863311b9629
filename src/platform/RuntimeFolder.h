#pragma once

#include <QString>

#include <optional>

// The current user's private runtime folder, $XDG_RUNTIME_DIR/quorvik: the
// one-window lock and socket and the checker lock live there. Only a folder
// that is ours alone serves: another local user must be able neither to plant
// a lock there nor to read what we leave in it.
namespace quorvik::runtimeFolder {

// Why `path` cannot serve as a private folder (missing, a symbolic link, no
// folder, another owner, a mode other than 0700); nullopt when it can.
std::optional<QString> refusal(const QString &path);

struct Found
{
    QString path;    // the private folder, or empty when there is none
    QString problem; // why there is none; empty when there is one
};

// base/quorvik, made with mode 0700 when it is missing, and checked; only
// under a base that is itself ours alone (as the XDG base directory rules
// have $XDG_RUNTIME_DIR): nothing is made in any other.
Found under(const QString &base);

// The private folder of this process's user, found once: under
// $XDG_RUNTIME_DIR. When there is none the console hears why, once, and the
// result is empty: the callers then run without their guarantees rather than
// in a shared place.
QString forThisUser();

} // namespace quorvik::runtimeFolder

#pragma once

#include <QString>

namespace quorvik {

// The lock of the one copy of the program, among all that one user runs, that
// checks: an exclusive flock on checker.lock in the private runtime folder.
// The kernel drops it when its holder ends, however it ends. Taken without
// waiting; a lock in the same process made twice holds once.
class CheckerLock
{
public:
    // Whom the lock file may be seen by: this user, or every user of the
    // machine (the system's checker, whose lock every user's copy looks at).
    enum class SeenBy { Owner, Everyone };

    // An empty folder is none: the lock then guards nothing and is always held.
    explicit CheckerLock(QString folder, SeenBy seenBy = SeenBy::Owner);
    ~CheckerLock();
    CheckerLock(const CheckerLock &) = delete;
    CheckerLock &operator=(const CheckerLock &) = delete;

    // True when this copy holds the lock, from before or from now on.
    bool tryTake();
    bool held() const { return m_descriptor >= 0 || m_path.isEmpty(); }
    // Lets another copy take it; not for an unguarded lock.
    void release();
    // The lock file, or empty when there is no private folder.
    const QString &path() const { return m_path; }

    // Whether another open file holds the lock at `path`, as far as this
    // process can see: a lock file it may not open, or none, holds nothing.
    static bool heldElsewhere(const QString &path);

private:
    QString m_path;
    SeenBy m_seenBy;
    int m_descriptor = -1;
};

} // namespace quorvik

#pragma once

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quorvik {

// A per-user key-value store of strings, loaded whole.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;
    // Loads the persisted entries; a store that does not exist yet loads empty.
    // Throws Error when the store cannot be read or parsed.
    virtual void load() = 0;
    // nullopt when the key is missing, and when its entry is ambiguous.
    virtual std::optional<QString> value(const QString &key) const = 0;
    // Why an entry that is there does not read as a value (its text can be
    // read in more than one way); nullopt when it reads, or is missing. The
    // text never holds the value.
    virtual std::optional<QString> ambiguity(const QString &key) const = 0;
    // Where the store is, as the user would look for it (a file's path).
    virtual QString location() const = 0;
    virtual void setValue(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
    // Writes the changes made so far to disk. Throws Error on failure.
    virtual QCoro::Task<void> persist() = 0;
};

// The operating system's per-user protected store, holding the password.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // nullopt when no password is stored. Throws Error when the store cannot
    // be used (a CredentialError says why, CredentialFailure.h).
    virtual QCoro::Task<std::optional<QString>> readPassword() = 0;
    // Throws Error on failure.
    virtual QCoro::Task<void> writePassword(QString password) = 0;
};

struct Stores
{
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<CredentialStore> credentials;
};

} // namespace quorvik

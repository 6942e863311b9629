/*
 * Attaches a cause to credential store errors and turns that cause into wording for the user. Code
 * that catches a general exception gets the cause back through credentialFailureOf, then branches
 * on it or passes it to the two wording functions. None of this keeps state.
 */
#include "account/CredentialFailure.h"

namespace quorvik {

CredentialError::CredentialError(CredentialFailure failure, QString description, std::source_location where)
    : Error(std::move(description), where)
    , m_failure(failure)
{
}

// The pointer cast gives null for other types instead of throwing. Empty therefore means another
// kind of error, unlike Other, which is a credential store error without a closer cause.
std::optional<CredentialFailure> credentialFailureOf(const std::exception &error)
{
    if (const auto *credential = dynamic_cast<const CredentialError *>(&error))
        return credential->failure();
    return std::nullopt;
}

QString credentialFailureWords(CredentialFailure failure)
{
    // With no default label, compilers can warn when a new enumerator is not handled; Other leaves
    // the switch for the general text below.
    switch (failure) {
    case CredentialFailure::NoService:
        return QStringLiteral("没有可用的密钥环 (Secret Service)");
    case CredentialFailure::Locked:
        return QStringLiteral("密钥环已锁定");
    case CredentialFailure::Refused:
        return QStringLiteral("密钥环拒绝了访问");
    case CredentialFailure::NoAnswer:
        return QStringLiteral("密钥环没有应答");
    case CredentialFailure::Unstorable:
        return QStringLiteral("密码含有 NUL 字符, 密钥环无法完整保存");
    case CredentialFailure::Other:
        break;
    }
    return QStringLiteral("密钥环出错");
}

QString credentialRemedy(CredentialFailure failure)
{
    switch (failure) {
    case CredentialFailure::NoService:
        return QStringLiteral(
            "请安装并启动一个 Secret Service 密钥环 (如 gnome-keyring 或 KWallet), 然后再保存。");
    case CredentialFailure::Locked:
        return QStringLiteral("请先解锁密钥环 (如在“密码和密钥”中解锁“登录”密钥环), 然后再保存。");
    case CredentialFailure::Refused:
        return QStringLiteral("请在密钥环的提示中允许 Quorvik 访问, 然后再保存。");
    case CredentialFailure::NoAnswer:
        return QStringLiteral("请重新启动密钥环服务 (如 gnome-keyring-daemon) 或重新登录桌面, 然后再保存。");
    case CredentialFailure::Unstorable:
        return QStringLiteral("请从密码中去掉 NUL 字符, 然后再保存。");
    case CredentialFailure::Other:
        break;
    }
    return QStringLiteral("请检查密钥环服务, 然后再保存。");
}

} // namespace quorvik

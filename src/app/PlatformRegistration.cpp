/*
 * Runs a fixed list of set-up steps for the application names and the settings format, and counts
 * those that fail. BackgroundMain.cpp calls it from a static initialiser, before main makes an
 * application object, so a step must not need one.
 */
#include "app/PlatformRegistration.h"

#include "base/Console.h"
#include "base/Error.h"

#include <QCoreApplication>
#include <QSettings>

#include <functional>
#include <utility>

namespace quorvik {

namespace {

void registerNotifications()
{
    // The desktop shows its feedback in the window; nothing to set up.
}

void registerApplicationDirectories()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvik"));
}

void registerPreferenceStore()
{
    // A QSettings made by the plain constructor uses the format and names set at that time, so
    // this step and the one for the names must come before it.
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

} // namespace

int registerPlatformIntegrations()
{
    const std::pair<const char *, std::function<void()>> integrations[] = {
        {"notifications", registerNotifications},
        {"application directories", registerApplicationDirectories},
        {"preference store", registerPreferenceStore},
    };
    int failures = 0;
    for (const auto &[name, registration] : integrations) {
        try {
            registration();
        } catch (const std::exception &error) {
            ++failures;
            // Error has a ready QString description; other exceptions offer only what(), read here
            // as UTF-8.
            const QString text = dynamic_cast<const Error *>(&error)
                ? static_cast<const Error &>(error).description()
                : QString::fromUtf8(error.what());
            console::writeLine(
                QStringLiteral("平台集成 \"%1\" 注册失败: %2。移除该集成之前，应用可能无法按预期工作。")
                    .arg(QString::fromUtf8(name), text));
        }
    }
    return failures;
}

} // namespace quorvik

/*
 * Decides at startup whether this process keeps its window or ends, and brings a window forward on
 * a later copy's request.
 */
#include "app/WindowClaim.h"

#include "base/Console.h"
#include "platform/SingleInstance.h"

#include <QWidget>

namespace quorvik {

std::optional<int> claimTheWindow(SingleInstance &instance, bool raiseTheOther)
{
    using enum SingleInstance::Arrival;
    switch (instance.claim(SingleInstance::defaultPatience, raiseTheOther ? Raise : Quiet)) {
    case SingleInstance::Claim::First:
        return std::nullopt;
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Unanswered:
        // Leaves the switch for the message below: the other copy holds the claim but gave no
        // answer, so this one ends with code 1.
        break;
    }
    console::writeLine(QStringLiteral("quorvik: 此用户已有一个 Quorvik 在运行, 但它没有应答; "
                                      "不再启动第二个 (锁文件 %1)")
                           .arg(instance.lockFilePath()));
    return 1;
}

void raiseOnRequest(SingleInstance &instance, QWidget &window)
{
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     [&window] { bringToFront(window); });
}

void bringToFront(QWidget &window)
{
    // Clears just the minimized bit, so a window that was maximized comes back maximized.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace quorvik

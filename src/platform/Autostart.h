#pragma once

#include <QByteArray>
#include <QString>

namespace quorvik {

// Starting the window at login, minimized. On Linux this is the XDG autostart
// entry of the user, $XDG_CONFIG_HOME/autostart/org.quorvik.Quorvik.desktop
// (~/.config when the variable is unset). The state is read from the desktop
// each time, so an entry that the user removed or disabled in the desktop's
// own settings reads as off at once. Only the user's own folder is written:
// an entry that an administrator put into a system folder ($XDG_CONFIG_DIRS,
// /etc/xdg) is turned off for this user by a hiding entry of the same name.
//
// On Windows this would be the value "Quorvik" under the current user's key
// Software\Microsoft\Windows\CurrentVersion\Run; that is not written yet.
class Autostart
{
public:
    static constexpr char entryName[] = "org.quorvik.Quorvik.desktop";

    // The user's entry, whether it exists or not.
    static QString entryPath();

    // True when the entry in effect (the user's, else a system folder's) runs
    // the program: it exists, is not Hidden=true and not
    // X-GNOME-Autostart-enabled=false.
    static bool isEnabled();

    // Writes the user's entry in one step (a reader sees the old file or the
    // new one), or takes it away. Throws Error, saying which file and why,
    // when the folder or the file cannot be written.
    static void setEnabled(bool enabled);

    // The text of the entry that setEnabled(true) writes.
    static QByteArray entryText();
};

} // namespace quorvik

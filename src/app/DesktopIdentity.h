#pragma once

class QApplication;

namespace quorvik {

// The application id: the desktop entry's and the metainfo's name.
inline constexpr char applicationId[] = "org.quorvik.Quorvik";

// The icon and the desktop entry that the desktop shows for the window.
void applyDesktopIdentity(QApplication &application);

} // namespace quorvik

#pragma once

namespace quorvik {

// Registers the platform integrations (notifications, application
// directories, the preference store), each under its own guard: one that
// fails writes a console line and the others still run. Returns how many failed.
int registerPlatformIntegrations();

} // namespace quorvik

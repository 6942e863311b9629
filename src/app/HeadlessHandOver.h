#pragma once

namespace quorvik {

// Replaces this process by the headless program `program`, with the same
// arguments (argv[0] included): first the one in the folder that holds this
// executable, then the one in `installDir`, a folder given relative to that
// one (empty: nowhere else). Runs before any Qt object exists. Returns only
// when neither could be started, after saying why on standard error, with the
// exit code to end with.
int handOverToHeadless(char **argv, const char *program, const char *installDir);

} // namespace quorvik

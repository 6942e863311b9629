#pragma once

#include <string>

// What this process asks of the system about itself. Plain C++: it may run
// before any Qt object exists.
namespace quorvik::ownProcess {

// The path of this program's executable as the system knows it (symbolic
// links resolved); empty when it cannot tell.
std::string executablePath();

// Replaces this process by the program at `path`, with the arguments `argv`
// (argv[0] included). Returns only when that failed, with the reason (an
// errno value).
int replaceBy(const std::string &path, char **argv);

// Sets the environment variable `name` to `value`, unless it is set already.
void setEnvironmentDefault(const char *name, const char *value);

// The process holds the password: it writes no core when it crashes, and
// no other process of the same user may attach to it or read its memory,
// /proc/PID/fd, io or smaps_rollup (root still may). An exec gives this up:
// each program asks it again, first thing in its main. Does nothing where the
// system has no such setting.
void makeNonDumpable();

// A write to a pipe or socket that nobody reads any more fails (EPIPE)
// instead of ending the process: SIGPIPE is ignored from here on, also in a
// program that this process becomes.
void ignoreBrokenPipes();

} // namespace quorvik::ownProcess

#pragma once

#include "ChildProcess.h"

namespace quorvik::test {

// One run of the real program as a user of its own; everything it writes is
// kept. The test target defines QUORVIK_PATH.
class QuorvikProcess : public ChildProcess
{
public:
    QuorvikProcess(const Profile &profile, const QStringList &arguments,
                   const QList<std::pair<QString, QString>> &extraEnvironment = {})
    {
        start(QStringLiteral(QUORVIK_PATH), arguments, profile.environment(extraEnvironment));
    }
    // With an environment of the test's making (Profile::displaylessEnvironment, ...).
    QuorvikProcess(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        start(QStringLiteral(QUORVIK_PATH), arguments, environment);
    }
};

} // namespace quorvik::test

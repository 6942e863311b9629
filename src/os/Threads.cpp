#include "os/Threads.h"

#include <thread>

#include <pthread.h>
#include <signal.h>

namespace quorvik::os {

void startSignalFreeThread(std::function<void()> body)
{
    // A new thread starts with the mask of the one that makes it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(std::move(body)).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace quorvik::os

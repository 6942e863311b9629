/*
 * Maps a small set of flags onto an epoll set. add and change build their request with asked,
 * which stores the descriptor in epoll's user data, and takeReady reads it back from there to say
 * which one is ready. Each object owns its epoll descriptor and closes it when destroyed.
 */
#include "os/EventSet.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace quorvik::os {

namespace {
// HangUp and Failed are not translated: epoll reports both without being asked.
epoll_event asked(int fd, unsigned events)
{
    epoll_event change{};
    if (events & EventSet::Readable)
        change.events |= EPOLLIN;
    if (events & EventSet::Writable)
        change.events |= EPOLLOUT;
    change.data.fd = fd;
    return change;
}
} // namespace

EventSet::EventSet() : m_fd(epoll_create1(EPOLL_CLOEXEC)) { }

EventSet::~EventSet()
{
    if (m_fd != -1)
        ::close(m_fd);
}

bool EventSet::add(int fd, unsigned events)
{
    epoll_event change = asked(fd, events);
    return epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &change) == 0;
}

bool EventSet::change(int fd, unsigned events)
{
    epoll_event change = asked(fd, events);
    return epoll_ctl(m_fd, EPOLL_CTL_MOD, fd, &change) == 0;
}

void EventSet::remove(int fd)
{
    epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr);
}

int EventSet::takeReady(Ready *ready, int capacity)
{
    epoll_event events[maxReady];
    // The timeout of 0 makes this return at once. With 20 descriptors ready, at most 16 are taken;
    // the others stay ready for the next call. epoll_wait refuses a capacity below 1, which ends
    // as 0 entries.
    const int count = epoll_wait(m_fd, events, capacity < maxReady ? capacity : maxReady, 0);
    for (int i = 0; i < count; ++i) {
        unsigned reported = 0;
        if (events[i].events & EPOLLIN)
            reported |= Readable;
        if (events[i].events & EPOLLOUT)
            reported |= Writable;
        if (events[i].events & EPOLLHUP)
            reported |= HangUp;
        if (events[i].events & EPOLLERR)
            reported |= Failed;
        ready[i] = {events[i].data.fd, reported};
    }
    return count < 0 ? 0 : count;
}

} // namespace quorvik::os

#pragma once

namespace quorvik::os {

// A set of descriptors to watch that is itself one descriptor, readable
// while any of them is ready: an epoll set, level-triggered. An event loop
// watches fd() and takes what is ready without waiting.
class EventSet
{
public:
    enum Event : unsigned {
        Readable = 1u << 0,
        Writable = 1u << 1,
        HangUp = 1u << 2, // only reported
        Failed = 1u << 3, // only reported
    };
    struct Ready
    {
        int fd = -1;
        unsigned events = 0; // of Event
    };

    EventSet();
    ~EventSet();
    EventSet(const EventSet &) = delete;
    EventSet &operator=(const EventSet &) = delete;

    // -1 when the system gave no set.
    int fd() const { return m_fd; }

    // Watches `fd` for `events` (Readable, Writable or both); false when
    // the system refused.
    bool add(int fd, unsigned events);
    // What an added `fd` is watched for from now on; false when refused.
    bool change(int fd, unsigned events);
    void remove(int fd);
    static constexpr int maxReady = 16;
    // Fills up to `capacity` (at most maxReady) entries of `ready` without
    // waiting and returns how many (0 on a failure).
    int takeReady(Ready *ready, int capacity);

private:
    int m_fd;
};

} // namespace quorvik::os

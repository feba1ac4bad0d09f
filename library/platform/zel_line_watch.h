// Waiting for a serial line from two threads that take turns reading it.
//
// LineWatch is the wait of the serial event thread: a port and a stop
// signal in one epoll set. Another thread can take the port out of the set
// and put it back without waking the waiter: while the thread that sent a
// command reads the reply itself, the event thread sleeps on, and a reply
// wakes only its reader. Putting the port back wakes the waiter at once if
// input is waiting by then.
//
// WaitForLineOrSignals is the wait of that other thread: the port, and any
// number of descriptors that wake it (eventfds: a wake-up signal, the
// message queue).
#pragma once

#include "platform/zel_serial_port.h"

#include <atomic>

namespace zel {

class LineWatch {
public:
    explicit LineWatch(const StopSignal& stop);
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    bool Valid() const { return epollFd_ >= 0; }
    // Adds the port (input, hang-up); nothing when it is watched already.
    // False when the set refused it (error stored with SetLastError).
    bool Watch(const SerialPort& port);
    // Takes the watched port out; a thread in Wait is not woken.
    void Unwatch();
    bool Watching() const { return portFd_ >= 0; }

    // Waits at most timeoutMs (-1: no limit). PortEvent bits: kPortStopped,
    // kPortReadable and kPortHangup of the watched port, kPortFailed; 0 after
    // the time-out.
    unsigned Wait(int timeoutMs, PortError& error);

private:
    int epollFd_ = -1;
    int stopFd_ = -1;
    std::atomic<int> portFd_{-1};  // read by the waiting thread
};

// Waits at most timeoutMs (-1: no limit) for input or hang-up of the port
// (null: none) or for any of the descriptors to become readable. PortEvent
// bits: kPortReadable, kPortHangup, kPortStopped (a descriptor is
// readable), kPortFailed; 0 after the time-out.
unsigned WaitForLineOrSignals(const SerialPort* port, const int* fds, int fdCount, int timeoutMs,
                              PortError& error);

}  // namespace zel

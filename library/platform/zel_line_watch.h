// Waiting for a serial line from two threads that take turns reading it.
//
// LineWatch is the wait of the serial event thread: a port, a stop signal
// and a nudge in one epoll set. The port is registered once and stays in the
// set (level-triggered) until it is taken out for good; the nudge asks the
// waiter to leave its wait without stopping (see serial/line_handover.h).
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
    LineWatch(const StopSignal& stop, const StopSignal& nudge);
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
    // kPortNudged, kPortReadable and kPortHangup of the watched port,
    // kPortFailed; 0 after the time-out.
    unsigned Wait(int timeoutMs, PortError& error);

private:
    int epollFd_ = -1;
    int stopFd_ = -1;
    int nudgeFd_ = -1;
    std::atomic<int> portFd_{-1};  // read by the waiting thread
};

// Waits at most timeoutMs (-1: no limit) for input or hang-up of the port
// (null: none) or for any of the descriptors to become readable. PortEvent
// bits: kPortReadable, kPortHangup, kPortStopped (a descriptor is
// readable), kPortFailed; 0 after the time-out.
unsigned WaitForLineOrSignals(const SerialPort* port, const int* fds, int fdCount, int timeoutMs,
                              PortError& error);

}  // namespace zel

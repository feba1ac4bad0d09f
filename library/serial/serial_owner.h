// What the serial layer needs of the object that owns a port: where to
// report the line events it reads, and the few settings the port takes
// from it. The controller implements it; nothing in this folder knows the
// controller itself.
//
// The line events are reported by whichever thread reads the line at the
// time: the serial event thread, or the thread that sent a command while it
// reads the reply itself. One thread reads at a time.
#pragma once

namespace zel {

class SerialOwner {
public:
    virtual ~SerialOwner() = default;

    // The event character (line feed) arrived: scan the reply.
    virtual void OnLineEventChar() = 0;
    virtual void OnLineBreak() = 0;
    // A character with a parity or framing error, an overrun, a receive
    // overflow, or the device is gone.
    virtual void OnLineError() = 0;

    // How long a write may wait for room on the line.
    virtual int LineWriteTimeoutMs() const = 0;
    // How long connecting to a network port may take.
    virtual int LineConnectTimeoutMs() const = 0;
    virtual int LineBaudRate() const = 0;
    // The owner talks to a simulated controller: the port opens no device.
    virtual bool LineIsSimulated() const = 0;
    // The owner's number, sent with the notifications of a wait.
    virtual int LineOwnerNumber() const = 0;
};

}  // namespace zel

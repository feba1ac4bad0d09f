// Who reads the serial line, and how it changes hands.
//
// Two readers take turns on one port:
//   - the watcher: the serial event thread. It reads whatever the line
//     delivers while no command waits for its reply (asynchronous replies,
//     replies read through the wait-for-reply thread, data between commands,
//     breaks, line errors, a device that is gone);
//   - the caller: the thread that sent a synchronous command, from Begin to
//     End. It waits on the line itself and reads its own reply, so that a
//     reply wakes only the thread that waits for it.
//
// What is handed over: the right to read the port and to feed what it reads
// into the receive queue (and its decoder of line marks). Every read and its
// feeding happen under the read lock (LockReads) after MayReadLocked said
// yes, so a turn changes hands only between two whole reads: no byte or half
// of a mark is lost or reordered at the hand-over. Whoever reads reports the
// line events it found (break, line error, event character) on its own
// thread.
//
// What wakes whom:
//   - The port stays in the watcher's epoll set (level-triggered) from
//     AttachWatcher until DetachWatcher or the loss of the device: nothing
//     is registered or taken out per command.
//   - Instead the watcher parks (AwaitWatcherTurn) while a caller owns the
//     line, and stays parked for a short grace time after the last End, so
//     that commands in quick succession hand the line over without a system
//     call and without waking the watcher. It then goes back to its wait on
//     the port; input that arrived meanwhile wakes that wait at once. Data
//     between commands, breaks and a lost device are thus reported by the
//     watcher at most the grace time late.
//   - Begin nudges the watcher (one eventfd write) only when it is in its
//     wait on the port; it then parks. End wakes it (a futex wake) only when
//     it parked for the whole life of a caller; otherwise End costs no
//     system call.
//   - Resume ends the grace time at once: a command whose reply the watcher
//     reads (asynchronous, or through the wait-for-reply thread) calls it
//     before it transmits, and stopping the event thread calls it.
//   - WakeCaller ends the caller's current wait on the line from another
//     thread (abort, release, close); the caller polls CallerWakeFd with the
//     port.
#pragma once

#include "platform/zel_serial_port.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zel {

class LineWatch;

class LineHandover {
public:
    // How long the watcher stays parked after the last End.
    static constexpr std::chrono::milliseconds kGrace{2};

    LineHandover() = default;
    LineHandover(const LineHandover&) = delete;
    LineHandover& operator=(const LineHandover&) = delete;

    // ---- The line itself ---------------------------------------------------
    // A new line is installed: not lost, and a caller of the old one stops
    // reading it.
    void NewLine();
    // The line is closed: a caller stops reading it.
    void LineClosed();
    bool LineLost() const { return lineLost_; }

    // ---- The watcher (serial event thread) ----------------------------------
    // The nudge the watcher's wait set must hold (see LineWatch).
    const StopSignal& Nudge() const { return nudge_; }
    // Registers the watcher's set and port; the port is added to the set.
    void AttachWatcher(LineWatch* watch, SerialPort* port);
    // An earlier watcher still ending leaves a newer one's registration alone.
    void DetachWatcher(LineWatch* watch);
    // Returns when the watcher may wait on the port: no caller owns the line
    // and the grace time after the last End has passed (or Resume was
    // called), or at once when `stop` is set (Resume wakes it for that).
    void AwaitWatcherTurn(const std::atomic<bool>& stop);
    // The watcher's wait reported the nudge: clears it.
    void NudgeSeen() { nudge_.Clear(); }
    // Ends a parked watcher's grace time now.
    void Resume();

    // ---- The caller ----------------------------------------------------------
    // Makes the calling thread the reader of the port. False when it cannot
    // be (no watcher serves this port, the device is gone, another caller
    // reads): the watcher then goes on reading.
    bool Begin(std::shared_ptr<SerialPort> port);
    // Gives the line back to the watcher.
    void End();
    // The port the caller may read for its next wait; null when the line was
    // closed or lost meanwhile (then the caller's reference is dropped
    // outside the lock, and the wait only waits for its wake-up).
    SerialPort* CallerPort();
    int CallerWakeFd() const { return callerWake_.Fd(); }
    // After a caller's wait that reported its wake-up descriptor.
    void CallerWakeSeen();
    // Ends the caller's current wait from another thread. Nothing when no
    // other thread reads.
    void WakeCaller();
    // True while a caller reads the line (on any thread).
    bool CallerReading() const { return callerReading_; }

    // ---- Reading -------------------------------------------------------------
    // Held for each read and its feeding into the receive queue.
    std::unique_lock<std::mutex> LockReads() { return std::unique_lock<std::mutex>(lock_); }
    // With the read lock held: may this reader read the port now?
    bool MayReadLocked(const SerialPort& port, bool asCaller) const {
        return (callerPort_.get() == &port) == asCaller && !lineLost_;
    }
    // With the read lock held: the device is gone; its port is not watched
    // again.
    void MarkLostLocked(const SerialPort& port);

private:
    void WakeWatcherLocked();

    mutable std::mutex lock_;
    LineWatch* watch_ = nullptr;              // the watcher's wait set
    SerialPort* watchPort_ = nullptr;         // the port the watcher reads
    std::shared_ptr<SerialPort> callerPort_;  // the port the caller reads, if any
    std::atomic<bool> callerMayRead_{false};  // cleared when that port is closed or gone
    std::atomic<bool> callerReading_{false};
    std::atomic<std::thread::id> callerThread_{};
    std::atomic<bool> lineLost_{false};
    StopSignal callerWake_;                   // ends the caller's wait on the line
    std::atomic<bool> callerWoken_{false};    // callerWake_ may be signalled

    // The watcher's side, guarded by lock_.
    StopSignal nudge_;                        // in the watcher's wait set
    std::condition_variable parked_;
    bool watching_ = false;                   // the watcher is in (or enters) its wait on the port
    bool nudged_ = false;                     // nudge_ signalled since the watcher last parked
    bool waitsForEnd_ = false;                // the watcher sleeps until End without a time-out
    bool resumeNow_ = false;
    std::chrono::steady_clock::time_point lastEnd_{};
};

}  // namespace zel

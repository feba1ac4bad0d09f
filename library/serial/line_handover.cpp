#include "serial/line_handover.h"

#include "platform/zel_line_watch.h"

namespace zel {

using Clock = std::chrono::steady_clock;

void LineHandover::NewLine() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        callerMayRead_ = false;
        lineLost_ = false;
    }
    WakeCaller();
}

void LineHandover::LineClosed() {
    callerMayRead_ = false;
    WakeCaller();
}

// ---- The watcher ---------------------------------------------------------------

void LineHandover::AttachWatcher(LineWatch* watch, SerialPort* port) {
    std::lock_guard<std::mutex> lock(lock_);
    watch_ = watch;
    watchPort_ = port;
    if (watch && port && !lineLost_) watch->Watch(*port);
}

void LineHandover::DetachWatcher(LineWatch* watch) {
    std::lock_guard<std::mutex> lock(lock_);
    if (watch_ != watch) return;
    watch_ = nullptr;
    watchPort_ = nullptr;
}

void LineHandover::AwaitWatcherTurn(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(lock_);
    watching_ = false;
    nudged_ = false;
    for (;;) {
        if (stop) break;
        const Clock::time_point resumeAt = lastEnd_ + kGrace;
        const bool graceOver = Clock::now() >= resumeAt;
        if (!callerReading_ && (resumeNow_ || graceOver)) break;
        if (!graceOver) {
            // Within the grace time after an End: the next command of a
            // quick succession takes the line back without waking us.
            parked_.wait_until(lock, resumeAt);
        } else {
            // A caller that has held the line longer than the grace time
            // may wait for its reply a long time: sleep until its End.
            waitsForEnd_ = true;
            parked_.wait(lock);
            waitsForEnd_ = false;
        }
    }
    resumeNow_ = false;
    watching_ = true;
}

void LineHandover::Resume() {
    std::lock_guard<std::mutex> lock(lock_);
    if (watching_) return;
    resumeNow_ = true;
    parked_.notify_one();
}

void LineHandover::WakeWatcherLocked() {
    if (waitsForEnd_) parked_.notify_one();
}

// ---- The caller ------------------------------------------------------------------

bool LineHandover::Begin(std::shared_ptr<SerialPort> port) {
    if (!port) return false;
    std::lock_guard<std::mutex> lock(lock_);
    if (!watch_ || watchPort_ != port.get() || lineLost_ || callerPort_) return false;
    callerPort_ = std::move(port);
    callerThread_ = std::this_thread::get_id();
    if (callerWoken_.exchange(false)) callerWake_.Clear();  // a wake-up meant for an earlier wait
    callerMayRead_ = true;
    callerReading_ = true;
    // A watcher in its wait on the port would be woken by the reply too.
    if (watching_ && !nudged_) {
        nudged_ = true;
        nudge_.Signal();
    }
    return true;
}

void LineHandover::End() {
    std::shared_ptr<SerialPort> port;
    {
        std::lock_guard<std::mutex> lock(lock_);
        callerReading_ = false;
        callerMayRead_ = false;
        callerThread_ = std::thread::id();
        port = std::move(callerPort_);
        lastEnd_ = Clock::now();
        WakeWatcherLocked();
    }
    // The last reference of a port closed meanwhile closes it here, outside
    // the lock.
    port.reset();
}

SerialPort* LineHandover::CallerPort() {
    std::shared_ptr<SerialPort> released;
    std::lock_guard<std::mutex> lock(lock_);
    if (callerMayRead_ && !lineLost_) return callerPort_.get();
    released = std::move(callerPort_);  // closed or gone: not kept open by this wait
    return nullptr;
}

void LineHandover::CallerWakeSeen() {
    callerWoken_ = false;
    callerWake_.Clear();
}

void LineHandover::WakeCaller() {
    if (!callerReading_ || callerThread_.load() == std::this_thread::get_id()) return;
    callerWoken_ = true;
    callerWake_.Signal();
}

// ---- Reading ---------------------------------------------------------------------

void LineHandover::MarkLostLocked(const SerialPort& port) {
    lineLost_ = true;
    if (watch_ && watchPort_ == &port) watch_->Unwatch();
}

}  // namespace zel

#include "serial/ser_thread.h"

#include "platform/zel_system.h"
#include "serial/kv_serial.h"
#include "serial/receive_queue.h"
#include "serial/wait_for_reply_thread.h"
#include "support/error_report.h"
#include "support/library_state.h"
#include "support/protocol_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace zel {

namespace {

thread_local const TSerThread* tCurrentSerThread = nullptr;

void ShowThreadException(const char* format, const char* what, int place) {
    char text[512];
    std::snprintf(text, sizeof text, format, what ? what : "", 0u);
    ErrorMessageBox(0, text, KvLoadText(100).c_str(), kModuleSerial, place, ZEL_MB_ICONWARNING | ZEL_MB_OK);
}

}  // namespace

TSerThread::TSerThread(TKvSerial* serial) : pSTSerial(serial), watch_(stop_, serial->Handover().Nudge()) {
    port_ = serial->Port();
    if (TestPointSet(kTpThreadKept)) serial->unWaitMode |= ZEL_WAIT_KEEP_THREAD;
    serial->nSTExpectedLines = 0;
    serial->nSTEventCount = 0;
    if (serial->unWaitMode & ZEL_WAIT_MASK_IN_THREAD) serial->SetPortEventMask(serial->unEventMask);
    if (port_ && watch_.Valid()) serial->Handover().AttachWatcher(&watch_, port_.get());
    KvGProtLog("[TSerThread::TSerThread() done]\r\n", kLogTrace);
    thread_ = std::thread([this] { Execute(); });
}

TSerThread::~TSerThread() {
    Terminate();
    if (thread_.joinable()) {
        if (IsCurrentThread())
            thread_.detach();
        else
            thread_.join();
    }
}

void TSerThread::Terminate() {
    terminated_ = true;
    stop_.Signal();
    pSTSerial->Handover().Resume();  // a parked thread sees the flag
}

bool TSerThread::WaitFor(uint32_t ms) {
    std::unique_lock<std::mutex> lock(endedLock_);
    return endedCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_.load(); });
}

bool TSerThread::IsCurrentThread() const { return tCurrentSerThread == this; }

const TSerThread* TSerThread::Current() { return tCurrentSerThread; }

bool TSerThread::DeviceLost() const { return pSTSerial->LineLost(); }

void TSerThread::KvSTOnEventChar() { pSTSerial->ReportLineEvents(kEvRxFlag); }

void TSerThread::Execute() {
    tCurrentSerThread = this;
    const ProtocolControllerScope tag(pSTSerial->pOwner ? pSTSerial->pOwner->LineOwnerNumber() : 0);
    KvGProtLog("[TSerThread::Execute()]\r\n", kLogTrace);
    try {
        while (!terminated_) {
            KvGProtLog("[TSerThread::Processing WaitCommEvent()]\r\n", kLogTrace);
            unsigned bits = 0;
            if (!WaitCommEvent(bits)) {
                KvGProtLog("[TSerThread::WaitCommEvent failed]\r\n", kLogError);
                // A wait that fails at once must not spin: pause briefly
                // (the stop signal still ends the pause).
                PortError ignored;
                port_->WaitForEvents(stop_, 10, false, ignored);
                continue;
            }
            ProtocolBatch batch;  // this event's lines: one write, before the next wait
            KvGProtLog("[TSerThread::WaitCommEvent() returned %d]\r\n", static_cast<int>(bits), kLogTrace);
            pSTSerial->ReportLineEvents(bits);
            pSTSerial->WakeDeferredWorker();
        }
    } catch (const EAbort& e) {
        ShowThreadException("Exception EAbort raised in Thread Handler: %s at %X", e.what(), 1985);
    } catch (const std::exception& e) {
        ShowThreadException("Exception raised in Thread Handler: %s at %X", e.what(), 1994);
        KvGProtLog("[Exception raised in Thread Handler: %s]\r\n", e.what(), kLogError);
    } catch (...) {
        ShowThreadException("Exception raised in Thread Handler: %s at %X", "unknown exception", 1994);
        KvGProtLog("[Exception raised in Thread Handler: %s]\r\n", "unknown exception", kLogError);
    }
    pSTSerial->WakeDeferredWorker();  // an event handled when the thread ended
    pSTSerial->Handover().DetachWatcher(&watch_);
    KvGProtLog("[TSerThread(%.08x)::Execute() terminated]\r\n", ThreadId(), kLogTrace);
    // The port is closed by whoever lets go of it last: CloseIt, or this
    // thread when it ended after CloseIt had stopped waiting for it.
    port_.reset();
    pSTSerial->EventThreadEnded();
    {
        std::lock_guard<std::mutex> lock(endedLock_);
        ended_ = true;
    }
    endedCv_.notify_all();
}

bool TSerThread::WaitCommEvent(unsigned& bits) {
    bits = 0;
    for (;;) {
        if (terminated_) return true;
        PortError error = PortError::kNone;
        // Without its own wait set (none could be made) the thread waits on
        // the port alone, and nobody else reads the line.
        if (watch_.Valid()) pSTSerial->Handover().AwaitWatcherTurn(terminated_);
        if (terminated_) return true;
        const unsigned woke = watch_.Valid() ? watch_.Wait(-1, error)
                                             : port_->WaitForEvents(stop_, -1, !DeviceLost(), error);
        if (woke & kPortStopped) return true;  // as an empty event mask: no bits
        if (woke & kPortNudged) {
            // A caller takes the line: park. Its reply may have arrived by
            // the time this thread ran; that is no wake-up of its own.
            pSTSerial->Handover().NudgeSeen();
        } else if (woke & (kPortReadable | kPortHangup | kPortFailed)) {
            ++wakeups_;
        }
        if (woke & kPortFailed) {
            const int number = LastError();
            char text[300];
            KvShowLastError("GetLastError returned: ", text, sizeof text);
            KvGProtLog("[TSerThread::Execute(), WaitCommEvent-Error %d, %s]\r\n", number, text, kLogError);
            return false;
        }
        if (!(woke & (kPortReadable | kPortHangup))) continue;
        const unsigned found = pSTSerial->ReadLineEvents(*port_, (woke & kPortHangup) != 0, false);
        if (found) {
            bits = found;
            return true;
        }
    }
}

}  // namespace zel

// The information box and the built-in self-tests.
#include "interface/export_frame.h"
#include "interface/library_frame.h"

#include "platform/zel_clock.h"
#include "platform/zel_messages.h"
#include "platform/zel_system.h"
#include "serial/kv_serial.h"
#include "serial/wait_for_reply_thread.h"
#include "support/error_report.h"
#include "support/protocol_log.h"

#include <zelcomm/zelcomm.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

using namespace zel;

namespace {

// Place numbers of the self-test boxes.
constexpr int kPlaceInfo = 7001;
constexpr int kPlaceTestOne = 7101;
constexpr int kPlaceTestException = 7103;
constexpr int kPlaceThreadException = 7104;

// Replies of test 1 go into buffers of 128 characters.
constexpr size_t kTestReplySize = 128;
// Time limit of the wait-for-reply thread exercises.
constexpr int kThreadTestLimitMs = 15000;

// Reads the run of decimal digits at pos and leaves pos just past that run and one following
// separator. The value stops growing once it exceeds 100000000, so it stays within int. For
// example, "6.1.2" from pos 0 gives 6 (pos 2), then 1 (pos 4), then 2 (pos 5). A non-digit at pos
// gives 0 and skips that one character.
int KernelNumber(const std::string& release, size_t& pos) {
    long value = 0;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
        if (value < 100000000) value = value * 10 + (release[pos] - '0');
        ++pos;
    }
    if (pos < release.size()) ++pos;
    return static_cast<int>(value);
}

// Both buffers are allocated with nothrow, so a failed allocation returns ZEL_ERR_NO_MEMORY
// instead of throwing. The call returns 0 once the box has been shown.
int InfoImpl() {
    TController* c = Controller();
    if (!c) return ZEL_ERR_NO_CONTROLLER;
    std::unique_ptr<char[]> text(new (std::nothrow) char[1024]);
    std::unique_ptr<char[]> status(new (std::nothrow) char[512]);
    if (!text || !status) return ZEL_ERR_NO_MEMORY;

    PlatformInfo info;
    const bool known = ReadPlatformInfo(info);
    size_t pos = 0;
    // The three calls share pos, so major, minor and build are consecutive numbers of the release
    // text. When the platform info cannot be read, all three are 0 and csd is empty.
    const int major = known ? KernelNumber(info.release, pos) : 0;
    const int minor = known ? KernelNumber(info.release, pos) : 0;
    const int build = known ? KernelNumber(info.release, pos) : 0;
    const std::string csd = known ? info.sysname + " " + info.release + " " + info.version + " " + info.machine
                                  : std::string();
    // The port is printed 1-based, since nCPort is stored 0-based.
    if (c->bCConnected)
        std::snprintf(status.get(), 512, "Connected to %.200s at COM%d, Baudrate %d, Mode=%u/%d", c->sCName.c_str(),
                      c->nCPort + 1, BaudRateOfCode(c->ucCBaudCode), c->pCSerial->unLineMode.load(),
                      static_cast<int>(c->ucCSignalMode));
    else
        std::snprintf(status.get(), 512, "Not connected to Controller");
    // The precision limits on the name and platform texts keep those parts bounded; snprintf cuts
    // anything beyond 1023 characters.
    std::snprintf(text.get(), 1024,
                  "ZelComm.dll Version 1.012\n\nStatus:\n\nRunning on %s\nWin32Platform=%d\nWin32MajorVersion=%d\n"
                  "Win32MinorVersion=%d\nWin32BuildNumber=%d\nWin32CSDVersion=%.300s\n\n%s",
                  "WIN32_NT", 2, major, minor, build, csd.c_str(), status.get());
    ErrorMessageBox(ActiveWindow(), text.get(), KvLoadText(101).c_str(), kModuleInterface, kPlaceInfo,
                    ZEL_MB_ICONINFORMATION | ZEL_MB_OK);
    return 0;
}

// A null what prints as empty. The format's second conversion receives 0u.
void ShowException(const char* format, const char* what, int place) {
    char text[400];
    std::snprintf(text, sizeof text, format, what ? what : "", 0u);
    ErrorMessageBox(ActiveWindow(), text, KvLoadText(100).c_str(), kModuleInterface, place,
                    ZEL_MB_ICONWARNING | ZEL_MB_OK);
}

// When not connected, nothing is sent and 0 is returned. Each command runs only if the one before
// returned 0; the first nonzero code is returned, and then no box is shown.
int TestConversation(TController& c) {
    if (!c.bCConnected) return 0;
    char dim[kTestReplySize], limits[kTestReplySize], identify[kTestReplySize];
    int code = ExecuteCommandInternal("getdim", 1, dim, sizeof dim);
    if (code == 0) code = ExecuteCommandInternal("getlimit", 3, limits, sizeof limits);
    if (code == 0) code = ExecuteCommandInternal("identify", 1, identify, sizeof identify);
    if (code != 0) return code;
    char text[600];
    std::snprintf(text, sizeof text, "ZelCommTest:\n\ngetdim replied %s\ngetlimit replied %s\nidentify replied %s",
                  dim, limits, identify);
    ErrorMessageBox(ActiveWindow(), text, KvLoadText(100).c_str(), kModuleInterface, kPlaceTestOne,
                    ZEL_MB_ICONINFORMATION | ZEL_MB_OK);
    return 0;
}

// The return code of the unknown command is both logged and returned to ZelCommTest.
int TestUnknownCommand() {
    KvGProtLog("[ZelCommTest, Executing unknown command (xyz)]\r\n", kLogTrace);
    char reply[256];
    const int code = ExecuteCommandInternal("xyz", 1, reply, sizeof reply);
    KvGProtLog("[ZelCommTest, xyz returned %d]\r\n", code, kLogTrace);
    return code;
}

// Raises the controller's time-out to 20000 for one command, then sets it to 200. A std::exception
// thrown by the command is shown in a box, and the returned code stays 0.
int TestLongTimeout() {
    KvGProtLog("[ZelCommTest, Testing break condition with command (xyz) and 20sec timeout]\r\n", kLogTrace);
    TController* c = Controller();
    if (!c) return -1;
    c->nCTimeout = 20000;
    int code = 0;
    try {
        char reply[256];
        code = ExecuteCommandInternal("xyz", 1, reply, sizeof reply);
    } catch (const std::exception& e) {
        ShowException("Exception raised in ExecuteCommand(): %s at %X", e.what(), kPlaceTestException);
    }
    KvGProtLog("[ZelCommTest, xyz (no timeout) returned %d]\r\n", code, kLogTrace);
    // The controller is looked up again after the command. If it is gone, -1 is returned without
    // setting the time-out.
    c = Controller();
    if (!c) return -1;
    c->nCTimeout = 200;
    return code;
}

// Test 4 runs MyBeep, test 5 runs MySleep, and any other number runs WaitForReply. Each gets a
// 15000 ms limit passed by pointer. The function always returns 0; a std::exception is shown and
// logged.
int TestWaitThread(TController& c, int test) {
    TKvSerial& serial = *c.pCSerial;
    // The new thread object replaces (and releases) the one before it.
    serial.ReplaceWaitForReplyThread(std::make_unique<TWaitForReplyThread>(&serial));
    // The pointer is fetched after the replacement, so it refers to the new thread object.
    TWaitForReplyThread* thread = serial.WaitForReplyThread();
    KvGProtLog("[ZelCommTest(), WaitForReplyThread::RunWaitForReply(%d ms)]\r\n", kThreadTestLimitMs, kLogTrace);
    try {
        int limit = kThreadTestLimitMs;
        const TWaitForReplyThread::ThreadFunction function = test == 4   ? TWaitForReplyThread::MyBeep
                                                             : test == 5 ? TWaitForReplyThread::MySleep
                                                                         : TWaitForReplyThread::WaitForReply;
        thread->Run(function, thread, &limit, true);
    } catch (const std::exception& e) {
        ShowException("Exception raised in Thread Handler: %s at %X", e.what(), kPlaceThreadException);
        KvGProtLog("[ZelCommTest(), WaitForReplyThread::RunWaitForReply, %s]\r\n", e.what(), kLogTrace);
    }
    KvGProtLog("[ZelCommTest(), WaitForReplyThread::RunWaitForReply returned]\r\n", kLogTrace);
    return 0;
}

// Does nothing unless a wait thread exists and is running. After the abort, it waits up to 200 ms
// for the run-done event, logs which result came back, then dispatches every posted message still
// queued.
int TestAbortThread(TController& c) {
    TWaitForReplyThread* thread = c.pCSerial->WaitForReplyThread();
    if (!thread || !thread->Running()) return 0;
    try {
        KvGProtLog("[ZelCommTest(), WaitForReplyThread->AbortThread()...]\r\n", kLogTrace);
        thread->AbortThread();
        // The abort releases the run; the parked worker itself is only
        // joined when its object is released.
        const uint32_t result = thread->EventRunDone.Wait(200);
        if (result == kWaitObject0)
            KvGProtLog("[WaitForSingleObject returned WAIT_OBJECT_0]\r\n", kLogTrace);
        else if (result == kWaitTimeout)
            KvGProtLog("[WaitForSingleObject returned TIMEOUT]\r\n", kLogTrace);
        else if (result == kWaitAbandoned)
            KvGProtLog("[WaitForSingleObject returned WAIT_ABANDONED]\r\n", kLogTrace);
        else
            KvGProtLog("[WaitForSingleObject returned %d, %d]\r\n", static_cast<int>(result),
                       static_cast<int>(TickCount()), kLogTrace);
        PostedMessage msg;
        // Loops until PeekMessage reports the queue empty; each message is logged before it is
        // dispatched.
        while (PeekMessage(msg)) {
            KvGProtLog("[ZelCommTest(), PeekMessage() returned\nHWND=0x%x, Message=0x%x, LParam=0x%x, WParam=0x%x]\r\n",
                       static_cast<intptr_t>(msg.window), static_cast<int>(msg.message), static_cast<int>(msg.lParam),
                       static_cast<int>(msg.wParam), kLogTrace);
            DispatchMessage(msg);
        }
        KvGProtLog("[ZelCommTest(), WaitForReplyThread->AbortThread() done]\r\n", kLogTrace);
    } catch (const std::exception& e) {
        ShowException("Exception raised in Thread Handler: %s at %X", e.what(), kPlaceThreadException);
    }
    return 0;
}

// Tests 1 and 4 to 7 return 0 when there is no controller. Test 3 returns -1 in that case, and
// test 2 does no controller check here. Unknown test numbers return 0 and do nothing.
int TestImpl(int test) {
    TController* c = Controller();
    switch (test) {
    case 1: return c ? TestConversation(*c) : 0;
    case 2: return TestUnknownCommand();
    case 3: return TestLongTimeout();
    case 4:
    case 5:
    case 6: return c ? TestWaitThread(*c, test) : 0;
    case 7: return c ? TestAbortThread(*c) : 0;
    default: return 0;
    }
}

}  // namespace

extern "C" {

// Both read or use the controller's connection: they pass the line gate.
ZELCOMM_API int ZelCommInfo(void) {
    return RunLineExport(ZEL_ERR_NO_MEMORY, [] { return InfoImpl(); });
}

// A test runs only when confirm equals test; otherwise the call returns 0 without acting.
// bad_alloc is rethrown so it reaches RunLineExport instead of being shown. Any other
// std::exception is shown in a box, and the call returns 0.
ZELCOMM_API int ZelCommTest(int reserved, int test, int confirm) {
    (void)reserved;
    return RunLineExport(ZEL_OK, [&] {
        if (test != confirm) return 0;
        try {
            return TestImpl(test);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            ShowException("Exception raised in Thread Handler: %s at %X", e.what(), kPlaceThreadException);
            return 0;
        }
    });
}

}  // extern "C"

// Controllers made with ZelCreateController: bad handles, what is per
// controller (gate, demo mode, line, last error) and what the library's own
// controller keeps, destroying during a wait, the line claim, the protocol
// tag, and two controllers answering two threads at once without a reply
// crossing over. Run under ThreadSanitizer as well.
#include "common/library_fixture.h"
#include "platform/zel_messages.h"
#include "serial/pty_peer.h"
#include "support/protocol_log.h"

#include <zelcomm/zelcomm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Answers "version" with its own reply after an optional delay, and
// "st" with "0"; anything else is not answered.
class AnsweringPeer {
public:
    // The reader thread starts in the constructor body, after every member, including the atomics
    // it reads, is initialized.
    AnsweringPeer(zeltest::PtyPeer& pty, std::string version, std::chrono::milliseconds delay = 0ms)
        : pty_(pty), version_(std::move(version)), delay_(delay) {
        thread_ = std::thread([this] { Run(); });
    }
    // Run checks stop_ at least every 10 ms, so join returns soon, apart from a pending version
    // delay.
    ~AnsweringPeer() {
        stop_ = true;
        thread_.join();
    }
    // While held, nothing is answered.
    void Hold(bool hold) { hold_ = hold; }
    // Every complete line received is counted, held or not; tests wait for a change in this count
    // to know a command has reached the peer.
    int Lines() const { return lines_; }

private:
    void Run() {
        std::string pending;
        while (!stop_) {
            pollfd p{pty_.Master(), POLLIN, 0};
            // The 10 ms poll timeout lets the loop see stop_ even when nothing arrives.
            if (::poll(&p, 1, 10) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<size_t>(n));
            // Lines are split on CRLF and a partial tail stays in pending: "ver" then
            // "sion\r\nst\r\n" gives the two lines "version" and "st".
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                ++lines_;
                // Held lines are counted but never answered, and they are not answered later
                // either.
                if (hold_) continue;
                if (line == "version") {
                    // The delay sleeps the reader thread itself, so lines that follow wait behind
                    // it.
                    std::this_thread::sleep_for(delay_);
                    pty_.Send(version_ + "\r\n");
                } else if (line == "st") {
                    pty_.Send("0\r\n");
                }
            }
        }
    }

    zeltest::PtyPeer& pty_;
    const std::string version_;
    const std::chrono::milliseconds delay_;
    // These are atomic because the test thread writes stop_ and hold_ and reads lines_ while the
    // reader thread runs.
    std::atomic<bool> stop_{false}, hold_{false};
    std::atomic<int> lines_{0};
    std::thread thread_;
};

class ControllerHandles : public zeltest::LibraryFixture {
protected:
    void TearDown() override {
        // Entries cleared by Destroyed are null here, and those calls end with ZEL_ERR_HANDLE
        // instead of destroying anything twice.
        for (ZelController* c : created_) ZelDestroyController(c);
        LibraryFixture::TearDown();
        zel::ResetMessageState();
    }

    // The connect sequence only opens the line ("Skip"): the peers need not
    // play a whole controller.
    void LoadWithoutConnectDialogue(const std::string& more = "") {
        Load(("[Startup]\nUseDefaultConnectString=0\nConnectString=Skip\nTimeOut=3000\n" + more).c_str());
    }

    ZelController* Create() {
        ZelController* c = nullptr;
        EXPECT_EQ(ZelCreateController(&c), ZEL_OK) << ZelLastErrorText();
        // Only handles that were actually created are kept for TearDown.
        if (c) created_.push_back(c);
        return c;
    }

    // A failing step is only recorded as a test failure, and the handle is returned anyway, so
    // callers go on with it.
    ZelController* OpenOnLine(const std::string& line) {
        ZelController* c = Create();
        EXPECT_EQ(ZelSetPortH(c, line.c_str()), ZEL_OK);
        EXPECT_EQ(InitControllerH(c, ZEL_TYPE_DEFAULT, 3, 0, 0, 0, 0, 0), ZEL_OK) << ZelLastErrorText();
        EXPECT_EQ(OpenControllerH(c), ZEL_OK) << ZelLastErrorText();
        return c;
    }

    // This clears the handle's entry so TearDown does not destroy it a second time.
    void Destroyed(ZelController* c) {
        for (auto& k : created_)
            if (k == c) k = nullptr;
    }

    std::vector<ZelController*> created_;
};

TEST_F(ControllerHandles, BadHandlesFailWithTheirReason) {
    Load(nullptr);
    ZelController* gone = Create();
    ASSERT_EQ(ZelDestroyController(gone), ZEL_OK);
    Destroyed(gone);
    // A value this load never handed out (another load's tag is random).
    ZelController* foreign = reinterpret_cast<ZelController*>(uintptr_t{0x5a5a5a5a00000001});
    struct Case {
        const char* name;
        ZelController* handle;
        const char* reason;
    } cases[] = {{"null", nullptr, "null"},
                 {"destroyed", gone, "was destroyed"},
                 {"foreign", foreign, "another load"}};
    char reply[256];
    int number = 0;
    for (const Case& k : cases) {
        // Each bad handle is tried on five calls, and every one must give ZEL_ERR_HANDLE with that
        // handle's own reason in the error text.
        const std::vector<std::pair<const char*, std::function<int()>>> calls = {
            {"ExecuteCommandH", [&] { return ExecuteCommandH(k.handle, "version", 1, reply); }},
            {"GetPosAH", [&] { return GetPosAH(k.handle, reply, 1); }},
            {"AbortCommandH", [&] { return AbortCommandH(k.handle); }},
            {"ZelControllerNumberH", [&] { return ZelControllerNumberH(k.handle, &number); }},
            {"ZelDestroyController", [&] { return ZelDestroyController(k.handle); }}};
        for (const auto& call : calls) {
            EXPECT_EQ(call.second(), ZEL_ERR_HANDLE) << k.name << " " << call.first;
            EXPECT_NE(std::string(ZelLastErrorText()).find(k.reason), std::string::npos)
                << k.name << " " << call.first << ": " << ZelLastErrorText();
        }
    }
}

TEST_F(ControllerHandles, AHandleOfAnotherLoadOfTheLibraryIsRefused) {
    Load(nullptr);
    // This opens a second load of the library, whose handles are checked against its own tag and
    // not against ours.
    void* other = ::dlopen(ZELCOMM_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr) << ::dlerror();
    using CreateCall = int (*)(ZelController**);
    using DestroyCall = int (*)(ZelController*);
    auto create = reinterpret_cast<CreateCall>(::dlsym(other, "ZelCreateController"));
    auto destroy = reinterpret_cast<DestroyCall>(::dlsym(other, "ZelDestroyController"));
    ASSERT_TRUE(create && destroy);
    ZelController* theirs = nullptr;
    ASSERT_EQ(create(&theirs), ZEL_OK);
    EXPECT_EQ(OpenControllerH(theirs), ZEL_ERR_HANDLE);
    EXPECT_NE(std::string(ZelLastErrorText()).find("another load"), std::string::npos) << ZelLastErrorText();
    // And ours is nothing to the other load.
    ZelController* ours = Create();
    // The refusal goes both ways: the other load rejects our handle but still destroys its own.
    EXPECT_EQ(destroy(ours), ZEL_ERR_HANDLE);
    EXPECT_EQ(destroy(theirs), ZEL_OK);
    ::dlclose(other);
}

// Mode=DEMO is the library's own controller's; a handle is put in demo mode
// on its own, and each keeps its own simulated stage and parameter stack.
TEST_F(ControllerHandles, DemoModeAndStagesArePerController) {
    Load("[Startup]\nMode=DEMO\n");
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
    ASSERT_EQ(OpenController(), ZEL_OK);
    ZelController* c = Create();
    ASSERT_EQ(InitControllerH(c, ZEL_TYPE_DEFAULT, 2, 0, 0, 0, 0, 0), ZEL_OK);
    // Mode=DEMO applies only to the library's own controller, so this handle tries to open a real
    // line and fails.
    EXPECT_NE(OpenControllerH(c), ZEL_OK) << "a new controller is not in demo mode: it opens its line";
    ASSERT_EQ(ZelSetDemoH(c, 1), ZEL_OK);
    ASSERT_EQ(OpenControllerH(c), ZEL_OK) << ZelLastErrorText();
    // Demo mode can be switched only while the handle is not connected.
    EXPECT_EQ(ZelSetDemoH(c, 0), ZEL_ERR_BUSY) << "not while connected";

    ASSERT_EQ(MoveAbsoluteAutoReply("1", "2", "3", nullptr), ZEL_OK);
    // c has two axes, so only two targets are given; the positions read back show that the two
    // simulated stages stay apart.
    ASSERT_EQ(MoveAbsoluteAutoReplyH(c, "-7", "8", nullptr, nullptr), ZEL_OK);
    char own[4][256], other[4][256];
    ASSERT_EQ(GetPos(own[0], own[1], own[2], own[3]), ZEL_OK);
    ASSERT_EQ(GetPosH(c, other[0], other[1], other[2], other[3]), ZEL_OK);
    EXPECT_EQ(std::stod(own[0]), 1);
    EXPECT_EQ(std::stod(own[2]), 3);
    EXPECT_EQ(std::stod(other[0]), -7);
    EXPECT_EQ(std::stod(other[1]), 8);

    EXPECT_EQ(CloseControllerH(c), ZEL_OK);
    // Closing c ends only its own connection.
    EXPECT_EQ(GetPosH(c, other[0], other[1], other[2], other[3]), ZEL_ERR_NOT_CONNECTED);
    EXPECT_EQ(GetPos(own[0], own[1], own[2], own[3]), ZEL_OK) << "the library's own stays connected";
}

// While a command waits on one controller, the other answers at once and a
// second command on the waiting one is refused as busy.
TEST_F(ControllerHandles, TheGateIsPerController) {
    zeltest::PtyPeer lineA, lineB;
    AnsweringPeer peerA(lineA, "1.50"), peerB(lineB, "2.50");
    LoadWithoutConnectDialogue();
    ZelController* a = OpenOnLine(lineA.SlavePath());
    ZelController* b = OpenOnLine(lineB.SlavePath());
    // With A held, its "version" is never answered; waiting for the line count to change ensures
    // the first command was sent before the second is tried.
    peerA.Hold(true);
    const int before = peerA.Lines();
    auto waiting = std::async(std::launch::async, [&] {
        char reply[256];
        return ExecuteCommandH(a, "version", 1, reply);
    });
    while (peerA.Lines() == before) std::this_thread::sleep_for(1ms);
    char reply[256];
    // While that command waits, a second command on the same controller is refused at once.
    EXPECT_EQ(ExecuteCommandH(a, "version", 1, reply), ZEL_ERR_BUSY);
    const auto start = Clock::now();
    ASSERT_EQ(ExecuteCommandH(b, "version", 1, reply), ZEL_OK) << ZelLastErrorText();
    EXPECT_STREQ(reply, "2.50");
    // B answers within a second while A's wait, limited by TimeOut=3000, is still running.
    EXPECT_LT(Clock::now() - start, 1s) << "the other controller waited for the held one";
    const auto reset = Clock::now();
    EXPECT_EQ(ResetCommH(a), ZEL_OK);
    const int code = waiting.get();
    EXPECT_NE(code, ZEL_OK);
    // Ending within 2 s, below the 3000 ms timeout, shows that the reset, not the timeout, ended
    // the wait.
    EXPECT_LT(Clock::now() - reset, 2s) << "the reset ended the wait";
}

TEST_F(ControllerHandles, DestroyingEndsAWaitOfAnotherThread) {
    zeltest::PtyPeer line;
    AnsweringPeer peer(line, "1.50");
    // With a 60-second timeout, only the destroy can end the wait within the 3 s checked below.
    LoadWithoutConnectDialogue("TimeOut=60000\n");
    ZelController* c = OpenOnLine(line.SlavePath());
    peer.Hold(true);
    const int before = peer.Lines();
    auto waiting = std::async(std::launch::async, [&] {
        char reply[256];
        const int code = ExecuteCommandH(c, "version", 1, reply);
        // The error text is read in the waiting thread right after its own call.
        return std::make_pair(code, std::string(ZelLastErrorText()));
    });
    while (peer.Lines() == before) std::this_thread::sleep_for(1ms);
    const auto start = Clock::now();
    ASSERT_EQ(ZelDestroyController(c), ZEL_OK);
    Destroyed(c);
    const auto result = waiting.get();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(result.first, ZEL_ERR_HANDLE);
    EXPECT_NE(result.second.find("destroyed"), std::string::npos) << result.second;
    // After it is destroyed, the handle stays refused by every call.
    EXPECT_EQ(OpenControllerH(c), ZEL_ERR_HANDLE);
}

TEST_F(ControllerHandles, ALineIsOpenedByOneControllerOnly) {
    zeltest::PtyPeer line;
    // COM1 maps to the same device, so the library's own controller (Port=1) targets the line that
    // first holds.
    LoadWithoutConnectDialogue(std::string("Port=1\n[Ports]\nCOM1=") + line.SlavePath() + "\n");
    ZelController* first = OpenOnLine(line.SlavePath());
    int number = 0;
    ASSERT_EQ(ZelControllerNumberH(first, &number), ZEL_OK);
    ZelController* second = Create();
    ASSERT_EQ(ZelSetPortH(second, line.SlavePath().c_str()), ZEL_OK);
    ASSERT_EQ(InitControllerH(second, ZEL_TYPE_DEFAULT, 3, 0, 0, 0, 0, 0), ZEL_OK);
    EXPECT_NE(OpenControllerH(second), ZEL_OK);
    const std::string reason = ZelLastErrorText();
    EXPECT_NE(reason.find(line.SlavePath()), std::string::npos) << reason;
    // The refusal names both the device and the number of the controller holding it.
    EXPECT_NE(reason.find("controller " + std::to_string(number)), std::string::npos) << reason;
    // The library's own controller on the same device (as COM1) is refused too.
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
    EXPECT_NE(OpenController(), ZEL_OK);
    EXPECT_NE(std::string(ZelLastErrorText()).find("already open by controller"), std::string::npos)
        << ZelLastErrorText();
    // Once the holder lets go, the line is free.
    ASSERT_EQ(CloseControllerH(first), ZEL_OK);
    EXPECT_EQ(OpenControllerH(second), ZEL_OK) << ZelLastErrorText();
}

TEST_F(ControllerHandles, ProtocolLinesOfOtherControllersCarryTheirTag) {
    Load("[Startup]\nMode=DEMO\nProtocol=127\n");
    ZelController* c = Create();
    int number = 0;
    ASSERT_EQ(ZelControllerNumberH(c, &number), ZEL_OK);
    ASSERT_EQ(ZelSetDemoH(c, 1), ZEL_OK);
    ASSERT_EQ(InitControllerH(c, ZEL_TYPE_DEFAULT, 2, 0, 0, 0, 0, 0), ZEL_OK);
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 2, 0, 0, 0, 0, 0), ZEL_OK);
    const std::string protocol = zeltest::ReadWholeFile(zel::ProtocolPath());
    // With number 2, for instance, the tagged line starts "\nC2|[InitController(1,2,0,0,"; the
    // library's own controller logs the same call without a tag.
    const std::string tag = "C" + std::to_string(number) + "|";
    EXPECT_NE(protocol.find("\n" + tag + "[InitController(1,2,0,0,"), std::string::npos) << protocol;
    EXPECT_NE(protocol.find("\n[InitController(1,2,0,0,"), std::string::npos) << "the own one untagged";
}

// The raw read shows the reply as received whatever PreprocessReply says
// for the process, and leaves it in place: GetReply still hands it out
// converted.
TEST_F(ControllerHandles, TheRawReplyIsReadWithoutHandingItOut) {
    zeltest::PtyPeer line;
    AnsweringPeer peer(line, "1.50");
    LoadWithoutConnectDialogue();
    ZelController* c = Create();
    ASSERT_EQ(ZelSetPortH(c, line.SlavePath().c_str()), ZEL_OK);
    // In this wait mode ExecuteCommandH returns before the reply arrives, so the raw reply is
    // polled below.
    ASSERT_EQ(InitControllerH(c, ZEL_TYPE_DEFAULT, 3, 0, 0, 0, 0, ZEL_WAIT_SIGNAL_ASYNC), ZEL_OK);
    ASSERT_EQ(OpenControllerH(c), ZEL_OK) << ZelLastErrorText();
    ASSERT_EQ(SetDecimalSeparator(','), ZEL_OK);
    ASSERT_EQ(PreprocessReply(1), ZEL_OK);
    char reply[256] = "";
    ASSERT_EQ(ExecuteCommandH(c, "version", 1, reply), ZEL_OK) << ZelLastErrorText();
    char raw[256] = "";
    // Polling every millisecond for at most 3 s, until the raw text holds the reply's CRLF.
    for (const auto until = Clock::now() + 3s; std::string(raw).find("\r\n") == std::string::npos;) {
        ASSERT_LT(Clock::now(), until) << "no reply arrived";
        ASSERT_EQ(ZelGetRawReplyH(c, raw, sizeof raw), ZEL_OK) << ZelLastErrorText();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_STREQ(raw, "1.50\r\n");
    ASSERT_EQ(GetReplyH(c, reply), ZEL_OK);
    // GetReplyH applies the ',' separator and strips the CRLF, as PreprocessReply(1) asks.
    EXPECT_STREQ(reply, "1,50") << "the raw read handed the reply out or changed it";
    EXPECT_EQ(ZelGetRawReplyH(c, raw, 0), ZEL_ERR_NULL_POINTER);
    // A 3-byte buffer holds two characters of the raw reply and the terminator.
    EXPECT_EQ(ZelGetRawReplyH(c, raw, 3), ZEL_OK);
    EXPECT_STREQ(raw, "1.") << "cut to the buffer, terminated";
}

// Two threads, each driving its own controller as fast as it can: every
// reply is its own controller's, and both make progress at the same time.
TEST_F(ControllerHandles, TwoThreadsOnTwoControllersNeverSeeTheOthersReply) {
    zeltest::PtyPeer lineA, lineB;
    AnsweringPeer peerA(lineA, "1.50"), peerB(lineB, "2.50");
    LoadWithoutConnectDialogue();
    ZelController* a = OpenOnLine(lineA.SlavePath());
    ZelController* b = OpenOnLine(lineB.SlavePath());
    std::atomic<bool> stop{false};
    // Runs until stop, counting replies equal to `expected` and listing every other outcome as
    // "code:reply".
    auto drive = [&](ZelController* c, const char* expected) {
        int ok = 0;
        std::vector<std::string> wrong;
        while (!stop) {
            char reply[256] = "";
            const int code = ExecuteCommandH(c, "version", 1, reply);
            if (code == ZEL_OK && std::string(reply) == expected)
                ++ok;
            else
                wrong.push_back(std::to_string(code) + ":" + reply);
        }
        return std::make_pair(ok, wrong);
    };
    auto first = std::async(std::launch::async, drive, a, "1.50");
    auto second = std::async(std::launch::async, drive, b, "2.50");
    std::this_thread::sleep_for(1s);
    stop = true;
    const auto resultA = first.get(), resultB = second.get();
    // No crossed replies or failures on either controller, and more than five successes each
    // within the second show that both made progress at once.
    EXPECT_EQ(resultA.second, std::vector<std::string>{});
    EXPECT_EQ(resultB.second, std::vector<std::string>{});
    EXPECT_GT(resultA.first, 5);
    EXPECT_GT(resultB.first, 5);
}

}  // namespace

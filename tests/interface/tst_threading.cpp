// The threading contract of zelcomm.h: calls from several threads at once
// never interleave two commands on the line, a call made while a command
// waits gets ZEL_ERR_BUSY, re-entrant calls from a window procedure during
// a wait get their defined codes, and ResetComm from another thread ends a
// wait. Run under ThreadSanitizer as well.
//
// ZELCOMM_STRESS_SECONDS sets how long the four threads of the stress test
// run against each controller (default 2).
#include "common/library_fixture.h"
#include "platform/zel_messages.h"
#include "serial/kv_serial.h"
#include "serial/pty_peer.h"

#include <zelcomm/zelcomm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int StressSeconds() {
    const char* text = std::getenv("ZELCOMM_STRESS_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 2;
}

// A controller on the master side of a pseudo-terminal: it answers the
// commands of the table below and records every line that is not one of
// them whole (two commands run together, or a command cut apart).
class LinePeer {
public:
    // onLine is called with each whole line before it is answered (on the
    // peer's thread).
    explicit LinePeer(zeltest::PtyPeer& pty, std::function<void(const std::string&)> onLine = {})
        : onLine_(std::move(onLine)), pty_(pty) {
        thread_ = std::thread([this] { Run(); });
    }
    ~LinePeer() {
        stop_ = true;
        thread_.join();
    }
    int Lines() const { return lines_; }
    std::vector<std::string> Torn() {
        std::lock_guard<std::mutex> lock(mutex_);
        return torn_;
    }

private:
    static const std::map<std::string, std::string>& Replies() {
        static const std::map<std::string, std::string> replies = {
            {"st", "0\r\n"}, {"ge", "0\r\n"}, {"p", "1.5 2.5 -3\r\n"}, {"version", "1.50\r\n"},
            {"5 setvel", ""}, {"clear", ""}};
        return replies;
    }

    void Run() {
        std::string pending;
        while (!stop_) {
            pollfd p{pty_.Master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                Answer(line);
            }
        }
    }

    void Answer(const std::string& line) {
        ++lines_;
        const auto it = Replies().find(line);
        if (it == Replies().end()) {
            std::lock_guard<std::mutex> lock(mutex_);
            torn_.push_back(line);
            return;
        }
        if (onLine_) onLine_(line);
        if (!it->second.empty()) pty_.Send(it->second);
    }

    const std::function<void(const std::string&)> onLine_;
    zeltest::PtyPeer& pty_;
    std::atomic<bool> stop_{false};
    std::atomic<int> lines_{0};
    std::mutex mutex_;
    std::vector<std::string> torn_;
    std::thread thread_;
};

class Threading : public zeltest::LibraryFixture {
protected:
    void TearDown() override {
        if (zel::Controller() && C().pCSerial) C().pCSerial->SetActive(false);
        if (zel::Controller()) C().bCConnected = false;
        LibraryFixture::TearDown();
        zel::ResetMessageState();
    }

    // A multi-axis controller with three axes, connected to the peer line.
    void ConnectToLine(unsigned waitMode) {
        Load(("[Ports]\nCOM1=" + pty_.SlavePath() + "\n").c_str());
        ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, kWindow, ZEL_MSG_DEFAULT, waitMode), ZEL_OK);
        C().pCSerial->SetPort(1);
        C().pCSerial->SetActive(true);
        ASSERT_TRUE(C().pCSerial->bActive);
        C().bCConnected = true;
    }

    static constexpr ZelWindow kWindow = 0x7E1;
    zeltest::PtyPeer pty_;
};

// Four threads, each its own mix of typed calls and commands. Every call
// returns 0 or ZEL_ERR_BUSY (with its reason); every call that returned 0
// put exactly one whole line on the line.
struct StressCounts {
    std::atomic<int> ok{0}, busy{0}, other{0}, busyWithoutReason{0};
};

void Hammer(int thread, Clock::time_point end, StressCounts& counts, std::vector<int>& others) {
    for (unsigned round = 0; Clock::now() < end; ++round) {
        int code = -99;
        char reply[256], pos[4][256];
        int value = 0;
        switch (thread) {
        case 0: code = (round % 2) ? GetStatus(&value) : GetError(&value); break;
        case 1: code = GetPos(pos[0], pos[1], pos[2], pos[3]); break;
        case 2: code = ExecuteCommand("version", 1, reply); break;
        default: code = (round % 2) ? ExecuteCommand("clear", 0, nullptr) : SetVelocity("5"); break;
        }
        if (code == ZEL_OK) {
            ++counts.ok;
        } else if (code == ZEL_ERR_BUSY) {
            ++counts.busy;
            if (std::string(ZelLastErrorText()).find("busy") == std::string::npos) ++counts.busyWithoutReason;
        } else {
            ++counts.other;
            others.push_back(code);
        }
    }
}

void RunStress(StressCounts& counts) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(StressSeconds());
    std::vector<std::vector<int>> others(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(Hammer, t, end, std::ref(counts), std::ref(others[t]));
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(others[t].empty()) << "thread " << t << " got " << others[t].size() << " other codes, first "
                                       << others[t].front();
    EXPECT_GT(counts.ok.load(), 4);
    EXPECT_GT(counts.busy.load(), 0) << "the threads never met";
    EXPECT_EQ(counts.busyWithoutReason.load(), 0);
}

TEST_F(Threading, FourThreadsAgainstTheDemoController) {
    Load("[Startup]\nMode=DEMO\n");
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
    ASSERT_EQ(OpenController(), ZEL_OK);
    StressCounts counts;
    RunStress(counts);
    EXPECT_EQ(CloseController(), ZEL_OK);
}

TEST_F(Threading, FourThreadsNeverInterleaveCommandsOnTheLine) {
    LinePeer peer(pty_);
    ConnectToLine(0);
    StressCounts counts;
    RunStress(counts);
    EXPECT_EQ(peer.Torn(), std::vector<std::string>{}) << "lines that are no whole command";
    // Nothing is in flight any more once the threads have returned.
    EXPECT_EQ(peer.Lines(), counts.ok.load()) << "one line per successful call, none for refused ones";
}

// A window procedure runs during a wait (the wait pumps messages): the
// calls that need the line are refused with 10, nothing deadlocks, and the
// waiting command still gets its reply.
std::map<std::string, int> gReentrant;

intptr_t CallTheLibrary(void*, ZelWindow, unsigned, intptr_t, intptr_t) {
    char reply[256];
    int status = 0;
    gReentrant["ExecuteCommand"] = ExecuteCommand("st", 1, reply);
    gReentrant["GetStatus"] = GetStatus(&status);
    gReentrant["InitController"] = InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0);
    gReentrant["OpenController"] = OpenController();
    gReentrant["CloseController"] = CloseController();
    return 0;
}

TEST_F(Threading, ReentrantCallsFromAWindowProcedureDuringAWaitAreRefused) {
    // The peer posts to the window before it answers: the waiting caller
    // dispatches it inside its wait.
    LinePeer peer(pty_, [](const std::string& line) {
        if (line != "version") return;
        zel::PostMessage(kWindow, ZEL_MSG_DEFAULT, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ConnectToLine(ZEL_WAIT_EVENT_MESSAGES);  // signal mode 3, a wait that pumps messages
    ASSERT_EQ(ZelSetWindowProc(kWindow, CallTheLibrary, nullptr), ZEL_OK);
    gReentrant.clear();
    char reply[256];
    EXPECT_EQ(ExecuteCommand("version", 1, reply), ZEL_OK);
    EXPECT_STREQ(reply, "1.50");
    const std::map<std::string, int> expected = {{"ExecuteCommand", ZEL_ERR_BUSY},
                                                 {"GetStatus", ZEL_ERR_BUSY},
                                                 {"InitController", ZEL_ERR_BUSY},
                                                 {"OpenController", ZEL_ERR_BUSY},
                                                 {"CloseController", ZEL_ERR_BUSY}};
    EXPECT_EQ(gReentrant, expected);
    EXPECT_EQ(peer.Lines(), 1) << "the refused calls sent nothing";
}

// ResetComm from another thread ends a wait for a reply that never comes:
// one with a time-out, and a calibration, which waits without one.
TEST_F(Threading, ResetCommFromAnotherThreadEndsAWait) {
    struct Case {
        const char* name;
        const char* command;  // the peer answers neither
        unsigned waitMode;
    };
    const Case cases[] = {
        {"flag polling, time-out of 20 s", "clear", 0},
        {"flag polling, calibration", "cal", 0},
        {"event, calibration", "cal", ZEL_WAIT_SIGNAL_SET_EVENT},
        {"event with messages, calibration", "cal", ZEL_WAIT_EVENT_MESSAGES},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LinePeer peer(pty_);
        ConnectToLine(k.waitMode);
        C().nCTimeout = 20000;
        std::atomic<int> code{-99};
        const Clock::time_point start = Clock::now();
        std::thread waiter([&code, &k] {
            char reply[256];
            code = ExecuteCommand(k.command, 1, reply);
        });
        while (!C().bCWaitingForReply) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ResetComm(), ZEL_OK);
        waiter.join();
        EXPECT_NE(code.load(), ZEL_OK);
        EXPECT_NE(code.load(), ZEL_ERR_BUSY);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the wait ended long before its time-out";
        EXPECT_FALSE(C().bCWaitingForReply);
        // The line is usable again at once.
        char reply[256];
        EXPECT_EQ(ExecuteCommand("version", 1, reply), ZEL_OK) << ZelLastErrorText();
        EXPECT_STREQ(reply, "1.50");
        if (zel::Controller() && C().pCSerial) C().pCSerial->SetActive(false);
    }
}

}  // namespace

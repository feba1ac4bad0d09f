// The thread that sends a command reads its reply itself, while the serial
// event thread reads the line between commands. The hand-over between the
// two must lose and reorder nothing, also inside a line mark, and a wait on
// the line must end as an event wait would: on a release (ResetComm), an
// abort (CTRL+C) or a break from the line.
//
// The line is a socket pair whose data carries line marks (a marked stream,
// as a terminal with PARMRK delivers it): a 0xFF data byte arrives as
// \377\377, a break as \377\0\0.
#include "serial/ser_thread.h"
#include "serial/serial_line_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using zeltest::SerialLineTest;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr unsigned kOneLine = 0x01020006;  // one reply line, as ExecuteCommand asks

// The wire bytes of the reply to "tag N": N, a data byte 0xFF, CR LF.
std::string WireReply(int n) { return std::to_string(n) + "\xff\xff\r\n"; }

class ReplyReader : public SerialLineTest {
protected:
    enum class Peer { kAnswer, kSilent, kBreakInReply, kSlow };

    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        far_ = sv[1];
        ASSERT_TRUE(S().AttachPort(zel::SerialPort::Adopt(sv[0], true)));
        C().bCConnected = true;
        C().nCTimeout = 5000;
        peer_ = std::thread([this] { Run(); });
    }
    void TearDown() override {
        stop_ = true;
        peer_.join();
        S().SetActive(false);
        ::close(far_);
    }

    void Send(const std::string& bytes) {
        for (char ch : bytes) {
            ASSERT_EQ(::write(far_, &ch, 1), 1);
            std::this_thread::yield();  // one read per byte, where the reader keeps up
        }
    }

    // The controller: answers "tag N" with WireReply(N), one byte a write,
    // with a pause after the first splitAt_ bytes when the test asks for one.
    void Run() {
        std::string pending;
        while (!stop_) {
            pollfd p{far_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(far_, buf, sizeof buf);
            if (n <= 0) return;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                const size_t at = line.find("tag ");  // after a CTRL+C, if one came
                if (at == std::string::npos) continue;
                const int tag = std::atoi(line.c_str() + at + 4);
                const std::string reply = WireReply(tag);
                switch (peer_mode_.load()) {
                case Peer::kSilent:
                    break;
                case Peer::kBreakInReply:
                    Send(std::to_string(tag) + std::string("\xff\0\0", 3) + "\r\n");
                    break;
                case Peer::kAnswer: {
                    const size_t split = std::min(splitAt_.exchange(0), reply.size());
                    Send(reply.substr(0, split));
                    if (split > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    Send(reply.substr(split));
                    break;
                }
                case Peer::kSlow:  // longer than the event thread's grace after a hand-back
                    std::this_thread::sleep_for(milliseconds(30));
                    Send(reply);
                    break;
                }
            }
        }
    }

    int far_ = -1;
    std::atomic<size_t> splitAt_{0};  // the next reply pauses after this many bytes
    std::atomic<Peer> peer_mode_{Peer::kAnswer};
    std::atomic<bool> stop_{false};
    std::thread peer_;
};

struct WaitCase {
    const char* name;
    unsigned waitWord;
};

const WaitCase kSynchronousModes[] = {
    {"0, flag only", ZEL_WAIT_SIGNAL_FLAG_ONLY},       {"1, flag polling", ZEL_WAIT_SIGNAL_POLL},
    {"2, SetEvent", ZEL_WAIT_SIGNAL_SET_EVENT},         {"3, PulseEvent", 0x100},
    {"3, message-aware wait", ZEL_WAIT_EVENT_MESSAGES}, {"5, flag only", ZEL_WAIT_SIGNAL_FLAG_ONLY_5},
    {"7, TEvent", ZEL_WAIT_SIGNAL_TEVENT}};

// Each reply comes in two parts with a pause between them, while the
// sender reads the line; the split moves through every byte of the reply,
// also between the two bytes of a marked 0xFF. (Bytes that come before the
// command is sent are no part of its reply: see
// InputBetweenCommandsIsNotTheNextReply.)
TEST_F(ReplyReader, RepliesSplitAtEveryByteArriveWhole) {
    int tag = 0;
    for (const WaitCase& k : kSynchronousModes) {
        SCOPED_TRACE(k.name);
        C().KvCSetWaitMode(k.waitWord);
        int wrong = 0;
        for (int i = 0; i < 120; ++i, ++tag) {
            const std::string wire = WireReply(tag);
            const size_t ahead = static_cast<size_t>(i) % wire.size();
            splitAt_ = ahead;
            const bool ok = C().KvCExecuteCommand("tag " + std::to_string(tag), kOneLine);
            const std::string want = std::to_string(tag) + "\xff";
            if ((!ok || C().Reply() != want) && ++wrong <= 3)
                ADD_FAILURE() << "tag " << tag << ": " << ok << ", reply \"" << C().Reply() << "\", error "
                              << C().nCLastError;
        }
        EXPECT_EQ(wrong, 0);
    }
    Settle(20);
    EXPECT_EQ(Count(ZEL_ERR_BREAK) + Count(ZEL_ERR_LINE_ERROR), 0);
    EXPECT_FALSE(C().bCWaitingForReply);
}

// A reply wakes only the thread that waits for it: the event thread sleeps
// through every synchronous command.
TEST_F(ReplyReader, TheEventThreadSleepsWhileTheSenderReadsItsReply) {
    peer_mode_ = Peer::kAnswer;
    ASSERT_NE(S().pSerThread, nullptr);
    const uint64_t before = S().pSerThread->Wakeups();
    int tag = 500;
    for (const WaitCase& k : kSynchronousModes) {
        SCOPED_TRACE(k.name);
        C().KvCSetWaitMode(k.waitWord);
        for (int i = 0; i < 10; ++i, ++tag) {
            ASSERT_TRUE(C().KvCExecuteCommand("tag " + std::to_string(tag), kOneLine));
            EXPECT_EQ(C().Reply(), std::to_string(tag) + "\xff");
        }
    }
    EXPECT_EQ(S().pSerThread->Wakeups(), before);
}

// The event thread, asleep while the senders read their replies, reads the
// line again once they are done: a break that arrives after the last
// command is reported, whether the commands came in quick succession or one
// waited longer for its reply than the event thread's grace time.
TEST_F(ReplyReader, ABreakAfterTheCommandsReachesTheEventThread) {
    struct Case {
        const char* name;
        Peer peer;
        int commands;
    };
    const Case cases[] = {{"after a quick succession", Peer::kAnswer, 50}, {"after a slow reply", Peer::kSlow, 1}};
    int tag = 3000;
    C().KvCSetWaitMode(0x100);
    int breaks = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        peer_mode_ = k.peer;
        for (int i = 0; i < k.commands; ++i, ++tag) {
            ASSERT_TRUE(C().KvCExecuteCommand("tag " + std::to_string(tag), kOneLine));
            EXPECT_EQ(C().Reply(), std::to_string(tag) + "\xff");
        }
        Send(std::string("\xff\0\0", 3));
        ++breaks;
        EXPECT_TRUE(WaitUntil([&] { return Count(ZEL_ERR_BREAK) == breaks; }));
    }
}

// ResetComm (a release) and AbortCommand (CTRL+C) from another thread end a
// wait on a silent line long before its time-out, and the line is read by
// the event thread again afterwards.
TEST_F(ReplyReader, AReleaseOrAnAbortFromAnotherThreadEndsTheWaitOnTheLine) {
    struct Case {
        const char* name;
        unsigned waitWord;
        bool abort;  // AbortCommand; otherwise ResetComm
    };
    const Case cases[] = {{"ResetComm, 2", ZEL_WAIT_SIGNAL_SET_EVENT, false},
                          {"ResetComm, 3", 0x100, false},
                          {"ResetComm, 3 message-aware", ZEL_WAIT_EVENT_MESSAGES, false},
                          {"ResetComm, 7", ZEL_WAIT_SIGNAL_TEVENT, false},
                          {"AbortCommand, 1", ZEL_WAIT_SIGNAL_POLL, true},
                          {"AbortCommand, 3", 0x100, true},
                          {"AbortCommand, 7", ZEL_WAIT_SIGNAL_TEVENT, true}};
    int tag = 1000;
    peer_mode_ = Peer::kAnswer;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        C().KvCSetWaitMode(k.waitWord);
        peer_mode_ = Peer::kSilent;
        std::thread other([&] {
            std::this_thread::sleep_for(milliseconds(50));
            if (k.abort)
                C().KvCBreak();
            else
                C().KvCResetPort(1);
        });
        const auto start = SteadyClock::now();
        EXPECT_FALSE(C().KvCExecuteCommand("tag " + std::to_string(tag++), kOneLine));
        EXPECT_LT(SteadyClock::now() - start, milliseconds(2500)) << "ended by the other thread, not the time-out";
        other.join();
        EXPECT_NE(C().nCLastError.load(), ZEL_ERR_TIMEOUT);
        EXPECT_FALSE(C().bCWaitingForReply);

        // Unrequested text between commands reaches the scanner through the
        // event thread, then a command is answered as usual.
        Send("idle\r\n");
        ASSERT_TRUE(WaitUntil([&] { return C().Reply().find("idle\r\n") != std::string::npos; })) << C().Reply();
        peer_mode_ = Peer::kAnswer;
        const int next = tag++;
        ASSERT_TRUE(C().KvCExecuteCommand("tag " + std::to_string(next), kOneLine));
        EXPECT_EQ(C().Reply(), std::to_string(next) + "\xff");
    }
}

// A break inside a reply ends the command with 21 and the notification, in
// a mode that pumps messages and in one that does not.
TEST_F(ReplyReader, ABreakInsideAReplyEndsTheCommandWithItsCodeAndNotification) {
    int tag = 2000;
    peer_mode_ = Peer::kAnswer;
    for (const WaitCase& k : {kSynchronousModes[1], kSynchronousModes[3]}) {
        SCOPED_TRACE(k.name);
        C().KvCSetWaitMode(k.waitWord);
        codes_.clear();
        peer_mode_ = Peer::kBreakInReply;
        EXPECT_FALSE(C().KvCExecuteCommand("tag " + std::to_string(tag++), kOneLine));
        EXPECT_EQ(C().nCLastError.load(), ZEL_ERR_BREAK);
        ASSERT_TRUE(WaitUntil([&] { return Count(ZEL_ERR_BREAK) == 1; }));
        // The rest of the broken reply is drained, as after any line event.
        C().KvCResetPort(1);
        peer_mode_ = Peer::kAnswer;
        ASSERT_TRUE(C().KvCExecuteCommand("tag " + std::to_string(tag), kOneLine));
        EXPECT_EQ(C().Reply(), std::to_string(tag) + "\xff");
        ++tag;
    }
}

}  // namespace

namespace {

// What the controller sends while no command waits (a stray line, bytes
// without a line end) is not taken for the next command's reply, in every
// synchronous signal mode.
TEST_F(ReplyReader, InputBetweenCommandsIsNotTheNextReply) {
    peer_mode_ = Peer::kAnswer;
    int tag = 3000;
    for (const WaitCase& k : kSynchronousModes) {
        SCOPED_TRACE(k.name);
        C().KvCSetWaitMode(k.waitWord);
        for (const char* stray : {"3.25\r\n", "x;", "\x09"}) {
            SCOPED_TRACE(stray);
            Send(stray);
            Settle(50);
            ASSERT_TRUE(C().KvCExecuteCommand("tag " + std::to_string(tag), kOneLine));
            EXPECT_EQ(C().Reply(), std::to_string(tag) + "\xff");
            ++tag;
        }
    }
}

}  // namespace

// Finding controllers: what counts as a controller's identify line, and a
// probe of pseudo-terminals that answer as a controller, not at all, with
// an echo or with noise: the probe finds only the controller, sends nothing
// but connect, identify and version, and gives every line back as it was.
#include "engine/controller_probe.h"
#include "engine/controller.h"
#include "serial/pty_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/ioctl.h>
#include <termios.h>

namespace {

using zel::FoundController;
using zel::ProbePorts;
using zel::ReadIdentifyReply;
using Clock = std::chrono::steady_clock;

// A reply needs its line end. The multi-axis form needs exactly five words, and the single-axis
// form takes shorter replies. "ZelSim zelsim" is named Default, while "ZelSim-Jovek" is named
// Jovek.
TEST(IdentifyReply, AcceptsWhatTheConnectStepAcceptsAndNamesTheModel) {
    struct Case {
        const char* reply;
        bool singleAxis;
        bool accepted;
        const char* model;
        int type;
        int axes;
    };
    const Case cases[] = {
        {"Varne-PC x 224 1 5\r\n", false, true, "Varne-PC", ZEL_TYPE_VARNE_PC, 3},
        {"Ulmeta x 224 0 5\r\n", false, true, "Ulmeta", ZEL_TYPE_ULMETA, 2},
        {"ZelSim zelsim 224 1 5\r\n", false, true, "Default", ZEL_TYPE_DEFAULT, 3},
        {"Varne x 224 1\r\n", false, false, "", 0, 0},          // four words
        {"Varne x 224 1 5 6\r\n", false, false, "", 0, 0},      // six words
        {"Varne x 224 1 5", false, false, "", 0, 0},            // no line end: cut off
        {"Varne x 2.24 1 5\r\n", false, false, "", 0, 0},       // '.' is no identify character
        {"\x80\x81 a b c d\r\n", false, false, "", 0, 0},
        {"Fistra 17\r\n", true, true, "Fistra", ZEL_TYPE_FISTRA, 0},
        {"ZelSim-Jovek\r\n", true, true, "Jovek", ZEL_TYPE_JOVEK, 0},
        {"\r\n", true, false, "", 0, 0},
        {"Prusk 0123456789012345678901234567890123456789012345678901234567890\r\n", true, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        FoundController found;
        EXPECT_EQ(ReadIdentifyReply(c.reply, c.singleAxis, found), c.accepted) << c.reply;
        if (!c.accepted) continue;
        EXPECT_EQ(found.model, c.model) << c.reply;
        EXPECT_EQ(found.type, c.type) << c.reply;
        // The axis count is checked only for multi-axis replies, where the fourth word 1 gives 3
        // axes and 0 gives 2.
        if (!c.singleAxis) {
            EXPECT_EQ(found.axes, c.axes) << c.reply;
        }
    }
}

// The controller side of a pseudo-terminal: a thread that answers every
// complete line with what `answer` returns and records the lines.
class LinePeer {
public:
    // The thread is started in the body, so every member Serve reads already exists when it runs.
    explicit LinePeer(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve polls with a 20 ms timeout, so it sees stop_ within about that time. The join happens
    // before any member is destroyed.
    ~LinePeer() {
        stop_ = true;
        thread_.join();
    }
    const std::string& Path() const { return pty_.SlavePath(); }
    int Slave() const { return pty_.Slave(); }
    // Returns a copy taken under the lock, because Serve appends from its own thread.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    // Reads whatever the master side holds into `pending` and handles only complete lines. A line
    // is recorded before it is answered, and an empty answer sends nothing back.
    void Serve() {
        std::string pending;
        while (!stop_) {
            pollfd p{pty_.Master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<size_t>(n));
            // For example, reads "iden" and then "tify\r\nver" yield one line "identify" and keep
            // "ver" for the next read; one trailing CR is dropped from each line.
            for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(line);
                }
                const std::string reply = answer_(line);
                if (!reply.empty()) pty_.Send(reply);
            }
        }
    }

    zeltest::PtyPeer pty_;
    std::function<std::string(const std::string&)> answer_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers only identify, version and "0 mode" and stays silent on everything else. Fourth word 0
// in the identify reply makes a two-axis controller.
std::string MultiAxisController(const std::string& line) {
    if (line == "identify") return "Ulmeta x 224 0 5\r\n";
    if (line == "version") return "3.15\r\n";
    if (line == "0 mode") return "0\r\n";
    return std::string();
}

// Every line the connect and identify steps of either command set send.
std::set<std::string> ReadOnlyLines() {
    std::set<std::string> lines = {"identify", "version", "1 nversion"};
    for (int axis = 1; axis <= 8; ++axis) lines.insert(std::to_string(axis) + " nidentify");
    const std::string connects = zel::DefaultConnectString(false, zel::kModelVarne) +
                                 zel::TController::KvCExpandAxisNumber(
                                     zel::DefaultConnectString(true, zel::kModelPrusk), 0);
    std::istringstream in(connects);
    for (std::string line; std::getline(in, line);) lines.insert(line.substr(0, line.find('\r')));
    return lines;
}

// The slave is set to 1200 baud, canonical input and echo. It is then read back, so `before` holds
// what the driver actually kept, not what was asked for.
TEST(ProbePorts, FindsTheControllerSendsOnlyReadOnlyLinesAndRestoresTheLine) {
    LinePeer peer(MultiAxisController);
    // Settings no probe would choose: 1200 baud, canonical input with echo.
    termios before{};
    ASSERT_EQ(::tcgetattr(peer.Slave(), &before), 0);
    ::cfsetispeed(&before, B1200);
    ::cfsetospeed(&before, B1200);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(peer.Slave(), TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(peer.Slave(), &before), 0);

    // On failure, the first skipped message explains why nothing was found.
    const zel::ProbeOutcome outcome = ProbePorts({peer.Path()}, 3000);
    ASSERT_EQ(outcome.found.size(), 1u) << (outcome.skipped.empty() ? "" : outcome.skipped[0]);
    const FoundController& found = outcome.found[0];
    EXPECT_EQ(found.port, peer.Path());
    EXPECT_EQ(found.model, "Ulmeta");
    EXPECT_FALSE(found.singleAxis);
    EXPECT_EQ(found.axes, 2);
    EXPECT_EQ(found.firmware, "3.15");
    EXPECT_EQ(found.baudRate, 9600);

    const std::set<std::string> allowed = ReadOnlyLines();
    // Any line outside the read-only set fails here, so a probe that sends a setting command is
    // caught.
    for (const std::string& line : peer.Lines()) EXPECT_EQ(allowed.count(line), 1u) << "sent: " << line;
    termios after{};
    ASSERT_EQ(::tcgetattr(peer.Slave(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // FIONREAD gives the number of unread bytes on the slave; 0 means the probe consumed every
    // reply it caused.
    int pending = -1;
    ASSERT_EQ(::ioctl(peer.Slave(), FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0) << "replies left in the line";
}

// A silent line, an echoing line and a line answering noise must all give no controller. Together
// they must finish within the 1500 ms limit plus 700 ms. They open normally, so none lands in
// skipped.
TEST(ProbePorts, FindsNothingOnLinesWithoutAControllerWithinTheTime) {
    const std::string noise("\x80\x81\xfe\r\nERROR 5\r\n");
    LinePeer silent([](const std::string&) { return std::string(); });
    LinePeer echo([](const std::string& line) { return line + "\r\n"; });
    LinePeer garbage([&](const std::string&) { return noise; });
    const auto start = Clock::now();
    const zel::ProbeOutcome outcome = ProbePorts({silent.Path(), echo.Path(), garbage.Path()}, 1500);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    for (const FoundController& f : outcome.found) ADD_FAILURE() << "found " << f.model << " on " << f.port;
    EXPECT_LT(took, 1500 + 700);
    EXPECT_TRUE(outcome.skipped.empty());
}

// A path that cannot be opened is reported in skipped with its name, not found.
TEST(ProbePorts, NamesPortsThatDoNotOpen) {
    const zel::ProbeOutcome outcome = ProbePorts({"/nonexistent/line"}, 500);
    EXPECT_TRUE(outcome.found.empty());
    ASSERT_EQ(outcome.skipped.size(), 1u);
    EXPECT_THAT(outcome.skipped[0], ::testing::HasSubstr("cannot open /nonexistent/line"));
}

}  // namespace

// The library through a real ser2net to zelsim on a pseudo-terminal, on the
// loopback interface: COM1 is ser2net's raw TCP port, COM2 its telnet port
// with RFC 2217. The line settings reach the pseudo-terminal; zelsim or
// ser2net going away in the middle of a command is a line error at once,
// and the controller connects again once they are back.
#include "engine/controller.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_paths.h"
#include "serial/kv_serial.h"
#include "serial/port_enumeration.h"

#include <zelcomm/zelcomm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Passed to posix_spawn so that zelsim and ser2net get the test's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The control word each KvCExecuteCommand here is given.
constexpr unsigned kOneLine = 0x01000000u;

// A loopback port nobody listens on right now.
int FreePort() {
    // Binding with sin_port left at 0 lets the kernel choose a free port; getsockname reads it
    // back into a, and ntohs gives it in host order.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Someone listens on the loopback port: it cannot be bound. (A probing
// connection would keep ser2net busy closing it when the test connects.)
bool Listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Only a bind that fails with EADDRINUSE counts as listening; any other outcome returns false,
    // so WaitFor keeps polling.
    const bool taken = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(s);
    return taken;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat tests the symbolic link itself, so the path counts as there once zelsim has made the
    // link.
    return ::lstat(path.c_str(), &st) == 0;
}

template <class Pred>
bool WaitFor(Pred pred, int ms) {
    const auto end = Clock::now() + milliseconds(ms);
    // pred is tried every 10 ms, so ms = 10000 allows about 1000 tries; false only once the
    // deadline has passed.
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers point into args, which is taken by value and outlives posix_spawn; argv[0] is
    // also the program path, which posix_spawn does not look up in PATH.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// waitpid reaps the process before returning, and pid = -1 makes a second Stop, such as TearDown's
// after a test stopped it, do nothing.
void Stop(pid_t& pid, int signal = SIGTERM) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Each test gets its own temporary directory, a zelsim, a ser2net on two fresh loopback ports and
// a controller of index 0.
class Ser2net : public ::testing::Test {
protected:
    void SetUp() override {
        // After a skip TearDown still runs; with dir_ empty, c_ null and both pids -1 it does
        // nothing.
        if (::access(SER2NET_PATH, X_OK) != 0) GTEST_SKIP() << SER2NET_PATH << " is not installed (scripts/setup)";
        char templ[] = "/tmp/ser2net-test-XXXXXX";
        dir_ = ::mkdtemp(templ);
        link_ = dir_ + "/line";
        StartZelsim();
        rawPort_ = FreePort();
        telnetPort_ = FreePort();
        // Both connections use the same line at 9600n81: the raw one (COM1) keeps that rate, while
        // the RFC 2217 one lets the client set it.
        std::ofstream(dir_ + "/ser2net.yaml")
            << "%YAML 1.1\n---\n"
            << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort_ << "\n  connector: serialdev," << link_
            << ",9600n81,local\n"
            << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnetPort_
            << "\n  connector: serialdev," << link_ << ",9600n81,local\n";
        StartSer2net();
        // The library finds this file through ZELCOMM_INI, which is set here before the controller
        // is made.
        std::ofstream(dir_ + "/ZELCOMM.INI") << "[Ports]\nCOM1=tcp://127.0.0.1:" << rawPort_
                                             << "\nCOM2=rfc2217://127.0.0.1:" << telnetPort_ << "\n";
        ::setenv("ZELCOMM_INI", (dir_ + "/ZELCOMM.INI").c_str(), 1);
        zel::ResetConfigPath();
        zel::ResetPortMapping();
        // Only the first two ports are marked present; aggregate initialization leaves the others
        // false.
        const bool present[zel::kMaxPorts] = {true, true};
        zel::SetPortPresentFlags(present);
        c_ = std::make_unique<zel::TController>(0);
        // Well above zelsim's --delay of 300, so a delayed reply alone never ends a command by
        // time-out.
        c_->nCTimeout = 3000;
    }

    void TearDown() override {
        // The controller is disconnected before ser2net and zelsim are stopped.
        if (c_) c_->KvCDisconnect(0);
        c_.reset();
        Stop(ser2net_);
        Stop(zelsim_);
        ::unsetenv("ZELCOMM_INI");
        zel::ResetConfigPath();
        zel::ResetPortMapping();
        const bool none[zel::kMaxPorts] = {};
        zel::SetPortPresentFlags(none);
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    void StartZelsim() {
        ::unlink(link_.c_str());  // left behind by a zelsim that was killed
        // --delay 300 holds every reply at least 300 ms, so InterruptedCommand's interrupt at 100
        // ms falls while the command waits.
        zelsim_ = Spawn({ZELSIM_PATH, "--link", link_, "--fast", "--delay", "300"});
        ASSERT_GT(zelsim_, 0);
        ASSERT_TRUE(WaitFor([&] { return Exists(link_); }, 10000)) << "zelsim did not link its line";
    }
    void StartSer2net() {
        ser2net_ = Spawn({SER2NET_PATH, "-n", "-c", dir_ + "/ser2net.yaml", "-P", dir_ + "/ser2net.pid"});
        ASSERT_GT(ser2net_, 0);
        ASSERT_TRUE(WaitFor([&] { return Listening(rawPort_) && Listening(telnetPort_); }, 10000))
            << "ser2net does not listen";
    }

    // Connects through port n (1 raw, 2 RFC 2217) at the given rate.
    bool Connect(int n, int baud = 9600) {
        // nCPort counts from 0: COM1 is 0, COM2 is 1.
        c_->nCPort = n - 1;
        c_->ucCBaudCode = static_cast<uint8_t>(zel::CodeOfBaudRate(baud));
        c_->sCConnectString = "Skip";  // the line only: zelsim's own dialogue is tested elsewhere
        return c_->KvCConnect(0);
    }

    int PtySpeed() const {
        // O_NONBLOCK keeps the open from waiting on the line; the descriptor is only used to read
        // the termios.
        const int fd = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        const bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) return -1;
        // Any other rate gives 0, and a line that cannot be read gives -1; either differs from
        // every rate asked for.
        switch (::cfgetospeed(&t)) {
            case B9600: return 9600;
            case B19200: return 19200;
            case B4800: return 4800;
            default: return 0;
        }
    }

    // A command whose reply zelsim delays; what ends it happens meanwhile.
    struct Outcome {
        bool ok;
        int code;
        milliseconds took;
    };
    Outcome InterruptedCommand(const std::function<void()>& interrupt) {
        // Runs on its own thread so the interrupt can happen meanwhile; took is measured from the
        // interrupt, so a value under 1000 ms against the 3000 time-out shows the line error ended
        // the command.
        auto done = std::async(std::launch::async, [&] { return c_->KvCExecuteCommand("version", kOneLine); });
        std::this_thread::sleep_for(milliseconds(100));
        const auto interrupted = Clock::now();
        interrupt();
        // get waits for the command, so nCLastError holds its result, and the lambda's references
        // are still valid.
        const bool ok = done.get();
        return {ok, c_->nCLastError.load(),
                std::chrono::duration_cast<milliseconds>(Clock::now() - interrupted)};
    }

    std::string dir_, link_;
    int rawPort_ = 0, telnetPort_ = 0;
    pid_t zelsim_ = -1, ser2net_ = -1;
    std::unique_ptr<zel::TController> c_;
};

TEST_F(Ser2net, TheRateOfInitControllerReachesTheLineOnlyThroughRfc2217) {
    struct Case {
        int port;
        int rate;
        int onLine;  // 0: not the rate asked for
    };
    // ser2net's raw port keeps the rate of its configuration.
    const Case cases[] = {{1, 19200, 0}, {2, 19200, 19200}, {2, 4800, 4800}};
    for (const Case& k : cases) {
        SCOPED_TRACE("COM" + std::to_string(k.port) + " at " + std::to_string(k.rate));
        ASSERT_TRUE(Connect(k.port, k.rate)) << zel::FailureReasonText();
        // With onLine 0 only a difference from the rate asked for is checked.
        if (k.onLine)
            EXPECT_EQ(PtySpeed(), k.onLine);
        else
            EXPECT_NE(PtySpeed(), k.rate);
        ASSERT_TRUE(c_->KvCExecuteCommand("version", kOneLine));
        EXPECT_EQ(c_->Reply(), "0.00");
        // Disconnected each case so that the next Connect starts afresh.
        c_->KvCDisconnect(0);
    }
}

TEST_F(Ser2net, ZelsimGoneMidCommandIsALineErrorAtOnceAndTheControllerConnectsAgain) {
    for (int port : {1, 2}) {
        SCOPED_TRACE("COM" + std::to_string(port));
        ASSERT_TRUE(Connect(port));
        // SIGKILL leaves zelsim's link behind, which StartZelsim then unlinks.
        const Outcome o = InterruptedCommand([&] { Stop(zelsim_, SIGKILL); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, ZEL_ERR_LINE_ERROR);
        EXPECT_LT(o.took, milliseconds(1000));
        // The new zelsim links its line at the same path, so ser2net's configuration still names
        // it.
        StartZelsim();
        ASSERT_TRUE(Connect(port)) << "OpenController connects again: " << zel::FailureReasonText();
        ASSERT_TRUE(c_->KvCExecuteCommand("version", kOneLine));
        EXPECT_EQ(c_->Reply(), "0.00");
        c_->KvCDisconnect(0);
    }
}

TEST_F(Ser2net, Ser2netStoppedMidCommandIsALineErrorAtOnce) {
    for (int port : {1, 2}) {
        SCOPED_TRACE("COM" + std::to_string(port));
        ASSERT_TRUE(Connect(port));
        const Outcome o = InterruptedCommand([&] { Stop(ser2net_, SIGKILL); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, ZEL_ERR_LINE_ERROR);
        EXPECT_LT(o.took, milliseconds(1000));
        // With ser2net killed nothing listens on either port, so the failure reason names the
        // refused connection.
        EXPECT_FALSE(Connect(port)) << "nobody listens";
        const std::string reason = zel::FailureReasonText();
        EXPECT_NE(reason.find("Connection refused;"), std::string::npos) << reason;
        // zelsim's answer to the interrupted command still waits on its line.
        Stop(zelsim_);
        // zelsim is restarted before ser2net, as in SetUp, so the next port's loop runs with both
        // back.
        StartZelsim();
        StartSer2net();
    }
}

}  // namespace

// The LowLatency setting: the driver's low-latency mode is asked for on
// open and given back on close where the driver has it; where it has not,
// the port opens all the same and the protocol says so in one line.
#include "platform/zel_serial_port.h"
#include "serial/low_latency.h"
#include "serial/port_list.h"
#include "serial/pty_peer.h"
#include "support/protocol_log.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using zel::SerialPort;

// The protocol lines about LowLatency written while `body` runs.
template <typename F>
std::vector<std::string> LowLatencyLines(F&& body) {
    zeltest::TempDir dir;
    zeltest::ScopedEnv protocolDir("ZELCOMM_PROTOCOL_DIR", dir.path().c_str());
    zel::KvDiagProtSetupFile(true, zel::kLogTrace, 1);
    body();
    zel::KvDiagProtSetupFile(false, -1, 1);
    std::vector<std::string> lines;
    std::istringstream in(zeltest::ReadWholeFile(dir.File("Protocol.dat")));
    for (std::string line; std::getline(in, line);)
        if (line.find("LowLatency") != std::string::npos) lines.push_back(line);
    return lines;
}

TEST(LowLatency, OnALineWithoutTheModeThePortOpensAndOneLineSaysSo) {
    struct Case {
        bool wanted;
        const char* says;
    };
    for (const Case c : {Case{true, "LowLatency=1, pty: the driver has no low-latency mode"},
                         Case{false, "LowLatency=0, pty: driver latency left as it is"}}) {
        zeltest::PtyPeer peer;
        zel::PortError error = zel::PortError::kNone;
        std::unique_ptr<SerialPort> port = SerialPort::Open(peer.SlavePath(), error);
        ASSERT_TRUE(port) << zel::PortErrorName(error);
        zel::SetLowLatencyWanted(c.wanted);
        const std::vector<std::string> lines = LowLatencyLines([&] { zel::ApplyLowLatency(*port, "pty"); });
        zel::SetLowLatencyWanted(true);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        ASSERT_EQ(port->Write("ok", 2, 1000, error), 2);
        EXPECT_EQ(peer.Receive(2), "ok");
    }
}

bool LowLatencyFlag(const std::string& device, bool& on) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serial_struct serial {};
    const bool read = fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0;
    if (fd >= 0) ::close(fd);
    on = (serial.flags & ASYNC_LOW_LATENCY) != 0;
    return read;
}

// Needs a serial port whose driver lets this user set the mode (a USB
// adapter; a built-in UART as root); skipped where there is none.
TEST(LowLatency, IsSetOnOpenAndGivenBackOnClose) {
    for (const zel::SerialPortInfo& info : zel::ListSerialPorts()) {
        bool before = false;
        if (info.accessError != 0 || info.holderPid != 0 || !LowLatencyFlag(info.device, before) || before) continue;
        zel::PortError error = zel::PortError::kNone;
        std::unique_ptr<SerialPort> port = SerialPort::Open(info.device, error);
        if (!port || port->RequestLowLatency() != SerialPort::LowLatency::kSet) continue;
        serial_struct serial {};
        ASSERT_EQ(::ioctl(port->Fd(), TIOCGSERIAL, &serial), 0);
        EXPECT_TRUE(serial.flags & ASYNC_LOW_LATENCY) << info.device;
        port->Close();
        bool after = true;
        ASSERT_TRUE(LowLatencyFlag(info.device, after));
        EXPECT_FALSE(after) << info.device << ": low latency left on after close";
        return;
    }
    GTEST_SKIP() << "no serial port here lets this user set low latency";
}

}  // namespace

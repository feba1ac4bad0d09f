// The machine's serial ports: the identity of a port read from its udev
// properties (fixtures in the format of `udevadm info --query=property`),
// the list of this machine, and who holds a port.
#include "platform/zel_port_scan.h"
#include "serial/port_list.h"
#include "serial/pty_peer.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zel::SerialPortInfo;

SerialPortInfo FromFixture(const std::string& name) {
    const std::string text = zeltest::ReadWholeFile(std::string(ZELCOMM_TEST_SOURCE_DIR) + "/serial/data/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return zel::PortInfoFromProperties(zel::ParseDeviceProperties(text));
}

TEST(PortProperties, GiveTheAdapterStableNamesAndStrings) {
    struct Case {
        const char* fixture;
        SerialPortInfo want;
    };
    auto info = [](const char* device, const char* byId, const char* byPath, const char* driver, const char* usbId,
                   const char* serial, const char* manufacturer, const char* product) {
        SerialPortInfo p;
        p.device = device, p.byId = byId, p.byPath = byPath, p.driver = driver, p.usbId = usbId;
        p.serialNumber = serial, p.manufacturer = manufacturer, p.product = product;
        return p;
    };
    const Case cases[] = {
        // The device's own strings (the *_ENC forms, escapes undone) before
        // the hardware database's; by-id and by-path from DEVLINKS in any order.
        {"udev-ftdi-ttyUSB0.properties",
         info("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQX-if00-port0",
              "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "ftdi_sio", "0403:6001", "A10K3ZQX", "FTDI",
              "FT232R USB UART")},
        // Without the device's strings: the database's; the ID_USB_* serial.
        {"udev-cdc-acm-ttyACM0.properties",
         info("/dev/ttyACM0", "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351E01181-if00",
              "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0", "cdc_acm", "2341:0043", "75833353035351E01181",
              "Arduino SA", "Uno R3 (CDC ACM)")},
        // A kernel uevent: a bare node name, no USB facts, stray lines skipped.
        {"sysfs-ttyS0.uevent", info("/dev/ttyS0", "", "", "", "", "", "", "")},
    };
    for (const Case& c : cases) {
        const SerialPortInfo got = FromFixture(c.fixture);
        EXPECT_EQ(got.device, c.want.device) << c.fixture;
        EXPECT_EQ(got.byId, c.want.byId) << c.fixture;
        EXPECT_EQ(got.byPath, c.want.byPath) << c.fixture;
        EXPECT_EQ(got.driver, c.want.driver) << c.fixture;
        EXPECT_EQ(got.usbId, c.want.usbId) << c.fixture;
        EXPECT_EQ(got.serialNumber, c.want.serialNumber) << c.fixture;
        EXPECT_EQ(got.manufacturer, c.want.manufacturer) << c.fixture;
        EXPECT_EQ(got.product, c.want.product) << c.fixture;
    }
}

TEST(PortProperties, KeepEverythingAfterTheFirstEqualsSign) {
    const auto p = zel::ParseDeviceProperties("A=b=c\r\n=novalue\nEMPTY=\n");
    EXPECT_EQ(p.at("A"), "b=c");
    EXPECT_EQ(p.at("EMPTY"), "");
    EXPECT_EQ(p.count(""), 0u);
}

TEST(SerialPortList, HoldsRealDevicesOnlyWithTheirAccess) {
    zeltest::PtyPeer pty;  // a pseudo-terminal is no serial port of the machine
    for (const SerialPortInfo& port : zel::ListSerialPorts()) {
        struct stat st {};
        ASSERT_EQ(::stat(port.device.c_str(), &st), 0) << port.device;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << port.device;
        EXPECT_NE(port.device, pty.SlavePath());
        EXPECT_NE(port.device.compare(0, 9, "/dev/pts/"), 0) << port.device;
        EXPECT_EQ(port.accessError == 0, ::access(port.device.c_str(), R_OK | W_OK) == 0) << port.device;
        EXPECT_EQ(port.accessHint.empty(), port.accessError == 0) << port.device;
    }
}

// A child that keeps the given descriptors of a pseudo-terminal open until
// it is ended; returns once the child has let go of the others.
pid_t HoldInChild(const zeltest::PtyPeer& pty, bool keepMaster) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (!keepMaster) ::close(pty.Master());
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    if (child > 0 && ::read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "the child did not start";
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

void End(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(PortHolder, IsAnotherProcessWithTheLineOpenButNotTheLinesOtherEnd) {
    zeltest::PtyPeer pty;
    EXPECT_EQ(zel::FindPortHolder(pty.SlavePath()).pid, 0) << "the calling process counts as none";

    const pid_t user = HoldInChild(pty, false);
    ASSERT_GT(user, 0);
    const zel::PortHolder holder = zel::FindPortHolder(pty.SlavePath());
    EXPECT_EQ(holder.pid, user);
    EXPECT_FALSE(holder.command.empty());
    End(user);

    // A process with the master, as zelsim keeps it, is the device itself.
    const pid_t device = HoldInChild(pty, true);
    ASSERT_GT(device, 0);
    EXPECT_EQ(zel::FindPortHolder(pty.SlavePath()).pid, 0);
    End(device);
}

}  // namespace

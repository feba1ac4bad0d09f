// ZelLastErrorText: the reason a user can act on, for the ways opening a
// local device fails and for a call that succeeds after a failure.
#include "common/library_fixture.h"
#include "serial/pty_peer.h"

#include <zelcomm/zelcomm.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

class FailureReason : public zeltest::LibraryFixture {
protected:
    // COM1 is `device`; returns OpenController's code.
    int OpenOn(const std::string& device) {
        Load(("[Ports]\nCOM1=" + device + "\n").c_str());
        EXPECT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
        return OpenController();
    }
};

TEST_F(FailureReason, DeviceHeldByAnotherProgramIsInUse) {
    zeltest::PtyPeer peer;
    const int other = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OpenOn(peer.SlavePath()), ZEL_ERR_NOT_CONNECTED);
    EXPECT_THAT(ZelLastErrorText(), AllOf(HasSubstr(peer.SlavePath()), HasSubstr("in use by another program")));
    ::close(other);
}

// The port is named by a link, as in /dev/serial/by-id, which goes with the
// adapter. (A closed pseudo-terminal's own path would do too, but a test
// running beside this one may get the same number at once.)
TEST_F(FailureReason, DeviceGoneSinceTheLoadIsNoSuchDevice) {
    const std::string path = dir_.File("usb-adapter-if00");
    {
        zeltest::PtyPeer peer;
        ASSERT_EQ(::symlink(peer.SlavePath().c_str(), path.c_str()), 0);
        Load(("[Ports]\nCOM1=" + path + "\n").c_str());  // present at load
        ASSERT_EQ(::unlink(path.c_str()), 0);               // unplugged
    }
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
    EXPECT_EQ(OpenController(), ZEL_ERR_NOT_CONNECTED);
    EXPECT_THAT(ZelLastErrorText(), AllOf(HasSubstr("cannot open " + path), HasSubstr("no such device")));
}

// Run as root, the test opens as the user "nobody" (uid 65534) a terminal
// that only root may open.
TEST_F(FailureReason, DeviceTheUserMayNotOpenAsksAboutTheDialoutGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    zeltest::PtyPeer peer;
    ASSERT_EQ(::chmod(peer.SlavePath().c_str(), 0600), 0);
    Load(("[Ports]\nCOM1=" + peer.SlavePath() + "\n").c_str());
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A forked test process ends without running the parent's exit handlers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        if (OpenController() != ZEL_ERR_NOT_CONNECTED) ::_exit(11);
        const std::string reason = ZelLastErrorText();
        const bool named = reason.find(peer.SlavePath()) != std::string::npos;
        ::_exit(named && reason.find("permission denied: is the user in the dialout group?") != std::string::npos
                    ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not change user, 11: wrong code, 12: wrong reason";
}

TEST_F(FailureReason, PathThatIsNoDeviceNamesTheConfiguration) {
    const std::string file = dir_.Write("not-a-device", "x");
    EXPECT_EQ(OpenOn(file), ZEL_ERR_NOT_CONNECTED);
    EXPECT_THAT(ZelLastErrorText(), AllOf(HasSubstr(file), HasSubstr("[Ports]")));
}

TEST_F(FailureReason, IsClearedByTheNextCallThatSucceeds) {
    Load("[Startup]\nMode=DEMO\n");
    EXPECT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 14400, 0, 0, 0), ZEL_ERR_BAUDRATE);
    EXPECT_THAT(ZelLastErrorText(), HasSubstr("baud rate 14400 not supported"));
    EXPECT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
    EXPECT_STREQ(ZelLastErrorText(), "");
    EXPECT_EQ(CloseController(), ZEL_ERR_NOT_CONNECTED);
    EXPECT_THAT(ZelLastErrorText(), HasSubstr("OpenController"));
}

TEST_F(FailureReason, RefusedBaudRatesNameTheRatesThatWork) {
    Load("[Startup]\nMode=DEMO\n");
    struct Case {
        int type, baud;
        const char* reason;
    } cases[] = {
        {ZEL_TYPE_DEFAULT, 14400,
         "baud rate 14400 not supported: use 115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 600 or 300"},
        {ZEL_TYPE_VARNE_PC, 19200, "the Varne-PC controller runs at 9600 baud only"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InitController(c.type, c.type == ZEL_TYPE_VARNE_PC ? 4 : 3, 1, c.baud, 0, 0, 0), ZEL_ERR_BAUDRATE);
        EXPECT_STREQ(ZelLastErrorText(), c.reason);
    }
}

}  // namespace

namespace {

// A port named at run time, on a machine where no port was there when the
// library was loaded: opening says what is wrong with the name and which
// serial ports the machine has.
TEST_F(FailureReason, PortNamedAtRunTimeSaysWhyItDoesNotOpen) {
    std::string absentPorts = "[Ports]\n";
    for (int n = 1; n <= 8; ++n) absentPorts += "COM" + std::to_string(n) + "=" + dir_.File("gone") + "\n";
    Load(absentPorts.c_str());
    const std::string file = dir_.Write("plain", "x");
    struct Case {
        std::string name;
        const char* reason;
    };
    for (const Case& c : {Case{dir_.File("absent"), "no such device"}, Case{dir_.path(), "a directory"},
                          Case{file, "not a serial device"}}) {
        ASSERT_EQ(ZelSetPortName(1, c.name.c_str()), ZEL_OK);
        ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), ZEL_OK);
        EXPECT_EQ(OpenController(), ZEL_ERR_NOT_CONNECTED) << c.name;
        EXPECT_THAT(ZelLastErrorText(), AllOf(HasSubstr("cannot open " + c.name + ": " + c.reason),
                                              HasSubstr("serial ports here: ")));
    }
    EXPECT_EQ(ZelSetPortName(9, "/dev/ttyUSB0"), ZEL_ERR_PORT);
    EXPECT_THAT(ZelLastErrorText(), HasSubstr("the ports are 1..8"));
    EXPECT_EQ(ZelSetPortName(1, nullptr), ZEL_OK);
}

}  // namespace

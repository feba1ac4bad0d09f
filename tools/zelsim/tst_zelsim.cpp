// zelsim end to end: the library opens zelsim's line through [Ports] and
// runs commands over it; the replies are those demo mode gives in-process,
// except for the identify line chosen on the command line.
#include "engine/controller.h"
#include "platform/zel_paths.h"
#include "serial/kv_serial.h"
#include "serial/port_enumeration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kOneLine = 0x01000000u;

std::string MakeTempDir() {
    char templ[] = "/tmp/zelsim-test-XXXXXX";
    const char* dir = ::mkdtemp(templ);
    return dir ? dir : "";
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// zelsim running with its line linked to <dir>/line, the library's COM1.
class Zelsim : public ::testing::Test {
protected:
    void Start(std::vector<std::string> args) {
        dir_ = MakeTempDir();
        ASSERT_FALSE(dir_.empty());
        link_ = dir_ + "/line";
        args.insert(args.begin(), {ZELSIM_PATH, "--link", link_, "--fast"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid_, ZELSIM_PATH, nullptr, nullptr, argv.data(), environ), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!Exists(link_) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(Exists(link_)) << "zelsim did not link its line";

        std::ofstream(dir_ + "/ZELCOMM.INI") << "[Ports]\nCOM1=" << link_ << "\n";
        ::setenv("ZELCOMM_INI", (dir_ + "/ZELCOMM.INI").c_str(), 1);
        zel::ResetConfigPath();
        zel::ResetPortMapping();
        const bool present[zel::kMaxPorts] = {true};
        zel::SetPortPresentFlags(present);
        c_ = std::make_unique<zel::TController>(0);
        c_->pCSerial->SetPort(1);
        c_->pCSerial->SetActive(true);
        ASSERT_TRUE(c_->pCSerial->bActive);
        c_->bCConnected = true;
    }

    void TearDown() override {
        if (c_) c_->pCSerial->SetActive(false);
        c_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "zelsim ends cleanly";
            EXPECT_FALSE(Exists(link_)) << "zelsim removes its link";
        }
        ::unsetenv("ZELCOMM_INI");
        zel::ResetConfigPath();
        zel::ResetPortMapping();
        const bool none[zel::kMaxPorts] = {};
        zel::SetPortPresentFlags(none);
        if (!dir_.empty()) {
            ::unlink((dir_ + "/ZELCOMM.INI").c_str());
            ::rmdir(dir_.c_str());
        }
    }

    // The reply over the line, as ExecuteCommand leaves it.
    std::string Serial(const std::string& command, unsigned controlWord = kOneLine) {
        EXPECT_TRUE(c_->KvCExecuteCommand(command, controlWord)) << command;
        return c_->Reply();
    }

    std::string dir_, link_;
    pid_t pid_ = -1;
    std::unique_ptr<zel::TController> c_;
};

// The same command in demo mode, in-process.
class Demo {
public:
    explicit Demo(bool singleAxis) : c_(1) {
        c_.nCInterface = zel::kInterfaceDemo;
        if (singleAxis) c_.ucCCmdSet = zel::kCmdSetSingle;
        for (int k = 0; k < 3; ++k) c_.pCAxes.push_back(std::make_unique<zel::TAxis>());
        c_.pCSerial->SetActive(true);
        c_.bCConnected = true;
    }
    std::string Reply(const std::string& command, unsigned controlWord = kOneLine) {
        EXPECT_TRUE(c_.KvCExecuteCommand(command, controlWord)) << command;
        return c_.Reply();
    }
private:
    zel::TController c_;
};

TEST_F(Zelsim, AnswersTheMultiAxisSetAsDemoModeDoes) {
    Start({"--identify", "Varne x 224 1 5"});
    Demo demo(false);
    struct Case {
        const char* command;
        unsigned controlWord;
    };
    const Case cases[] = {{"version", kOneLine}, {"gv", kOneLine}, {"ga", kOneLine},
                          {"p", kOneLine},       {"st", kOneLine}, {"getlimit", 3 * kOneLine},
                          {"1 2 3 setpos", 0},   {"p", kOneLine}, {"ge", kOneLine}};
    for (const Case& k : cases) {
        const std::string over = Serial(k.command, k.controlWord);
        EXPECT_EQ(over, demo.Reply(k.command, k.controlWord)) << k.command;
    }
    EXPECT_EQ(Serial("identify"), "Varne x 224 1 5");
}

TEST_F(Zelsim, AnswersTheSingleAxisSetAndDelaysReplies) {
    Start({"--single-axis", "--delay", "150", "--firmware", "3.25"});
    Demo demo(true);
    for (const char* command : {"1 nst", "2 np", "1 gnv"})
        EXPECT_EQ(Serial(command), demo.Reply(command)) << command;
    EXPECT_EQ(Serial("1 nidentify"), "ZelSim-Prusk-Fistra-Wendalo-Jovek zelsim 224 1 5")
        << "no identify line given: one that names every single-axis model";
    const auto start = Clock::now();
    EXPECT_EQ(Serial("1 nversion"), "3.25");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));
}

// Faults on purpose, each at rate 1: the library sees what the kind promises.
TEST_F(Zelsim, InjectsTheFaultsAskedFor) {
    struct Case {
        const char* faults;
        bool answered;
        std::string reply;  // '~' where a byte may have been changed
    };
    const Case cases[] = {
        {"drop=1", false, ""},
        {"garble=1", true, "~~~~"},
        {"split=1", true, "0.00"},
        {"duplicate=1", true, "0.00"},
        {"break=1", true, "0.00"},  // a pseudo-terminal carries no break: the reply goes as it is
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.faults);
        Start({"--faults", k.faults, "--seed", "7"});
        c_->nCTimeout = 500;
        const bool ok = c_->KvCExecuteCommand("version", kOneLine);
        EXPECT_EQ(ok, k.answered);
        if (ok) {
            const std::string got = c_->Reply();
            ASSERT_EQ(got.size(), k.reply.size()) << got;
            for (size_t i = 0; i < got.size(); ++i)
                if (k.reply[i] != '~') EXPECT_EQ(got[i], k.reply[i]) << got;
            if (k.reply == "~~~~") EXPECT_NE(got.find('~'), std::string::npos) << got;
        }
        TearDown();
        pid_ = -1;
        c_.reset();
        dir_.clear();
    }
}

// A reply later than the time-out: the library gives up, aborts (CTRL+C,
// then the port reset), and zelsim never sends the late reply, so the next
// command gets its own answer and not the aborted one's.
TEST_F(Zelsim, AnAbortAfterATimeOutKeepsTheLateReplyOffTheLine) {
    Start({"--faults", "delay=1", "--fault-delay", "2000", "--firmware", "3.25", "--identify", "Varne x 224 1 5"});
    c_->nCTimeout = 300;
    const auto start = Clock::now();
    EXPECT_FALSE(c_->KvCExecuteCommand("version", kOneLine));
    EXPECT_EQ(c_->nCLastError.load(), ZEL_ERR_TIMEOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "the time-out, not the late reply, ends it";
    c_->KvCBreak();
    // Every reply is late: the next command waits past its own delay, and
    // long past the moment the aborted reply would have come.
    c_->nCTimeout = 4000;
    EXPECT_EQ(Serial("identify"), "Varne x 224 1 5");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
}

}  // namespace

// The exported validation on the controller's command table: QCValidate
// with and without QUBRACOM.DAT, and ExecuteCommand with -1 reply lines in
// demo mode.
#include "common/library_fixture.h"
#include "platform/zel_clock.h"
#include "validation/validation_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The fixture writes the sample table and makes its directory current before loading, so the
// library finds QUBRACOM.DAT. It then sets up a three-axis demo controller.
class ExportedValidation : public zeltest::LibraryFixture {
protected:
    void SetUp() override {
        dir_.Write("QUBRACOM.DAT", zeltest::SampleTable());
        cwd_ = std::make_unique<zeltest::ScopedCurrentDirectory>(dir_.path());
        Load("[Startup]\nMode=DEMO\n");
        ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), 0);
    }
    // The library is torn down before the working directory is restored.
    void TearDown() override {
        LibraryFixture::TearDown();
        cwd_.reset();
    }
    std::unique_ptr<zeltest::ScopedCurrentDirectory> cwd_;
};

// A valid command is rewritten in place ("1e3" becomes "1000") and returns 1, with no reply lines
// and index -1 marking no faulty token.
TEST_F(ExportedValidation, ChecksAgainstTheLoadedTable) {
    char command[256] = "1e3 sv";
    int lines = -5, index = -5;
    char token[64] = "untouched";
    EXPECT_EQ(QCValidate(command, sizeof command, 3, &lines, token, &index), 1);
    EXPECT_STREQ(command, "1000 sv");
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(index, -1);

    std::strcpy(command, "7 setdim");
    char small[8] = "#######";
    // The token size passed is 4, not the buffer's 8, so the faulty token is copied within that
    // limit; index 0 points at the first token. A null command returns 2.
    EXPECT_EQ(QCValidateEx(command, sizeof command, 3, &lines, small, &index, 4), 7);
    EXPECT_STREQ(small, "7");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(QCValidate(nullptr, 0, 3, nullptr, nullptr, nullptr), 2);
}

// Without QUBRACOM.DAT in the current directory.
class NoTable : public zeltest::LibraryFixture {};

// Without a table, validation returns 1 and leaves every output as it was. ExecuteCommand with -1
// fails because the reply count can come only from the table.
TEST_F(NoTable, ValidationPassesEverythingAndChangesNothing) {
    zeltest::ScopedCurrentDirectory cwd(dir_.path());
    Load("[Startup]\nMode=DEMO\n");
    char command[256] = "10,5 xyz";
    int lines = -5, index = -5;
    char token[64] = "untouched";
    EXPECT_EQ(QCValidate(command, sizeof command, 3, &lines, token, &index), 1);
    EXPECT_STREQ(command, "10,5 xyz");
    EXPECT_EQ(lines, -5);
    EXPECT_EQ(index, -5);
    EXPECT_STREQ(token, "untouched");
    char reply[256];
    EXPECT_EQ(ExecuteCommand("p", -1, reply), ZEL_ERR_NO_COMMAND_TABLE);
}

// ---- ExecuteCommand with -1 reply lines ------------------------------------------

TEST_F(NoTable, ReplyCountsBeyondTheControlWordAreRefused) {
    // "geted" without the combined check: its count can leave 0..255.
    dir_.Write("QUBRACOM.DAT", "geted 0 1 2 0 0 0 0 0 n 0 0 n 0 0\n");
    // The one-line table is written before the directory change and the load, so this table is the
    // one read.
    zeltest::ScopedCurrentDirectory cwd(dir_.path());
    Load("[Startup]\nMode=DEMO\n");
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), 0);
    ASSERT_EQ(OpenController(), 0);
    char reply[256];
    // Both reply counts fall outside what the control word can hold, so the call is refused before
    // anything is sent.
    EXPECT_EQ(ExecuteCommand("1 300 geted", -1, reply), ZEL_ERR_PARAMETER);
    EXPECT_EQ(ExecuteCommand("5 1 geted", -1, reply), ZEL_ERR_PARAMETER);
}

// clock_ is declared before scoped_, so it is already built when scoped_ installs it. Each test
// then runs on the virtual clock with the demo controller open.
class ExecuteValidated : public ExportedValidation {
protected:
    void SetUp() override {
        ExportedValidation::SetUp();
        ASSERT_EQ(OpenController(), 0);
    }
    zel::VirtualClock clock_{5000};
    zel::ScopedClock scoped_{clock_};
};

// "p" yields three numbers, "getlimit" one line per axis (three axes, two separators), and "sv"
// has no reply line.
TEST_F(ExecuteValidated, TakesTheReplyLinesFromTheTable) {
    char reply[256];
    ASSERT_EQ(ExecuteCommand("p", -1, reply), 0);
    double x = -1, y = -1, z = -1;
    EXPECT_EQ(std::sscanf(reply, "%lf %lf %lf", &x, &y, &z), 3) << reply;

    // One line per axis.
    ASSERT_EQ(ExecuteCommand("getlimit", -1, reply), 0);
    const std::string limits = reply;
    EXPECT_EQ(std::count(limits.begin(), limits.end(), '\n'), 2) << limits;

    // Filling the buffer with 'x' proves that an empty reply is written, not just left untouched.
    std::memset(reply, 'x', sizeof reply);
    EXPECT_EQ(ExecuteCommand("10,5 sv", -1, reply), 0);
    EXPECT_STREQ(reply, "") << "no reply line";
}

// ExecuteCommand reports a validation failure as ZEL_ERR_VALIDATION plus QCValidate's own code,
// for example 7 for the bad parameter of setdim.
TEST_F(ExecuteValidated, ReportsValidationErrorsAbove0x10000) {
    char reply[256];
    EXPECT_EQ(ExecuteCommand("5 setdim", -1, reply), ZEL_ERR_VALIDATION + 7);
    EXPECT_EQ(ExecuteCommand("nosuchword", -1, reply), ZEL_ERR_VALIDATION + 2);
    // The demo controller reports version 0.
    EXPECT_EQ(ExecuteCommand("-1 selftest", -1, reply), ZEL_ERR_VALIDATION + 2);
    // Longer than the 256-character copy that is validated.
    const std::string longCommand = std::string(300, ' ') + "p";
    EXPECT_EQ(ExecuteCommand(longCommand.c_str(), -1, reply), ZEL_ERR_VALIDATION + 4);
}

// Reinitialising with another model loads that model's commands: "nst" accepts axis 1 but not 3,
// and "p" becomes unknown (2).
TEST_F(ExecuteValidated, NextModelSelectionLoadsThatModelsCommands) {
    char reply[256];
    ASSERT_EQ(CloseController(), 0);
    ASSERT_EQ(InitController(ZEL_TYPE_PRUSK, 2, 1, 9600, 0, 0, 0), 0);
    ASSERT_EQ(OpenController(), 0);
    EXPECT_EQ(ExecuteCommand("1 nst", -1, reply), 0);
    EXPECT_EQ(ExecuteCommand("3 nst", -1, reply), ZEL_ERR_VALIDATION + 7);
    EXPECT_EQ(ExecuteCommand("p", -1, reply), ZEL_ERR_VALIDATION + 2);
}

}  // namespace

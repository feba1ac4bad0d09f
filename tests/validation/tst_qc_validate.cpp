// Command validation against the sample command table: results, error
// tokens, rewritten commands and reply counts; the check of a caller's
// buffer with its bounds.
#include "validation/kv_val.h"
#include "validation/validation_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using zel::KvVal;

namespace {

// Loads a command table into a validator for the models of modelMask.
void LoadTable(KvVal& val, const std::string& table, int modelMask) {
    // The mask is set before LoadStream reads the table text through an in-memory stream, so the
    // table is loaded with the models asked for already in place.
    val.SetModelMask(modelMask);
    std::istringstream in(table);
    val.LoadStream(in);
}

// Keeps one validator per mask value in a static array, built and loaded on first request and kept
// until program exit, so every parameterized case with the same mask shares one loaded table. The
// mask indexes the array directly, so it must lie in 0..63.
const KvVal& SampleValidator(int modelMask) {
    static std::unique_ptr<KvVal> validators[64];
    std::unique_ptr<KvVal>& val = validators[modelMask];
    if (!val) {
        val = std::make_unique<KvVal>();
        LoadTable(*val, zeltest::SampleTable(), modelMask);
    }
    return *val;
}

// token: nullptr when the result names no token.
struct Case {
    // One expected outcome. Check compares result, the token's presence and index for every case,
    // the reply lines only when the expected result is kValOk, and the rewritten text only when it
    // is given. The version defaults to 0, so most cases leave it out.
    const char* command;
    int axes;
    int result;
    int lines;              // checked when the result is 1
    const char* rewritten;  // checked when not null
    const char* token;
    int index;
    double version = 0;
};

// Printed after each failing EXPECT so the message names the command, axis count and version of
// the case that failed.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << '"' << c.command << "\" on " << c.axes << " axes, version " << c.version;
}

void Check(const KvVal& val, const Case& c) {
    // Validate may rewrite its string in place, so the command is copied into a std::string and
    // that copy is compared with the rewritten text afterwards.
    std::string command = c.command;
    const zel::KvValOutcome o = val.Validate(command, c.axes, c.version);
    EXPECT_EQ(o.result, c.result) << c;
    // Tests the expected result, not the returned one, so a case expecting an error never compares
    // reply lines.
    if (c.result == zel::kValOk) {
        EXPECT_EQ(o.replyLines, c.lines) << c;
    }
    if (c.rewritten) {
        EXPECT_EQ(command, c.rewritten) << c;
    }
    // Presence and content are checked separately: a case with a null token demands that no token
    // was set at all, while an empty token demands a set token with empty text.
    EXPECT_EQ(o.errorTokenSet, c.token != nullptr) << c;
    if (c.token) {
        EXPECT_EQ(o.errorToken, c.token) << c;
    }
    EXPECT_EQ(o.errorIndex, c.index) << c;
}

// Both fixtures run the same Check and differ only in the model mask of the shared validator they
// use.
class MultiAxis : public ::testing::TestWithParam<Case> {};
TEST_P(MultiAxis, Validates) { Check(SampleValidator(KvVal::kMaskModel0), GetParam()); }

class SingleAxis : public ::testing::TestWithParam<Case> {};
TEST_P(SingleAxis, Validates) { Check(SampleValidator(KvVal::kMaskSingleAxis), GetParam()); }

// Traced from the cases: an unknown word gives 2 with the word as token and its position as index,
// e.g. "1 2 xyz" has index 2. "10 20 m" is one argument short on 3 axes and gives 3, one extra
// gives 4. Blank input gives 2 with an empty token and index -1.
INSTANTIATE_TEST_SUITE_P(
    LookUpAndCount, MultiAxis,
    ::testing::Values(
        Case{"p", 3, 1, 1, "p", nullptr, -1},
        Case{"10 20 30 m", 3, 1, 0, "10 20 30 m", nullptr, -1},
        Case{"  10\t 20   30 m \t", 3, 1, 0, "10 20 30 m", nullptr, -1},
        Case{"10 20 m", 3, 3, 0, "10 20 m", nullptr, -1},
        Case{"10 20 30 40 m", 3, 4, 0, nullptr, nullptr, -1},
        Case{"xyz", 3, 2, 0, nullptr, "xyz", 0},
        Case{"1 2 xyz", 3, 2, 0, nullptr, "xyz", 2},
        Case{"P", 3, 2, 0, nullptr, "P", 0},
        Case{"1 nst", 3, 2, 0, nullptr, "nst", 1},
        Case{"", 3, 2, 0, "", "", -1},
        Case{" \t ", 3, 2, 0, "", "", -1},
        // Entries for one axis count only.
        Case{"1 2 helix", 2, 26, 0, nullptr, "helix", 2},
        Case{"1 2 helix", 3, 3, 0, nullptr, nullptr, -1},
        Case{"1 2 3 helix", 3, 1, 0, "1 2 3 helix", nullptr, -1},
        Case{"getlimit", 3, 1, 3, nullptr, nullptr, -1},
        Case{"getlimit", 4, 1, 4, nullptr, nullptr, -1},
        Case{"getlimit", 5, 26, 0, nullptr, "getlimit", 0},
        // Firmware version conditions.
        Case{"-1 selftest", 3, 2, 0, nullptr, "selftest", 1},
        Case{"-1 selftest", 3, 2, 0, nullptr, "selftest", 1, 1.49},
        Case{"-1 selftest", 3, 1, 4, nullptr, nullptr, -1, 1.5},
        Case{"5 speed", 3, 1, 0, nullptr, nullptr, -1},
        Case{"5 speed", 3, 1, 0, nullptr, nullptr, -1, 2.0},
        Case{"5 speed", 3, 2, 0, nullptr, "speed", 1, 2.5}));

// setdim takes whole numbers only, so "2.0" is rewritten to "2" but "1.5" gives 5. sv takes reals
// and is reprinted with six significant digits, e.g. "12.3456789" becomes "12.3457". setioport
// parses up to 4294967295 but then fails its range with 7, and one more gives 5. setclfactor
// accepts -2147483648 and refuses 3000000000.
INSTANTIATE_TEST_SUITE_P(
    ArgumentTypes, MultiAxis,
    ::testing::Values(
        Case{"1.5 setdim", 3, 5, 0, nullptr, "1.5", 0},
        Case{"+3 setdim", 3, 1, 0, "3 setdim", nullptr, -1},
        Case{"+7 delay", 3, 1, 0, "7 delay", nullptr, -1},
        Case{"2.0 setdim", 3, 1, 0, "2 setdim", nullptr, -1},
        Case{"1e3 setdim", 3, 5, 0, nullptr, "1e3", 0},
        Case{". setdim", 3, 5, 0, nullptr, ".", 0},
        Case{"99999999999 setdim", 3, 5, 0, nullptr, "99999999999", 0},
        Case{"1e3 sv", 3, 1, 0, "1000 sv", nullptr, -1},
        Case{"12.3456789 sv", 3, 1, 0, "12.3457 sv", nullptr, -1},
        Case{"1e-400 sv", 3, 1, 0, "0 sv", nullptr, -1},
        Case{"1e400 sv", 3, 5, 0, nullptr, "1e400", 0},
        Case{"1e sv", 3, 5, 0, nullptr, "1e", 0},
        Case{"1a setdim", 3, 24, 0, nullptr, "1a", 0},
        Case{"0x10 setdim", 3, 24, 0, nullptr, "0x10", 0},
        Case{"255 setioport", 3, 1, 0, nullptr, nullptr, -1},
        Case{"-1 setioport", 3, 5, 0, nullptr, "-1", 0},
        Case{"4294967295 setioport", 3, 7, 0, nullptr, "4294967295", 0},
        Case{"4294967296 setioport", 3, 5, 0, nullptr, "4294967296", 0},
        Case{"-2147483648 1 setclfactor", 3, 1, 0, "-2147483648 1 setclfactor", nullptr, -1},
        Case{"3000000000 1 setclfactor", 3, 5, 0, nullptr, "3000000000", 0},
        Case{"12 setiomask", 3, 5, 0, nullptr, "12", 0},
        // Lists: the second list's value changes the reply count.
        Case{"-1 getaxis", 3, 1, 1, nullptr, nullptr, -1},
        Case{"5 getaxis", 3, 8, 0, nullptr, "5", 0},
        Case{"2,0 getaxis", 3, 1, 1, "2.0 getaxis", nullptr, -1},
        Case{"2 getsw", 3, 1, 1, nullptr, nullptr, -1},
        Case{"-1 getsw", 3, 1, 3, nullptr, nullptr, -1},
        Case{"-1 getsw", 2, 1, 2, nullptr, nullptr, -1},
        Case{"0 getinfo", 3, 1, 1, nullptr, nullptr, -1},
        Case{"1 getinfo", 3, 1, 3, nullptr, nullptr, -1}));

// Above the range gives 7 and below it gives 6, each with the offending argument at its position.
// Accepted reals are reprinted, so "-1e6" comes back as "-1e+06".
INSTANTIATE_TEST_SUITE_P(
    Ranges, MultiAxis,
    ::testing::Values(
        Case{"5 setdim", 3, 7, 0, nullptr, "5", 0},
        Case{"0 setdim", 3, 6, 0, nullptr, "0", 0},
        Case{"2 mode", 3, 7, 0, nullptr, "2", 0},
        Case{"-1 mode", 3, 6, 0, nullptr, "-1", 0},
        Case{"1001 sv", 3, 7, 0, nullptr, "1001", 0},
        // 0..0 takes any value; 1..1 any value >= 0.
        Case{"-1e6 1e6 5 m", 3, 1, 0, "-1e+06 1e+06 5 m", nullptr, -1},
        Case{"0 delay", 3, 1, 0, nullptr, nullptr, -1},
        Case{"123456 delay", 3, 1, 0, nullptr, nullptr, -1},
        Case{"-1 delay", 3, 6, 0, nullptr, "-1", 0}));

// For setlimit each axis's second value must exceed its first: "0 0 0 1 1 0" fails only on the
// third axis, with 8. With 4 axes no entry fits, so 26 names the command word at index 8. geted
// needs from below to and replies to - from + 1 lines, e.g. 1 and 5 give 5.
INSTANTIATE_TEST_SUITE_P(
    CombinedArguments, MultiAxis,
    ::testing::Values(
        Case{"0 10 setlimit", 1, 1, 0, nullptr, nullptr, -1},
        Case{"10 0 setlimit", 1, 8, 0, nullptr, nullptr, -1},
        Case{"0 0 10 10 setlimit", 2, 1, 0, nullptr, nullptr, -1},
        Case{"0 0 10 -1 setlimit", 2, 8, 0, nullptr, nullptr, -1},
        Case{"0 0 0 1 1 1 setlimit", 3, 1, 0, nullptr, nullptr, -1},
        Case{"0 0 0 1 1 0 setlimit", 3, 8, 0, nullptr, nullptr, -1},
        Case{"0 0 0 0 1 1 1 1 setlimit", 4, 26, 0, nullptr, "setlimit", 8},
        Case{"0 0 1 1 align", 2, 1, 0, nullptr, nullptr, -1},
        Case{"1 0 1 1 align", 2, 1, 0, nullptr, nullptr, -1},
        Case{"1 1 1 1 align", 2, 8, 0, nullptr, nullptr, -1},
        Case{"0 0 1 1 align", 1, 26, 0, nullptr, "align", 4},
        Case{"0 0 0 1 1 1 align", 3, 1, 0, nullptr, nullptr, -1},
        Case{"0 0 0 1 0 1 align", 3, 8, 0, nullptr, nullptr, -1},
        // "from to geted": one line each.
        Case{"1 5 geted", 3, 1, 5, nullptr, nullptr, -1},
        Case{"5 1 geted", 3, 8, 0, nullptr, nullptr, -1},
        Case{"5 5 geted", 3, 8, 0, nullptr, nullptr, -1},
        // Reply counts that depend on the first argument.
        Case{"-1 getposmod", 3, 1, 3, nullptr, nullptr, -1},
        Case{"2 getposmod", 3, 1, 1, nullptr, nullptr, -1},
        Case{"-1 getpitch", 3, 1, 4, nullptr, nullptr, -1},
        Case{"-1 getclfactor", 3, 1, 3, nullptr, nullptr, -1},
        Case{"1 getclfactor", 3, 1, 1, nullptr, nullptr, -1}));

// A bracketed decimal code is replaced by its character before parsing: "[32]" gives a space,
// "[112]" gives "p", and "1[44]5" becomes "1,5" and then "1.5". A code of 13 inserts a carriage
// return, which then makes the word unknown. A code of 31 digits is still read, but one of 32
// digits is left as text.
INSTANTIATE_TEST_SUITE_P(
    Rewriting, MultiAxis,
    ::testing::Values(
        Case{"10,5 setvel", 3, 1, 0, "10.5 setvel", nullptr, -1},
        Case{"10setvel", 3, 1, 0, "10 setvel", nullptr, -1},
        Case{"1 2 3m", 3, 1, 0, "1 2 3 m", nullptr, -1},
        Case{"10[32]sv", 3, 1, 0, "10 sv", nullptr, -1},
        Case{"[112]", 3, 1, 1, "p", nullptr, -1},
        Case{"1[44]5 sv", 3, 1, 0, "1.5 sv", nullptr, -1},
        Case{"p[13]", 3, 2, 0, "p\r", "p\r", 0},
        // One digit, a zero code, a code above 255, 32 characters, no ']'.
        Case{"[9]p", 3, 2, 0, "[9]p", "[9]p", 0},
        Case{"[00]p", 3, 2, 0, "[00]p", "[00]p", 0},
        Case{"[256]", 3, 2, 0, "[256]", "[256]", 0},
        Case{"[00000000000000000000000000000112]", 3, 2, 0, nullptr,
             "[00000000000000000000000000000112]", 0},
        Case{"[0000000000000000000000000000112]", 3, 1, 1, "p", nullptr, -1},
        Case{"[13 p", 3, 4, 0, "[13 p", nullptr, -1}));

// On the single-axis model with 2 axes, an axis-number argument must lie in 1..2: 3 gives 7 and 0
// gives 6. "-1 getaxis" is refused here with 6, while the multi-axis model accepts it.
INSTANTIATE_TEST_SUITE_P(
    AxisNumbers, SingleAxis,
    ::testing::Values(
        Case{"1 nst", 2, 1, 1, nullptr, nullptr, -1},
        Case{"2 nst", 2, 1, 1, nullptr, nullptr, -1},
        Case{"3 nst", 2, 7, 0, nullptr, "3", 0},
        Case{"0 nst", 2, 6, 0, nullptr, "0", 0},
        Case{"1 p", 2, 2, 0, nullptr, "p", 1},
        Case{"10 2 nm", 2, 1, 0, nullptr, nullptr, -1},
        Case{"10 3 nm", 2, 7, 0, nullptr, "3", 1},
        Case{"10 1nm", 2, 1, 0, "10 1 nm", nullptr, -1},
        Case{"1 getaxis", 2, 1, 1, nullptr, nullptr, -1},
        Case{"-1 getaxis", 2, 6, 0, nullptr, "-1", 0},
        // Only the last argument is an axis number.
        Case{"2 1 nmode", 2, 7, 0, nullptr, "2", 0}));

// The two entries differ in axis count. Multi-axis picks the entry matching the given axes and
// refuses 4 axes with 26. Single-axis uses the 2-axis entry even when given 7 axes.
TEST(Lookup, MultiAxisSkipsOtherAxisCountsSingleAxisTakesTheFirstEntry) {
    const std::string table = "x 0 3 0 0 3 1 0 0\nx 0 3 0 1 2 2 0 0 n 0 0\n";
    KvVal multi, single;
    LoadTable(multi, table, KvVal::kMaskModel0);
    LoadTable(single, table, KvVal::kMaskSingleAxis);
    Check(multi, Case{"5 x", 2, 1, 2, nullptr, nullptr, -1});
    Check(multi, Case{"x", 3, 1, 1, nullptr, nullptr, -1});
    Check(multi, Case{"x", 4, 26, 0, nullptr, "x", 0});
    // Sorted by axis count: the 2-axis entry comes first whatever the axes.
    Check(single, Case{"5 x", 7, 1, 2, nullptr, nullptr, -1});
}

// "5 y" passes on the multi-axis model although 5 exceeds 2 axes. The same command gives 7 on the
// single-axis model, and 0 gives 6 there.
TEST(Lookup, AxisNumberBoundOnSingleAxisModelsOnly) {
    // Models 0 and single-axis, last argument an axis number 1..16.
    const std::string table = "y 0 7 1 0 0 0 0 0 n 1 16\n";
    KvVal multi, single;
    LoadTable(multi, table, KvVal::kMaskModel0);
    LoadTable(single, table, KvVal::kMaskSingleAxis);
    Check(multi, Case{"5 y", 2, 1, 0, nullptr, nullptr, -1});
    Check(single, Case{"2 y", 2, 1, 0, nullptr, nullptr, -1});
    Check(single, Case{"5 y", 2, 7, 0, nullptr, "5", 0});
    Check(single, Case{"0 y", 2, 6, 0, nullptr, "0", 0});
}

TEST(Lookup, SecondListValueWithoutSecondReplyCountKeepsTheFirst) {
    KvVal val;
    // Loaded without SetModelMask. Both list values -1 and 1 reply 2 lines, and a value in neither
    // list gives 8.
    std::istringstream in("z 0 1 1 0 0 2 0 0 Q [1] [-1]\n");
    val.LoadStream(in);
    Check(val, Case{"-1 z", 3, 1, 2, nullptr, nullptr, -1});
    Check(val, Case{"1 z", 3, 1, 2, nullptr, nullptr, -1});
    Check(val, Case{"2 z", 3, 8, 0, nullptr, "2", 0});
}

TEST(Lookup, ArgumentsLongerThanATokenSlotAreRefused) {
    const KvVal& val = SampleValidator(KvVal::kMaskModel0);
    // Both arguments evaluate to 7: the 63-character one is accepted and reprinted, while the
    // 64-character one is refused whole as the token.
    const std::string arg63 = std::string(62, '0') + "7";
    const std::string arg64 = std::string(63, '0') + "7";
    // The temporary string from the + lives until the end of the full expression, so the c_str
    // pointer stays valid for the whole Check call.
    Check(val, Case{(arg63 + " delay").c_str(), 3, 1, 0, "7 delay", nullptr, -1});
    Check(val, Case{(arg64 + " delay").c_str(), 3, 5, 0, nullptr, arg64.c_str(), 0});
}

TEST(Lookup, CommandsLongerThan260CharactersAreRefusedUnchanged) {
    const KvVal& val = SampleValidator(KvVal::kMaskModel0);
    std::string ok = "1 sv";
    // 256 spaces plus "1 sv" give exactly 260 characters, which are accepted and reduced to "1
    // sv". The thousand "1,5 " pieces plus "m" give 4001 characters, which are refused with 4 and
    // left unchanged, commas included.
    ok.insert(0, 256, ' ');  // 260 characters
    Check(val, Case{ok.c_str(), 3, 1, 0, "1 sv", nullptr, -1});
    std::string thousandTokens;
    for (int i = 0; i < 1000; ++i) thousandTokens += "1,5 ";
    thousandTokens += "m";
    Check(val, Case{thousandTokens.c_str(), 3, 4, 0, thousandTokens.c_str(), nullptr, -1});
}

TEST(Lookup, RandomCommandsGiveAResultOfTheTable) {
    const int results[] = {1, 2, 3, 4, 5, 6, 7, 8, 24, 26};
    // The fixed seed makes the 3000 rounds repeat exactly, because the mt19937 sequence is fixed
    // by the standard.
    std::mt19937 random(4711);
    static const char kPieces[] = "0123456789+-.,eE[]; \tmpsvgetlimitnstalignQq";
    for (int round = 0; round < 3000; ++round) {
        std::string command;
        const int length = static_cast<int>(random() % 300);
        for (int i = 0; i < length; ++i)
            command += (random() % 8 == 0) ? static_cast<char>(random() % 256) : kPieces[random() % (sizeof kPieces - 1)];
        const KvVal& val = SampleValidator(round % 2 ? KvVal::kMaskSingleAxis : KvVal::kMaskModel0);
        const std::string original = command;
        // Axis counts 0..5 and the two masks alternate, so lookups both with and without a
        // matching entry are exercised.
        const zel::KvValOutcome o = val.Validate(command, static_cast<int>(random() % 6), 2.0);
        EXPECT_NE(std::find(std::begin(results), std::end(results), o.result), std::end(results)) << original;
        // Over-long commands must come back untouched. Shorter ones must come back with tabs and
        // runs of spaces collapsed, whatever the result.
        if (original.size() > KvVal::kMaxCommandLength) {
            EXPECT_EQ(command, original);
        } else {
            EXPECT_EQ(command.find_first_of("\t"), std::string::npos) << original;
            EXPECT_EQ(command.find("  "), std::string::npos) << original;
        }
    }
}

// ---- A caller's buffer ---------------------------------------------------------

// The check behind QCValidate on the multi-axis sample table, 3 axes,
// firmware version 0.
int CheckBuffer(char* command, int size, int* lines, char* token, int* index, size_t tokenSize = zel::kErrorTokenSize,
                const KvVal* table = &SampleValidator(KvVal::kMaskModel0)) {
    // Passes firmware version 0 and 3 axes. The default table argument is evaluated on each call,
    // but SampleValidator returns the same cached validator each time.
    return zel::ValidateCommandBuffer(table, 0, command, size, 3, lines, token, index, tokenSize);
}

// On success the buffer is rewritten in place, lines gets the reply count, index becomes -1 and
// the token buffer is not written. On failure lines keeps its value. Null output pointers are
// accepted, and a null command gives 2.
TEST(CallerBuffer, RewritesTheCommandInPlaceAndFillsTheOutputs) {
    char command[256] = "1e3 sv";
    int lines = -5, index = -5;
    char token[64] = "untouched";
    EXPECT_EQ(CheckBuffer(command, sizeof command, &lines, token, &index), 1);
    EXPECT_STREQ(command, "1000 sv");
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(index, -1);
    EXPECT_STREQ(token, "untouched");

    std::strcpy(command, "7 setdim");
    lines = -5;
    EXPECT_EQ(CheckBuffer(command, sizeof command, &lines, token, &index), 7);
    EXPECT_STREQ(token, "7");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(lines, -5) << "only a valid command sets the reply lines";

    EXPECT_EQ(CheckBuffer(nullptr, 0, nullptr, nullptr, nullptr), 2);
    std::strcpy(command, "p");
    EXPECT_EQ(CheckBuffer(command, sizeof command, nullptr, nullptr, nullptr), 1);
}

// With a null table the call returns 1 and writes neither the command nor any output.
TEST(CallerBuffer, WithoutATableEverythingPassesAndNothingChanges) {
    char command[256] = "10,5 xyz";
    int lines = -5, index = -5;
    char token[64] = "untouched";
    EXPECT_EQ(CheckBuffer(command, sizeof command, &lines, token, &index, sizeof token, nullptr), 1);
    EXPECT_STREQ(command, "10,5 xyz");
    EXPECT_EQ(lines, -5);
    EXPECT_EQ(index, -5);
    EXPECT_STREQ(token, "untouched");
}

TEST(CallerBuffer, NeverWritesBeyondTheCommandBuffer) {
    // The rebuilt "100000 1 1 m" needs 13 bytes.
    std::vector<char> buffer(20, '#');
    // Copies the nine characters plus the terminator, so bytes 10..19 keep their '#' marks for the
    // overrun checks below.
    std::memcpy(buffer.data(), "1e5 1 1 m", 10);
    int lines = 0, index = 0;
    // Twelve bytes cannot hold the rebuilt 12 characters plus terminator, so the result is 4 and
    // the buffer is left as it was. At 13 bytes it fits exactly and byte 13 onward stays '#'.
    EXPECT_EQ(CheckBuffer(buffer.data(), 12, &lines, nullptr, &index), 4);
    EXPECT_STREQ(buffer.data(), "1e5 1 1 m");
    EXPECT_EQ(std::string(buffer.data() + 10, 10), std::string(10, '#'));
    EXPECT_EQ(CheckBuffer(buffer.data(), 13, &lines, nullptr, &index), 1);
    EXPECT_STREQ(buffer.data(), "100000 1 1 m");
    EXPECT_EQ(std::string(buffer.data() + 13, 7), std::string(7, '#'));

    // Size 0: only a command that needs no rewriting passes.
    char plain[] = "p";
    // A size of 0 only matters when the text must be rewritten: "p" passes unchanged, while the
    // rewritten command is refused with 4.
    EXPECT_EQ(CheckBuffer(plain, 0, &lines, nullptr, &index), 1);
    char rewritten[] = "1e5 1 1 m";
    EXPECT_EQ(CheckBuffer(rewritten, 0, &lines, nullptr, &index), 4);
    EXPECT_STREQ(rewritten, "1e5 1 1 m");
}

TEST(CallerBuffer, NeverReadsBeyondTheCommandBuffer) {
    // Not terminated within its size: refused (ASan would flag a read past it).
    std::unique_ptr<char[]> raw(new char[8]);
    std::memset(raw.get(), '1', 8);
    // Eight '1' bytes with no terminator inside the given size are refused with 4.
    EXPECT_EQ(CheckBuffer(raw.get(), 8, nullptr, nullptr, nullptr), 4);

    std::vector<char> huge(10001, 'p');
    huge[10000] = '\0';
    // The 10000 characters are terminated within the buffer but exceed the command length limit,
    // so the call returns 4 and the text is left unchanged.
    EXPECT_EQ(CheckBuffer(huge.data(), static_cast<int>(huge.size()), nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(huge.data()), std::string(10000, 'p'));
}

TEST(CallerBuffer, ErrorTokenIsBounded) {
    // The 100-digit number is refused with 5 at index 0, and the token copy is cut to fit the
    // token buffer.
    const std::string arg = std::string(99, '1') + "2";
    std::string text = arg + " delay";
    std::vector<char> command(text.begin(), text.end());
    command.push_back('\0');
    std::vector<char> token(100, '#');
    int index = -5;
    EXPECT_EQ(CheckBuffer(command.data(), static_cast<int>(command.size()), nullptr, token.data(), &index), 5);
    EXPECT_EQ(index, 0);
    // With the default token size the copy holds the first 63 characters and a terminator, and
    // bytes 64..99 stay '#'.
    EXPECT_EQ(std::string(token.data()), arg.substr(0, 63));
    EXPECT_EQ(std::string(token.data() + 64, 36), std::string(36, '#'));

    std::vector<char> small(8, '#');
    // A token size of 4 leaves room for three characters and a terminator, and nothing past byte 3
    // is written.
    EXPECT_EQ(CheckBuffer(command.data(), static_cast<int>(command.size()), nullptr, small.data(), &index, 4), 5);
    EXPECT_EQ(std::string(small.data()), "111");
    EXPECT_EQ(std::string(small.data() + 4, 4), "####");
}

}  // namespace

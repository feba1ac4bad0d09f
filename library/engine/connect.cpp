// The connect sequence, identification and disconnecting.
#include "engine/controller.h"

#include "platform/zel_messages.h"
#include "serial/kv_serial.h"
#include "support/error_report.h"
#include "support/library_state.h"
#include "support/protocol_log.h"

#include <zelcomm_common/models.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace zel {

namespace {

// A connect string equal to this word sends nothing and also skips the identify, version and
// setdim steps of KvCConnect; the skip test compares the unexpanded sCConnectString.
const char* const kSkip = "Skip";
// Place numbers of the connect sequence's reports.
constexpr int kPlaceVersion = 6168;
constexpr int kPlaceSetdim = 6235;
constexpr int kPlaceIdentifyItems = 5089;

// Identify replies are copied into a 256-character work buffer.
constexpr size_t kIdentifyCopy = 255;
// Identify replies longer than this after trailing blanks are trimmed are rejected, even though up
// to kIdentifyCopy characters are copied for splitting and logging.
constexpr size_t kIdentifyMaxLength = 64;

// Only these characters may appear in an identify reply, so a tab or any punctuation other than
// '_' and '-' makes the whole reply invalid.
bool IdentifyCharacter(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
           ch == '_' || ch == '-';
}

// Same six characters as isspace in the C locale, without depending on the current locale.
bool WhiteSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f'; }

// Up to `most` words separated by white space.
std::vector<std::string> Words(const std::string& text, size_t most) {
    std::vector<std::string> words;
    size_t i = 0;
    // Leading and repeated white space is skipped; empty or all-blank text gives no words, and
    // anything after the `most`-th word is ignored, e.g. "A  B C" with most 2 gives "A" and "B".
    while (words.size() < most) {
        while (i < text.size() && WhiteSpace(text[i])) ++i;
        if (i >= text.size()) break;
        const size_t start = i;
        while (i < text.size() && !WhiteSpace(text[i])) ++i;
        words.emplace_back(text, start, i - start);
    }
    return words;
}

// Reads a hexadecimal switch word as a formatted-input conversion would:
// an optional 0x, then at least one hexadecimal digit; the rest is ignored.
bool HexWord(const std::string& word, unsigned& value) {
    size_t i = 0;
    // The prefix is skipped only when something follows it, so "0x" alone reads its '0' as a digit
    // and yields 0 with success.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) i = 2;
    unsigned long v = 0;
    bool any = false;
    for (; i < word.size(); ++i) {
        const char ch = word[i];
        int digit;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else break;
        // Only the low 32 bits are kept, so a long word wraps to its last eight digits:
        // "123456789" gives 0x23456789; "12g" stops at 'g' and gives 0x12.
        v = ((v << 4) | static_cast<unsigned long>(digit)) & 0xFFFFFFFFul;
        any = true;
    }
    value = static_cast<unsigned>(v);
    // False when no digit was read; value is then 0.
    return any;
}

// Baud-rate setting of switch word 2 -> baud code; -1 (setting 7) keeps the
// code.
int SwitchBaudCode(unsigned setting) {
    // Settings at or above kSwitchBaudRateCount give -1, and so does a switch rate that has no
    // line code in CodeOfBaudRate.
    return setting < unsigned(zelcommon::kSwitchBaudRateCount) ? CodeOfBaudRate(zelcommon::kSwitchBaudRates[setting])
                                                               : -1;
}

}  // namespace

bool TController::KvCSetupInterface(int kind) {
    KvGProtLog("[TController%d::KvCSetupInterface(%d)]\r\n", nCNumber, kind, kLogTrace);
    if (TestPointSet(kTpSetupFails)) return false;
    // 0 stands for the controller's own interface kind, but the kind does not change the steps
    // below.
    if (kind == 0) kind = nCInterface;
    (void)kind;  // serial and demo kinds prepare the port alike
    if (TestPointSet(kTpSerialSetupBeforePort)) return false;
    // The serial object is given nCPort plus one.
    pCSerial->SetPort(nCPort + 1);
    if (TestPointSet(kTpSerialSetupAfterPort)) return false;
    // The result is the port's active state after the attempt, so a port that cannot be activated
    // makes setup fail.
    if (!pCSerial->bActive) pCSerial->SetActive(true);
    const bool result = pCSerial->bActive;
    pCSerial->nControllerNumber = nCNumber;
    KvGProtLog("[TController%d::KvCSetupInterface() done, returning %d]\r\n", nCNumber, result ? 1 : 0,
               kLogTrace);
    return result;
}

void TController::KvCSendDisconnectString() {
    KvGProtLog("[TController%d::KvCSendDisconnectString()]\r\n", nCNumber, kLogTrace);
    // Nothing is sent unless the controller counts as connected; in single-axis mode the string is
    // sent once per axis with that axis number expanded, stopping at the first failed command
    // without reporting it.
    if (bCConnected && !sCDisconnectString.empty()) {
        const int rounds = SingleAxisCommands() ? AxesCount() : 1;
        for (int i = 0; i < rounds; ++i) {
            const std::string text =
                SingleAxisCommands() ? KvCExpandAxisNumber(sCDisconnectString, i) : sCDisconnectString;
            if (!KvCExecuteCommand(text, kCtlCommand)) {
                KvGProtLog("[TController::KvCSendDisconnectString(), KvCExecuteCommand() failed]\r\n", kLogError);
                break;
            }
        }
    }
    KvGProtLog("[TController%d::KvCSendDisconnectString() done]\r\n", nCNumber, kLogTrace);
}

bool TController::KvCCOMDisConnect() {
    KvGProtLog("[TController%d::KvCCOMDisConnect()]\r\n", nCNumber, kLogTrace);
    // The disconnect string goes out first, while the port is still open and bCConnected is still
    // true.
    KvCSendDisconnectString();
    KvCResetPort(1);
    pCSerial->SetActive(false);
    bCConnected = false;
    bCConnecting = false;
    // Clearing the expected reply keeps a leftover pattern from affecting the next exchange; the
    // function always returns true.
    pCSerial->SetExpectedReply(std::string());
    KvGProtLog("[TController%d::KvCCOMDisConnect() done]\r\n", nCNumber, kLogTrace);
    return true;
}

bool TController::KvCDisconnect(int keep) {
    (void)keep;
    return KvCCOMDisConnect();
}

// Returns 1 to accept, 0 to reject and -1 for an unknown model with old firmware; trailing spaces,
// CR and LF are trimmed from the caller's string itself.
int TController::KvCCheckIdentifyString(std::string& text, int axisIndex) {
    KvGProtLog("[KvCCheckIdentifyString(%s,%d)]\r\n", text.c_str(), axisIndex, kLogTrace);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    const std::string copy = text.substr(0, kIdentifyCopy);
    KvGProtLog("[KvCCheckIdentifyString(), Identify=%s,Len=%d]\r\n", copy.c_str(), static_cast<int>(text.size()),
               kLogTrace);
    bool valid = !text.empty() && text.size() <= kIdentifyMaxLength;
    for (size_t i = 0; valid && i < text.size(); ++i) valid = IdentifyCharacter(static_cast<unsigned char>(text[i]));

    int result = 0;
    std::vector<std::string> words;
    if (valid) {
        words = Words(copy, 5);
        KvGProtLog("[KvCCheckIdentifyString(), %d items]\r\n", static_cast<int>(words.size()), kLogTrace);
        if (SingleAxisCommands()) {
            // In single-axis mode an axis index out of range is rejected before any prompt.
            if (axisIndex < 0 || axisIndex >= AxesCount()) return 0;
            pCAxes[static_cast<size_t>(axisIndex)]->sAIdentify = text;
            result = 1;
        } else {
            // Words returns at most five, so this accepts any reply with five or more words.
            result = words.size() == 5 ? 1 : 0;
            if (result == 1) {
                const bool known = zelcommon::MentionsAModel(words[0]);
                // The comparison is by characters, not by number: "1000" and "1.5" sort before
                // "223" and give -1, while "3" does not.
                if (!known && std::strcmp(words[2].c_str(), "223") < 0) result = -1;
            }
        }
        // Only an accepted reply replaces the stored identify text and its first three words; in
        // single-axis mode each accepted axis overwrites them.
        if (result == 1) {
            sCIdentify = text;
            sCIdentifyWord1 = words.size() > 0 ? words[0] : std::string();
            sCIdentifyWord2 = words.size() > 1 ? words[1] : std::string();
            sCIdentifyWord3 = words.size() > 2 ? words[2] : std::string();
        }
    }
    if (result == 1) {
        const std::string word1 = words.empty() ? std::string() : words[0];
        bool ask;
        // With the first model entry selected, the user is asked only when the first word is empty
        // or names another model; otherwise when the selected type name does not occur inside the
        // first word.
        if (sCTypeName == zelcommon::kModels[0].name) {
            ask = word1.empty() || zelcommon::IsOtherModelName(word1);
        } else {
            ask = word1.find(sCTypeName) == std::string::npos;
        }
        if (ask) {
            // Each name is cut to 200 characters, so the question always fits the 512-character
            // buffer.
            char question[512];
            std::snprintf(question, sizeof question,
                          "Controller identifies as %.200s,\nyou have selected %.200s.\nTry to connect anyway?",
                          word1.c_str(), sCTypeName.c_str());
            // Only a No answer rejects; any other answer keeps the reply accepted.
            if (ShowMessageBox(ActiveWindow(), question, "Warning", ZEL_MB_YESNO | ZEL_MB_ICONWARNING) == ZEL_IDNO)
                result = 0;
        }
    }
    KvGProtLog("[KvCCheckIdentifyString() done]\r\n", kLogTrace);
    return result;
}

bool TController::ProcessDIPSettings(const std::string& text) {
    // Always returns true, including on a malformed reply; single-axis controllers carry no switch
    // words here.
    if (SingleAxisCommands()) return true;
    const std::vector<std::string> words = Words(text, 5);
    unsigned switch1 = 0, switch2 = 0;
    // Words four and five count only when they parse as hexadecimal in order, so five items need
    // three words plus two hex words, e.g. "X Y 230 0x1 0x47".
    size_t items = words.size() < 3 ? words.size() : 3;
    if (items == 3 && words.size() > 3 && HexWord(words[3], switch1)) {
        ++items;
        if (words.size() > 4 && HexWord(words[4], switch2)) ++items;
    }
    // On a wrong count a warning is shown and the previous switch words stay in place.
    if (items != 5) {
        ErrorMessageBox(ActiveWindow(), KvLoadText(109).c_str(), KvLoadText(100).c_str(), kModuleEngine,
                        kPlaceIdentifyItems, ZEL_MB_ICONWARNING | ZEL_MB_OK);
        KvGProtLog("[identify: %s --- ProcessDIPSettings-Error: invalid number of arguments]\r\n", text.c_str(),
                   kLogError);
        return true;
    }
    // Both switch words are cut to 16 bits.
    usCSwitchWord1 = static_cast<uint16_t>(switch1);
    usCSwitchWord2 = static_cast<uint16_t>(switch2);
    // Keeps bits 6 and 7 of switch word 2: 0x47 gives 0x40, and its low three bits give baud
    // setting 7.
    nCSwitchBits = static_cast<int>(switch2 & 0xC0u);
    // Baud code and machine type are taken from the switches only for the default model.
    if (ucCType == kModelDefault) {
        const int code = SwitchBaudCode(switch2 & 7u);
        if (code >= 0) ucCBaudCode = static_cast<uint8_t>(code);
        nCMachineType = static_cast<int>(switch1 & 1u);
        // Machine type 0 (bit 0 of switch word 1 clear) zeroes both modes of every axis from the
        // third one on.
        if (nCMachineType == 0) {
            KvGProtLog("[MachineType=TWOAXES]\r\n", kLogTrace);
            for (size_t a = 2; a < pCAxes.size(); ++a) {
                pCAxes[a]->ucAMode = 0;
                pCAxes[a]->ucAMode2 = 0;
            }
        }
    }
    return true;
}

bool TController::KvCConnect(int argument) {
    KvGProtLog("[TController%d::KvCConnect(%d)]\r\n", nCNumber, argument, kLogTrace);
    if (TestPointSet(kTpConnectFails)) return false;
    // Each attempt starts from a closed port with bCConnected false; the disconnect string goes
    // out only if a previous connection was up.
    KvCDisconnect(1);
    bCConnecting = true;
    bCWaitingForReply = false;
    if (TestPointSet(kTpConnectFailsAfterReset)) return false;
    bool ok = KvCSetupInterface(0);

    // The whole sequence runs synchronously.
    const bool switched = ucCSignalMode == kSignalPostReply;
    // Post-reply signalling is changed to pulse-event so each command of the sequence waits for
    // its reply, and it is restored near the end.
    if (switched) {
        ucCSignalMode = kSignalPulseEvent;
        KvGProtLog("[TController::KvCConnect(), switching from asyncronous to synchronous mode]\r\n", kLogTrace);
    }
    if (TestPointSet(kTpSetupResult)) return ok;

    const bool single = SingleAxisCommands();
    const bool skip = sCConnectString == kSkip;
    // Disconnects, records the error unless the code is 0 (keeping the previous nCLastError) and
    // clears ok, which ends every later loop and step.
    auto fail = [this, &ok](int code) {
        KvCDisconnect(0);
        if (code) nCLastError = code;
        ok = false;
    };

    // Connect string, per axis on the single-axis command set.
    for (int i = 0; ok && (single ? i < AxesCount() : i < 1); ++i) {
        const std::string text = single ? KvCExpandAxisNumber(sCConnectString, i) : sCConnectString;
        if (!text.empty() && text != kSkip) {
            const bool withReply = !sCConnectReply.empty();
            if (!KvCExecuteCommand(text, withReply ? kCtlConnectWithReply : kCtlConnectCommand,
                                   withReply ? sCConnectReply : std::string()))
                fail(ZEL_ERR_COMMAND_FAILED);
        }
        // The expected reply is cleared after each round, whether the command succeeded or not.
        pCSerial->SetExpectedReply(std::string());
    }

    // Identify (real controllers only).
    if (ok && nCInterface != kInterfaceDemo && !skip) {
        for (int i = 0; ok && (single ? i < AxesCount() : i < 1); ++i) {
            // Single-axis commands carry the one-based axis number: axis index 0 gives "1
            // nidentify".
            const std::string command = single ? std::to_string(i + 1) + " nidentify" : "identify";
            if (!KvCExecuteCommand(command, CtlReplyLines(1) | kCtlCommand)) {
                fail(ZEL_ERR_COMMAND_FAILED);
                break;
            }
            std::string reply = Reply();
            const int verdict = KvCCheckIdentifyString(reply, i);
            {
                std::lock_guard<std::mutex> lock(mCReplyLock);
                // The trimmed reply is stored back so later Reply() calls see it without trailing
                // blanks.
                sCReply = reply;
            }
            if (verdict == 0)
                fail(ZEL_ERR_IDENTIFY);
            else if (verdict == -1)
                fail(ZEL_ERR_OLD_VERSION);
            else
                ProcessDIPSettings(reply);
        }
    }

    // Firmware version, also in demo mode.
    if (ok && !skip) {
        for (int i = 0; ok && (single ? i < AxesCount() : i < 1); ++i) {
            const std::string command = single ? std::to_string(i + 1) + " nversion" : "version";
            if (KvCExecuteCommand(command, CtlReplyLines(1) | kCtlCommand)) {
                KvSaveReply(1, i);
            } else {
                fail(0);
                const std::string message = sCName + ": Error connecting";
                ErrorMessageBox(ActiveWindow(), message.c_str(), KvLoadText(100).c_str(), kModuleEngine,
                                kPlaceVersion, ZEL_MB_ICONWARNING | ZEL_MB_OK);
            }
        }
    }

    // Announce the axis count.
    if (ok && !skip) {
        const int axes = AxesCount();
        // setdim goes to Varne and Ulmeta controllers at any axis count and to the default model
        // only with 1 to 3 axes; two axes send "2 setdim".
        if (ucCType == kModelVarne || ucCType == kModelUlmeta || (ucCType == kModelDefault && axes >= 1 && axes <= 3)) {
            if (!KvCExecuteCommand(std::to_string(axes) + " setdim", kCtlConnectCommand)) {
                fail(0);
                const std::string message = sCName + ": Error processing setdim while connecting";
                ErrorMessageBox(ActiveWindow(), message.c_str(), KvLoadText(100).c_str(), kModuleEngine,
                                kPlaceSetdim, ZEL_MB_ICONWARNING | ZEL_MB_OK);
            }
        }
    }

    // fail already disconnects, so this covers a failed interface setup that left the port active.
    if (!ok && pCSerial->bActive) KvCDisconnect(0);
    bCConnecting = false;
    bCConnected = ok;
    if (switched) {
        ucCSignalMode = kSignalPostReply;
        KvGProtLog("[TController::KvCConnect(), switching back from synchronous to asynchronous mode]\r\n",
                   kLogTrace);
    }
    KvGProtLog("[TController%d::KvCConnect() done, returning %d]\r\n", nCNumber, ok ? 1 : 0, kLogTrace);
    // Same value as ok.
    return bCConnected;
}

}  // namespace zel

// Reply parsing: numeric tokens of a reply stored into axis values by scan
// code, and the version reply read while connecting.
#include "engine/controller.h"

#include "platform/zel_system.h"
#include "support/library_state.h"
#include "support/number_parse.h"
#include "support/number_text.h"
#include "support/protocol_log.h"

#include <cstdio>
#include <vector>

namespace zel {

namespace {

// Tokens are copied into 256-character work buffers: longer ones fail.
constexpr size_t kMaxTokenLength = 255;

// One whitespace-delimited reply token. It keeps the text exactly as received, a copy with its
// decimal separators converted for parsing, and the parsed number.
struct ScannedToken {
    std::string raw;
    std::string converted;
    double value = 0;
};

// How many numeric tokens a scan code needs. Limits take a low and a high value per axis. An
// unknown code gives -1, which makes KvCScanReply fail before it parses anything.
int ExpectedValues(int scanCode, int axes) {
    switch (scanCode) {
    case kScanAllLimits: return 2 * axes;
    case kScanAllAxisModes:
    case kScanAllPositions: return axes;
    case kScanAxisMode: return 1;
    case kScanAxisLimits: return 2;
    default: return -1;
    }
}

}  // namespace

// Copies the stored reply under mCReplyLock, using the raw reply when rawReply is set or
// decSepMode is 0. It drops trailing blanks and line ends, turns inner line breaks into spaces,
// then parses tokens until the expected count is reached. Axis fields change only when every
// needed token parsed. Tokens beyond the expected count are never looked at.
bool TController::KvCScanReply(int scanCode, int axisIndex) {
    KvGProtLog("[TController%d::KvCScanReply()]\r\n", nCNumber, kLogTrace);
    const LibraryState& s = State();
    const bool raw = s.rawReply || s.decSepMode == 0;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mCReplyLock);
        text = raw ? sCRawReply : sCReply;
    }
    if (ProtocolOn()) {
        char line[512];
        // The %.460s cap keeps a long reply within the 512-character line together with the prefix
        // and numbers.
        std::snprintf(line, sizeof line, "[TController%d::KvCScanReply(%.460s,%d,%d)]\r\n", nCNumber, text.c_str(),
                      scanCode, axisIndex);
        KvGProtLog(line, kLogTrace);
    }
    const int expected = ExpectedValues(scanCode, AxesCount());
    const char system = SystemDecimalSeparator();
    const char user = s.decSepChar;

    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    for (char& ch : text)
        if (ch == '\r' || ch == '\n') ch = ' ';

    bool ok = expected >= 0;
    bool axisOk = true;
    // Only the single-axis scan codes use axisIndex, and for them it must name an existing axis.
    // The all-axes codes accept any index.
    if (scanCode == kScanAxisMode || scanCode == kScanAxisLimits) axisOk = axisIndex >= 0 && axisIndex < AxesCount();
    if (!axisOk) ok = false;

    std::vector<ScannedToken> tokens;
    int precision = -1;
    size_t i = 0;
    while (ok && static_cast<int>(tokens.size()) < expected && i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        // Reached only when nothing but spaces remains after the last token. The count check after
        // the loop then decides whether too few tokens came.
        if (i == start) break;
        ScannedToken token;
        token.raw.assign(text, start, i - start);
        if (token.raw.size() > kMaxTokenLength) {
            ok = false;
            break;
        }
        token.converted = token.raw;
        int separatorAt = -1;
        const int lastIndex = static_cast<int>(token.raw.size()) - 1;
        // Finds the last '.', system or user separator, skipping the final character. Only '.' is
        // rewritten to the system separator. Example: "12.345" has lastIndex 5 and a separator at
        // 2, so precision is 3. A token such as "5." has no counted separator and yields no
        // precision.
        for (int k = 0; k < lastIndex; ++k) {
            const char ch = token.raw[static_cast<size_t>(k)];
            if (ch == '.' || ch == system || ch == user) separatorAt = k;
            if (ch == '.') token.converted[static_cast<size_t>(k)] = system;
        }
        // A trailing '.' is still converted so that the token parses, but it does not count
        // towards precision.
        if (token.raw[static_cast<size_t>(lastIndex)] == '.') token.converted[static_cast<size_t>(lastIndex)] = system;
        // Precision comes from the last token that had a separator. Tokens without one leave the
        // earlier value in place.
        if (separatorAt >= 0) precision = lastIndex - separatorAt;
        KvSetDecSep(token.converted, 2, user);
        if (!TextToDouble(token.converted, token.value, system)) {
            ok = false;
            break;
        }
        tokens.push_back(std::move(token));
    }
    // Too short a reply fails. For example, a two-axis position reply "1.5" gives one token where
    // two are needed, so no axis is updated.
    if (ok && static_cast<int>(tokens.size()) < expected) ok = false;

    if (ok) {
        // In raw mode the axis keeps the token as received, otherwise the converted copy.
        auto stored = [&](const ScannedToken& t) { return raw ? t.raw : t.converted; };
        switch (scanCode) {
        case kScanAllLimits:
            for (int a = 0; a < AxesCount(); ++a) {
                TAxis& axis = *pCAxes[static_cast<size_t>(a)];
                const ScannedToken& low = tokens[static_cast<size_t>(2 * a)];
                const ScannedToken& high = tokens[static_cast<size_t>(2 * a + 1)];
                axis.dALowLimit = low.value;
                axis.sALowLimit = stored(low);
                axis.dAHighLimit = high.value;
                axis.sAHighLimit = stored(high);
            }
            // The stored decimal count changes only when some token carried a separator.
            if (precision >= 0) nCLimitDecimals = precision;
            break;
        case kScanAllAxisModes:
            for (int a = 0; a < AxesCount(); ++a) {
                double v = tokens[static_cast<size_t>(a)].value;
                // In the all-axes scan a mode outside 0..2 is stored as 0, so a reply of 3 becomes
                // mode 0. The single-axis scan below does no such check and only keeps the low
                // byte.
                if (v < 0 || v > 2) v = 0;
                pCAxes[static_cast<size_t>(a)]->ucAMode = static_cast<int8_t>(TruncateToInt(v));
            }
            break;
        case kScanAxisMode:
            pCAxes[static_cast<size_t>(axisIndex)]->ucAMode =
                static_cast<int8_t>(TruncateToInt(tokens[0].value) & 0xFF);
            break;
        case kScanAllPositions:
            for (int a = 0; a < AxesCount(); ++a) {
                pCAxes[static_cast<size_t>(a)]->dAPos = tokens[static_cast<size_t>(a)].value;
                pCAxes[static_cast<size_t>(a)]->sAPos = stored(tokens[static_cast<size_t>(a)]);
            }
            if (precision >= 0) nCPosDecimals = precision;
            break;
        case kScanAxisLimits: {
            TAxis& axis = *pCAxes[static_cast<size_t>(axisIndex)];
            axis.dALowLimit = tokens[0].value;
            axis.sALowLimit = stored(tokens[0]);
            axis.dAHighLimit = tokens[1].value;
            axis.sAHighLimit = stored(tokens[1]);
            if (precision >= 0) nCLimitDecimals = precision;
            break;
        }
        default:
            ok = false;
            break;
        }
    }
    KvGProtLog("[TController%d::KvCScanReply() done]\r\n", nCNumber, kLogTrace);
    return ok;
}

bool TController::KvSaveReply(int replyKind, int axisIndex) {
    KvGProtLog("[TController%d::KvCSaveReply(%d,%d)]\r\n", nCNumber, replyKind, axisIndex, kLogTrace);
    if (axisIndex < 0 || axisIndex >= AxesCount()) {
        KvGProtLog("[KvSaveReply(%d,%d) done, Invalid Axis]\r\n", replyKind, axisIndex, kLogError);
        return false;
    }
    double version = dCVersion;
    if (TextToDouble(Reply(), version, State().decSepChar)) dCVersion = version;
    if (SingleAxisCommands()) pCAxes[static_cast<size_t>(axisIndex)]->dAVersion = dCVersion;
    double libraryVersion = dCVersion;
    if ((SingleAxisCommands() || ucCType == kModelVarne) && dCVersion < 1.0) libraryVersion = 1.0;
    dCTableVersion = libraryVersion;
    State().libraryVersion = libraryVersion;
    KvGProtLog("[TController%d::KvCSaveReply() done]\r\n", nCNumber, kLogTrace);
    return true;
}

}  // namespace zel

/*
 * Checks number texts from callers, sends typed commands and formats the numbers handed back. Each
 * query helper runs PreCheck first and reports its failure under call.site. It then passes the
 * command to SendTypedCommand, which copies it into a NUL-terminated buffer for
 * ExecuteCommandInternal and reports failures under call.site + 1. IntegerQuery reads the
 * controller's reply through IntegerReply afterwards, except in signal mode 4. Outgoing numbers go
 * through NumberOut to FixedText, which splits ShortestDigits output into integer and fraction
 * parts and falls back to ScientificText above 12 integer digits.
 */
#include "interface/typed_call_support.h"

#include "platform/zel_system.h"
#include "support/library_state.h"
#include "support/number_parse.h"
#include "support/number_text.h"
#include "support/protocol_log.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace zel {

namespace {

// Significant digits of the fixed notation handed out.
constexpr int kSignificantDigits = 12;
// Upper bound FixedText clamps `decimals` to.
constexpr int kMaxDecimals = 18;

// The shortest decimal digits that give `value` back, and the power of ten
// of the first one: value = 0.d1d2d3... * 10^(exponent + 1). Zero gives "0".
void ShortestDigits(double value, std::string& digits, int& exponent) {
    char buffer[64];
    // Scientific format without a precision gives the shortest round-trip digits, e.g. 0.00125 as
    // "1.25e-03", which yields digits "125" and exponent -3; fabs drops the sign, so callers track
    // it themselves.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific);
    digits.clear();
    exponent = 0;
    const char* p = buffer;
    for (; p < result.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    if (p < result.ptr && *p == 'e') {
        int parsed = 0;
        // from_chars rejects a leading '+', so it is skipped before parsing.
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, parsed);
        exponent = parsed;
    }
    if (digits.find_first_not_of('0') == std::string::npos) {
        digits = "0";
        exponent = 0;
    }
}

// Adds one unit in the last place of a digit string; true when a carry
// left the front (the string then begins with the new '1').
bool IncrementDigits(std::string& digits) {
    // Works from the last digit, turning 9s into 0s: "1299" becomes "1300" and returns false,
    // while "999" becomes "1000" and returns true.
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
    return true;
}

// Rounds half up on the 13th digit. A carry out of the front (e.g. twelve 9s followed by a 5)
// yields "1" and twelve zeros; the last zero is dropped and the exponent rises by one. Example:
// 1.5e13 gives digits "15" and exponent 13, so the output is "1.5E+13".
std::string ScientificText(bool negative, std::string digits, int exponent, char separator) {
    if (digits.size() > static_cast<size_t>(kSignificantDigits)) {
        const bool up = digits[kSignificantDigits] >= '5';
        digits.resize(kSignificantDigits);
        if (up && IncrementDigits(digits)) {
            digits.pop_back();
            ++exponent;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    out += digits[0];
    if (digits.size() > 1) {
        out += separator;
        out.append(digits, 1, std::string::npos);
    }
    out += exponent < 0 ? "E-" : "E+";
    out += std::to_string(exponent < 0 ? -static_cast<long>(exponent) : static_cast<long>(exponent));
    return out;
}

}  // namespace

bool AsyncSignalMode() {
    const TController* c = Controller();
    // False when there is no controller.
    return c && c->ucCSignalMode == 4;
}

bool NumberTextValid(const char* text, double* value) {
    if (!text) return false;
    const LibraryState& s = State();
    std::string copy(text);
    // Only the copy is rewritten with the user separator, in mode 2, before parsing with the
    // system separator. `value` is written only on success.
    KvSetDecSep(copy, 2, s.decSepChar);
    double parsed = 0;
    if (!TextToDouble(copy, parsed, SystemDecimalSeparator())) return false;
    if (value) *value = parsed;
    return true;
}

int SendTypedCommand(const std::string& command, int lines, char* reply, size_t replySize, int callSite) {
    char local[kWorkBufferSize];
    // Falls back to a stack buffer of the same size when the library has no command buffer.
    char* buffer = CommandBuffer() ? CommandBuffer() : local;
    // The NUL terminator needs one byte, so kWorkBufferSize - 1 characters is the longest command
    // accepted.
    if (command.size() >= kWorkBufferSize) {
        // Cutting the line would send a different command.
        KvGProtLog("[ZelComm command of %d characters refused, at most %d fit]\r\n",
                   static_cast<int>(std::min<size_t>(command.size(), INT_MAX)),
                   static_cast<int>(kWorkBufferSize - 1), kLogError);
        return ZEL_ERR_PARAMETER;
    }
    std::memcpy(buffer, command.data(), command.size());
    buffer[command.size()] = '\0';
    const int code = ExecuteCommandInternal(buffer, lines, reply, replySize);
    if (code != 0) return ZelReturn(code, callSite);
    return 0;
}

int IntegerReply(int* out) {
    TController* c = Controller();
    if (!c) return ZEL_ERR_NO_CONTROLLER;
    // Parsed by hand: no whitespace or decimal point is allowed, and "" or a lone sign is
    // rejected.
    const std::string text = c->Reply();
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return ZEL_ERR_REPLY_NUMBER;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9') return ZEL_ERR_REPLY_NUMBER;
        value = value * 10 + (ch - '0');
        // The bound INT_MAX + 1 admits "-2147483648", whose magnitude exceeds INT_MAX, and keeps
        // the long long from overflowing. The range check after negation then rejects
        // "+2147483648".
        if (value > static_cast<long long>(INT_MAX) + 1) return ZEL_ERR_REPLY_NUMBER;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return ZEL_ERR_REPLY_NUMBER;
    if (out) *out = static_cast<int>(value);
    return 0;
}

std::string FixedText(double value, int decimals, char separator) {
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    const bool negative = std::signbit(value);
    std::string digits;
    int exponent = 0;
    ShortestDigits(value, digits, exponent);
    const int integerDigits = exponent + 1;
    // integerDigits = exponent + 1. For 1e12, exponent 12 gives 13 integer digits and scientific
    // output, while 999999999999 stays fixed.
    if (integerDigits > kSignificantDigits) return ScientificText(negative, digits, exponent, separator);

    // Split into integer and fraction digits.
    const int length = static_cast<int>(digits.size());
    std::string integerPart, fraction;
    // Example 0.00125: integerDigits is -2, giving integer part "0" and fraction "00125". For
    // 12.5, digits "125" split into "12" and "5". For 1500, digits "15" are padded to "1500" with
    // an empty fraction.
    if (integerDigits <= 0) {
        integerPart = "0";
        fraction = std::string(static_cast<size_t>(-integerDigits), '0') + digits;
    } else if (integerDigits < length) {
        integerPart = digits.substr(0, static_cast<size_t>(integerDigits));
        fraction = digits.substr(static_cast<size_t>(integerDigits));
    } else {
        integerPart = digits + std::string(static_cast<size_t>(integerDigits - length), '0');
    }

    // Round half away from zero to the decimals, and to the significant
    // digits counted from the first non-zero digit.
    const int keep = std::min(decimals, kSignificantDigits - integerDigits);
    if (static_cast<int>(fraction.size()) > keep) {
        const bool up = fraction[static_cast<size_t>(keep)] >= '5';
        fraction.resize(static_cast<size_t>(keep));
        if (up) {
            // Incrementing the joined string lets a carry cross into the integer part, and the
            // fixed fraction length absorbs growth in front: 9.996 with 2 decimals becomes "999",
            // then "1000", so "10.00". Rounding the magnitude's digits makes it half away from
            // zero.
            std::string all = integerPart + fraction;
            IncrementDigits(all);
            integerPart = all.substr(0, all.size() - fraction.size());
            fraction = all.substr(all.size() - fraction.size());
        }
    }
    // Only pads, since the fraction is never longer than keep, which never exceeds decimals.
    fraction.resize(static_cast<size_t>(decimals), '0');
    // A value that rounds to zero, such as -0.001 with 2 decimals, prints "0.00" without a sign.
    const bool zero = integerPart.find_first_not_of('0') == std::string::npos &&
                      fraction.find_first_not_of('0') == std::string::npos;
    std::string out = (negative && !zero) ? "-" : "";
    out += integerPart;
    if (decimals > 0) {
        out += separator;
        out += fraction;
    }
    return out;
}

std::string GeneralText(double value) {
    if (value == 0) return "0";  // also for -0
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    // A conversion error also yields "0".
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

std::string NumberOut(double value, const std::string& token, int decimals) {
    const LibraryState& s = State();
    // Raw replies and mode 0 return the token unchanged, formatting with '.' only when there is no
    // token. Mode 3 converts token or formatted text to the user separator. Any other mode ignores
    // the token and reformats the value.
    if (s.rawReply || s.decSepMode == 0) return token.empty() ? FixedText(value, decimals, '.') : token;
    if (s.decSepMode == 3) {
        const char user = s.decSepChar;
        std::string text = token.empty() ? FixedText(value, decimals, user) : token;
        KvSetDecSep(text, 3, user);
        return text;
    }
    return FixedText(value, decimals, SystemDecimalSeparator());
}

void HandOut(char* buffer, size_t size, const std::string& text) {
    if (buffer) CopyToBuffer(buffer, size, text);
}

int PreCheck(const CallCheck& call) {
    // A nonzero result stops the typed call.
    return KvReadyToExecuteCommand(call.mask, call.axis, call.site, call.checkModel);
}

int PreCheckFailure(const CallCheck& call, int code) { return ZelReturn(code, call.site); }

int TextQuery(const CallCheck& call, const std::string& command, char* reply, size_t replySize) {
    if (const int code = PreCheck(call)) return PreCheckFailure(call, code);
    // A null reply is passed on to SendTypedCommand only in signal mode 4.
    if (!reply && !AsyncSignalMode()) return ZEL_ERR_NULL_POINTER;
    return SendTypedCommand(command, 1, reply, replySize, call.site + 1);
}

int IntegerQuery(const CallCheck& call, const std::string& command, int* out) {
    if (const int code = PreCheck(call)) return PreCheckFailure(call, code);
    if (!out && !AsyncSignalMode()) return ZEL_ERR_NULL_POINTER;
    // The reply goes to ReplyScratch and is read back through the controller's Reply(). In signal
    // mode 4 no reply is parsed and `out` stays untouched.
    const int code = SendTypedCommand(command, 1, ReplyScratch(), kWorkBufferSize, call.site + 1);
    if (code != 0) return code;
    if (AsyncSignalMode()) return 0;
    return IntegerReply(out);
}

int PlainCommand(const CallCheck& call, const std::string& command, int lines) {
    if (const int code = PreCheck(call)) return PreCheckFailure(call, code);
    // With no reply lines expected, no reply buffer is passed.
    return SendTypedCommand(command, lines, lines != 0 ? ReplyScratch() : nullptr, kWorkBufferSize,
                            call.site + 1);
}

int NumberCommand(const CallCheck& call, const char* text, const std::string& tail) {
    if (const int code = PreCheck(call)) return PreCheckFailure(call, code);
    if (!text) return ZEL_ERR_NULL_POINTER;
    if (!NumberTextValid(text)) return ZEL_ERR_PARAMETER;
    // The caller's text is sent exactly as given. NumberTextValid only checks it, and a pre-check
    // failure takes precedence over the null and number checks.
    return SendTypedCommand(text + tail, 0, nullptr, 0, call.site + 1);
}

}  // namespace zel

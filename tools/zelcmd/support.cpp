/*
 * Holds the helpers behind zelcmd's subcommands: mapping library codes to texts and exit statuses,
 * looking up controller types in zelcommon's model table, rewriting INI text, reading files,
 * formatting replies and parsing integers. ReportFailure ties several of them together. It stays
 * silent once MarkInterrupted has set the shared flag, and otherwise prefers the library's
 * ZelLastErrorText over ErrorText. In either case it returns ExitStatusFor(code). The INI helpers
 * leave line recognition to zelcommon's settings parser rather than matching brackets themselves.
 */
#include "support.h"

#include <zelcomm/zelcomm.h>
#include <zelcomm_common/models.h>
#include <zelcomm_common/result_codes.h>
#include <zelcomm_common/settings_text.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelcmd {

using zelcommon::EqualNoCase;
using zelcommon::ModelOfType;

std::string ErrorText(int code) {
    if (const zelcommon::ResultCode* entry = zelcommon::ResultCodeOf(code)) return entry->text;
    // This is tried only when the table has no entry. A code above ZEL_ERR_VALIDATION carries a
    // validation error as an offset: ZEL_ERR_VALIDATION + 5 gives "error 5".
    if (code > ZEL_ERR_VALIDATION)
        return "command validation failed with error " + std::to_string(code - ZEL_ERR_VALIDATION);
    if (code > 0) {
        // Any other positive code is the system's error number of the serial line.
        char buffer[256];
        // The returned pointer is printed rather than buffer, because this form of strerror_r may
        // return a static string without filling buffer.
        const char* text = strerror_r(code, buffer, sizeof buffer);
        return std::string("system error: ") + text;
    }
    return "unknown error";
}

int ExitStatusFor(int code) {
    return (code >= ZEL_ERR_NO_MEMORY && code <= ZEL_ERR_LINE_ERROR) ? code : 1;
}

namespace {
// The flag is atomic because the interrupt thread sets it while the main thread reads it.
std::atomic<bool> gInterrupted{false};
}  // namespace

void MarkInterrupted() { gInterrupted.store(true); }

int ReportFailure(const std::string& what, int code) {
    // After an interrupt nothing is printed, but the exit status is still derived from the code.
    if (gInterrupted.load()) return ExitStatusFor(code);
    // The library's reason for the failure of the call just made says more
    // than the code's short text; without one the short text is shown.
    const char* reason = ZelLastErrorText();
    if (reason && *reason)
        std::fprintf(stderr, "zelcmd: %s failed: %d: %s\n", what.c_str(), code, reason);
    else
        std::fprintf(stderr, "zelcmd: %s failed: %d (%s)\n", what.c_str(), code, ErrorText(code).c_str());
    return ExitStatusFor(code);
}

int ParseControllerType(const std::string& text) {
    for (const zelcommon::Model& m : zelcommon::kModels)
        if (EqualNoCase(text, m.name) || (m.alias && EqualNoCase(text, m.alias))) return m.type;
    long long number = 0;
    // A number counts only when some model has that type, so "99" yields 0 unless such a model
    // exists.
    if (ParseInt(text, number) && ModelOfType(static_cast<int>(number))) return static_cast<int>(number);
    return 0;
}

std::string ControllerTypeName(int type) {
    const zelcommon::Model* m = ModelOfType(type);
    return m ? m->name : "type " + std::to_string(type);
}

bool IsSingleAxisType(int type) {
    const zelcommon::Model* m = ModelOfType(type);
    return m && zelcommon::IsSingleAxis(*m);
}

int DefaultAxesForType(int type) {
    return zelcommon::ModelOfAnyType(type).defaultAxes;
}

int TypeFromCMode(const std::string& cmode) {
    return zelcommon::ModelOfCMode(cmode).type;
}

std::string IniStartupValue(const std::string& iniText, const std::string& key) {
    return zelcommon::SettingsText::Parse(iniText).ReadString("Startup", key, std::string());
}

std::string IniWithDemoMode(const std::string& iniText) {
    std::string out;
    bool inStartup = false;
    bool sawStartup = false;
    // The callback gets each parsed line and its byte range in iniText. Copying that range keeps
    // every kept line exactly as written.
    zelcommon::ForEachSettingsLine(iniText, [&](const zelcommon::SettingsLine& line, size_t begin, size_t end) {
        const std::string text = iniText.substr(begin, end - begin);
        if (line.kind == zelcommon::SettingsLine::Section) {
            inStartup = EqualNoCase(line.name, "Startup");
            out += text + "\n";
            // Mode=DEMO goes in only after the first [Startup] header; later [Startup] sections
            // get none.
            if (inStartup && !sawStartup) out += "Mode=DEMO\n";
            sawStartup = sawStartup || inStartup;
            return;
        }
        // Mode keys are dropped from every [Startup] section, so "[Startup]\nMode=RS232\nPort=2"
        // becomes "[Startup]\nMode=DEMO\nPort=2".
        if (inStartup && line.kind == zelcommon::SettingsLine::Key && EqualNoCase(line.name, "Mode"))
            return;
        out += text + "\n";
    });
    // Text without a [Startup] section gets one placed in front, which also covers empty text.
    if (!sawStartup) out = "[Startup]\nMode=DEMO\n" + out;
    return out;
}

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream contents;
    contents << in.rdbuf();
    text = contents.str();
    // Only bad() is tested, so an empty file reads successfully as empty text.
    return !in.bad();
}

std::string ReplyForPrinting(const std::string& reply) {
    std::string out;
    out.reserve(reply.size());
    for (size_t i = 0; i < reply.size(); ++i) {
        if (reply[i] == '\r') {
            // A CR that starts CR LF is skipped, and a lone CR becomes LF: "a\r\nb\rc\r\n" becomes
            // "a\nb\nc".
            if (i + 1 < reply.size() && reply[i + 1] == '\n') continue;
            out += '\n';
        } else {
            out += reply[i];
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool ParseInt(const std::string& text, long long& value) {
    if (text.empty()) return false;
    // Decimal, or hexadecimal with 0x (wait-mode words); a leading zero does
    // not make it octal.
    const size_t sign = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // Hexadecimal needs at least one digit after 0x, so "-0x10" gives -16, while "0x" alone is
    // parsed as decimal and fails at 'x'.
    const bool hex = text.size() > sign + 2 && text[sign] == '0' &&
                     (text[sign + 1] == 'x' || text[sign + 1] == 'X');
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // end == text.c_str() rejects text without digits, errno catches values out of range, and *end
    // rejects trailing text such as "12a".
    return errno == 0 && end && *end == '\0' && end != text.c_str();
}

}  // namespace zelcmd

// Prints the shared C++ tables as JSON, for the test that compares the
// Python package's copies with them.
#include <zelcomm_common/models.h>
#include <zelcomm_common/result_codes.h>
#include <zelcomm_common/wait_modes.h>

#include <cstdio>
#include <string>

namespace {

// The tables hold plain ASCII text: only quotes and backslashes need escaping.
std::string Quoted(const char* text) {
    if (!text) return "null";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

}  // namespace

int main() {
    std::printf("{\"models\": [");
    for (int i = 0; i < zelcommon::kModelCount; ++i) {
        const zelcommon::Model& m = zelcommon::kModels[i];
        std::printf("%s{\"id\": %d, \"type\": %d, \"name\": %s, \"alias\": %s, \"single_axis\": %s}", i ? ", " : "",
                    m.id, m.type, Quoted(m.name).c_str(), Quoted(m.alias).c_str(),
                    zelcommon::IsSingleAxis(m) ? "true" : "false");
    }
    std::printf("],\n \"codes\": [");
    bool first = true;
    for (const zelcommon::ResultCode& code : zelcommon::kResultCodes) {
        std::printf("%s[%d, %s, %s]", first ? "" : ", ", code.code, Quoted(code.name).c_str(),
                    Quoted(code.text).c_str());
        first = false;
    }
    std::printf("],\n \"validation_base\": %d,\n \"line_baud_rates\": [", ZEL_ERR_VALIDATION);
    for (int i = 0; i < zelcommon::kLineBaudRateCount; ++i)
        std::printf("%s%d", i ? ", " : "", zelcommon::kLineBaudRates[i]);
    std::printf("],\n \"async_wait_mode\": %u}\n", zelcommon::kWaitModeAsync);
    return 0;
}

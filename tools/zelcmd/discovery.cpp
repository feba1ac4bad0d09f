/*
 * Implements the ports and find subcommands on top of the library's ZelListPorts and
 * ZelFindControllers. Each one fills a vector of library records, shrinks it to the count the
 * library reported, and then prints every record either as an indented text block or as a JSON
 * object string. The JSON strings are collected and printed as one array by PrintJsonArray.
 * JsonString escapes text, and JsonObject joins values that are already encoded, which is how a
 * nested object is passed through Raw. Both subcommands flush standard output and return 0 once
 * the library call succeeded; otherwise they return ReportFailure's exit status.
 */
#include "discovery.h"

#include "support.h"

#include <zelcomm/zelcomm.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zelcmd {

namespace {

// Capacity of the buffer ZelFindControllers fills with its notes on ports it did not probe; it is
// zero-filled, so a buffer the library left untouched prints nothing.
constexpr size_t kSkippedTextSize = 8192;

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Builds one JSON object from name/value pairs, values already encoded.
class JsonObject {
public:
    JsonObject& Text(const char* name, const std::string& value) { return Raw(name, JsonString(value)); }
    JsonObject& Number(const char* name, long long value) { return Raw(name, std::to_string(value)); }
    JsonObject& Flag(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }
    // The value is inserted verbatim, so the caller must pass valid JSON. A comma is added only
    // after the first pair, and duplicate names are not checked.
    JsonObject& Raw(const char* name, const std::string& value) {
        body_ += (body_.empty() ? "" : ", ") + JsonString(name) + ": " + value;
        return *this;
    }
    std::string Str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

// Two objects print as "[\n  A,\n  B\n]\n"; an empty vector prints "[]\n".
void PrintJsonArray(const std::vector<std::string>& objects) {
    std::printf("[");
    for (size_t i = 0; i < objects.size(); ++i) std::printf("%s\n  %s", i ? "," : "", objects[i].c_str());
    std::printf("%s]\n", objects.empty() ? "" : "\n");
}

std::string PortJson(const ZelPortInfo& p) {
    JsonObject o;
    o.Text("device", p.device).Text("by_id", p.byId).Text("by_path", p.byPath).Text("driver", p.driver);
    o.Text("usb_id", p.usbId).Text("serial_number", p.serialNumber).Text("manufacturer", p.manufacturer);
    o.Text("product", p.product).Flag("accessible", p.accessError == 0).Text("access_hint", p.accessHint);
    // held_by is a nested object when a holder pid is known, and JSON null when holderPid is 0.
    o.Raw("held_by", p.holderPid ? JsonObject().Number("pid", p.holderPid).Text("command", p.holderCommand).Str()
                                 : "null");
    return o.Str();
}

void PrintPortText(const ZelPortInfo& p) {
    std::printf("%s\n", p.device);
    auto line = [](const char* label, const std::string& value) {
        // Empty values are skipped, and labels are padded to 13 columns so the values line up.
        if (!value.empty()) std::printf("  %-13s %s\n", label, value.c_str());
    };
    line("by-id:", p.byId);
    line("by-path:", p.byPath);
    line("driver:", p.driver);
    line("usb:", p.usbId);
    line("serial:", p.serialNumber);
    line("manufacturer:", p.manufacturer);
    line("product:", p.product);
    // This value is never empty, so the access line is always printed.
    line("access:", p.accessError == 0 ? std::string("yes") : std::string("no, ") + p.accessHint);
    if (p.holderPid)
        line("in use by:", std::string(p.holderCommand) + " (pid " + std::to_string(p.holderPid) + ")");
}

std::string FoundJson(const ZelFoundController& f) {
    JsonObject o;
    o.Text("port", f.port).Text("model", f.model).Number("type", f.type);
    o.Text("command_set", f.singleAxis ? "single-axis" : "multi-axis").Number("axes", f.axes);
    o.Number("baud_rate", f.baudRate).Text("firmware", f.firmware).Text("identify", f.identify);
    return o.Str();
}

void PrintFoundText(const ZelFoundController& f) {
    // The pluralisation gives "1 axis" and "2 axes", and an empty firmware string prints as "?".
    std::printf("%s: %s (%s command set), %d ax%s, firmware %s", f.port, f.model,
                f.singleAxis ? "single-axis" : "multi-axis", f.axes, f.axes == 1 ? "is" : "es",
                f.firmware[0] ? f.firmware : "?");
    // A baud rate of 0 is left out of the line.
    if (f.baudRate) std::printf(", %d baud", f.baudRate);
    std::printf("\n");
}

}  // namespace

int RunPorts(bool json) {
    int count = 0;
    // A null buffer with capacity 0 only asks for the number of ports.
    int result = ZelListPorts(nullptr, 0, &count);
    // Eight spare entries leave room for ports that appear between the two calls; a negative count
    // is treated as 0.
    std::vector<ZelPortInfo> ports(static_cast<size_t>(count > 0 ? count : 0) + 8);
    if (result == ZEL_OK) result = ZelListPorts(ports.data(), static_cast<int>(ports.size()), &count);
    if (result != ZEL_OK) return ReportFailure("ZelListPorts", result);
    // The second count can exceed the capacity when still more ports appeared, so the list is
    // clamped to the buffer.
    ports.resize(static_cast<size_t>(count) < ports.size() ? static_cast<size_t>(count) : ports.size());
    if (json) {
        std::vector<std::string> objects;
        for (const ZelPortInfo& p : ports) objects.push_back(PortJson(p));
        PrintJsonArray(objects);
    } else if (ports.empty()) {
        std::printf("No serial ports found.\n");
    } else {
        for (const ZelPortInfo& p : ports) PrintPortText(p);
    }
    std::fflush(stdout);
    return 0;
}

int RunFind(const std::vector<std::string>& extraPorts, int timeoutMs, bool json) {
    std::vector<const char*> names;
    for (const std::string& port : extraPorts) names.push_back(port.c_str());
    std::vector<ZelFoundController> found(64);
    std::vector<char> skipped(kSkippedTextSize, '\0');
    int count = 0;
    const int result = ZelFindControllers(names.data(), static_cast<int>(names.size()), timeoutMs, found.data(),
                                          static_cast<int>(found.size()), &count, skipped.data(), skipped.size());
    if (result != ZEL_OK) return ReportFailure("ZelFindControllers", result);
    found.resize(static_cast<size_t>(count) < found.size() ? static_cast<size_t>(count) : found.size());
    // What was not probed goes to standard error, so that the output holds
    // only controllers.
    if (skipped[0]) std::fprintf(stderr, "zelcmd: not probed:\n%s", skipped.data());
    if (json) {
        std::vector<std::string> objects;
        for (const ZelFoundController& f : found) objects.push_back(FoundJson(f));
        PrintJsonArray(objects);
    } else if (found.empty()) {
        std::printf("No controller answered.\n");
    } else {
        for (const ZelFoundController& f : found) PrintFoundText(f);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace zelcmd

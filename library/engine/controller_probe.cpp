#include "engine/controller_probe.h"

#include "engine/controller.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_port_scan.h"
#include "platform/zel_serial_port.h"
#include "serial/port_list.h"

#include <zelcomm/zelcomm.h>
#include <zelcomm_common/models.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

// The rates the models run at: the settings file's default first, then the
// faster ones the controllers' switches and the library offer.
const int kProbeRates[] = {9600, 19200, 57600, 115200};
// How long a probe waits for the first byte of a reply, and for more bytes
// once a reply has started.
constexpr int kReplyWaitMs = 250;
constexpr int kQuietMs = 60;
// The longest identify line the connect step accepts.
constexpr size_t kIdentifyMaxLength = 64;
constexpr int kMaxSingleAxes = 8;

bool IdentifyCharacter(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
           ch == '_' || ch == '-';
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The first line of a reply without its line end.
std::string FirstLine(const std::string& reply) {
    std::string line = reply.substr(0, reply.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

class Deadline {
public:
    explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
    int RemainingMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    int Cap(int ms) const { return std::min(ms, RemainingMs()); }

private:
    Clock::time_point end_;
};

// One port's conversation: command lines out, reply lines back.
class ProbeLine {
public:
    ProbeLine(SerialPort& port, const Deadline& deadline) : port_(port), deadline_(deadline) {}

    // Sends text and collects the reply until `lines` line ends arrived, the
    // line was quiet for a while after the reply began, or the wait ran out.
    std::string Exchange(const std::string& text, int lines, int transferMs) {
        port_.Flush(true, false);
        PortError error = PortError::kNone;
        const int count = static_cast<int>(text.size());
        if (port_.Write(text.data(), count, deadline_.Cap(kReplyWaitMs + transferMs), error) != count) return {};
        std::string reply;
        const auto started = Clock::now();
        for (;;) {
            const int waited =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
            int wait = reply.empty() ? kReplyWaitMs + transferMs - waited : kQuietMs;
            wait = deadline_.Cap(wait);
            if (wait <= 0) break;
            const unsigned events = port_.WaitForEvents(stop_, wait, true, error);
            if (!(events & kPortReadable)) break;
            char buffer[256];
            const int n = port_.Read(buffer, sizeof buffer, error);
            if (n < 0) break;
            for (int i = 0; i < n; ++i) {
                const unsigned char ch = static_cast<unsigned char>(buffer[i]);
                // Flow control, and the marks of line errors, carry no reply.
                if (ch == 0x11 || ch == 0x13 || ch == 0xFF || ch == 0) continue;
                reply += static_cast<char>(ch);
            }
            if (std::count(reply.begin(), reply.end(), '\n') >= lines) break;
        }
        return reply;
    }

private:
    SerialPort& port_;
    const Deadline& deadline_;
    StopSignal stop_;
};

bool IsVersionNumber(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    std::strtod(start, &end);
    return end != start && *end == '\0';
}

// The time a text needs on the line at rate (10 bits a character), rounded up.
int TransferMs(size_t characters, int rate) {
    return rate > 0 ? static_cast<int>((characters * 10 * 1000 + static_cast<size_t>(rate) - 1) / static_cast<size_t>(rate)) : 0;
}

// Tries one command set at the rate the line is set to.
bool ProbeCommandSet(ProbeLine& line, bool singleAxis, int rate, FoundController& out) {
    const std::string connect = singleAxis ? TController::KvCExpandAxisNumber(DefaultConnectString(true, kModelPrusk), 0)
                                           : DefaultConnectString(false, kModelVarne);
    const std::string identify = singleAxis ? "1 nidentify\r\n" : "identify\r\n";
    const std::string version = singleAxis ? "1 nversion\r\n" : "version\r\n";
    // The connect reply is two lines; what comes back matters less than
    // that the controller is in host mode before it is asked who it is.
    line.Exchange(connect, 2, TransferMs(connect.size() + 8, rate));
    const std::string reply = line.Exchange(identify, 1, TransferMs(identify.size() + kIdentifyMaxLength, rate));
    // A line that echoes is no controller.
    if (reply == identify || !ReadIdentifyReply(reply, singleAxis, out)) return false;
    out.firmware = FirstLine(line.Exchange(version, 1, TransferMs(version.size() + 16, rate)));
    // A line that echoes or answers every command alike passes identify on
    // the single-axis set; its version reply is no number.
    if (!IsVersionNumber(out.firmware)) return false;
    if (singleAxis) {
        out.axes = 1;
        for (int axis = 2; axis <= kMaxSingleAxes; ++axis) {
            FoundController next;
            const std::string ask = std::to_string(axis) + " nidentify\r\n";
            if (!ReadIdentifyReply(line.Exchange(ask, 1, TransferMs(ask.size() + kIdentifyMaxLength, rate)), true, next))
                break;
            out.axes = axis;
        }
    }
    out.baudRate = rate;
    return true;
}

std::string OpenFailure(const std::string& path) {
    const std::string reason = FailureReasonText();
    return reason.empty() ? path + ": cannot be opened" : reason;
}

// Probes one port; true when a controller answered.
bool ProbePort(const std::string& path, const Deadline& deadline, FoundController& found, std::string& skipped) {
    PortError error = PortError::kNone;
    std::unique_ptr<SerialPort> port = SerialPort::Open(path, error, std::max(1, deadline.RemainingMs()));
    if (!port) {
        skipped = OpenFailure(path);
        return false;
    }
    ProbeLine line(*port, deadline);
    bool answered = false;
    // A raw network port has no rate of its own to set: one round.
    const bool raw = port->IsNetwork() && path.compare(0, 4, "tcp:") == 0;
    for (const int rate : kProbeRates) {
        if (deadline.RemainingMs() == 0) break;
        SerialSettings settings;
        settings.baudRate = rate;
        if (!raw && !port->Configure(settings, error)) continue;
        for (const bool singleAxis : {false, true}) {
            found = FoundController();
            found.port = path;
            if (ProbeCommandSet(line, singleAxis, raw ? 0 : rate, found)) {
                answered = true;
                break;
            }
        }
        if (answered || raw) break;
    }
    port->RestoreOpeningSettings();
    return answered;
}

std::string HeldText(const SerialPortInfo& info) {
    return info.device + ": in use by " + (info.holderCommand.empty() ? "another process" : info.holderCommand) +
           " (pid " + std::to_string(info.holderPid) + "), not probed";
}

}  // namespace

bool ReadIdentifyReply(const std::string& reply, bool singleAxis, FoundController& out) {
    const std::string text = FirstLine(reply);
    if (text.empty() || text.size() > kIdentifyMaxLength || reply.find('\n') == std::string::npos) return false;
    for (const char ch : text)
        if (!IdentifyCharacter(static_cast<unsigned char>(ch))) return false;
    const std::vector<std::string> words = Words(text);
    out.identify = text;
    out.singleAxis = singleAxis;
    if (singleAxis) {
        const zelcommon::Model* model = zelcommon::ModelMentionedIn(text, zelcommon::CommandSet::Single);
        out.model = model ? model->name : "single-axis";
        out.type = model ? model->type : ZEL_TYPE_PRUSK;
        return true;
    }
    if (words.size() != 5) return false;
    const zelcommon::Model& model = [&]() -> const zelcommon::Model& {
        const zelcommon::Model* named = zelcommon::ModelMentionedIn(words[0], zelcommon::CommandSet::Multi);
        return named ? *named : zelcommon::ModelOfId(kModelDefault);
    }();
    out.model = model.name;
    out.type = model.type;
    // The machine-type switch: bit 0 clear is a two-axis machine.
    const long machine = std::strtol(words[3].c_str(), nullptr, 16);
    out.axes = (machine & 1) ? 3 : 2;
    return true;
}

ProbeOutcome FindControllers(const std::vector<std::string>& extraPorts, int timeoutMs) {
    ProbeOutcome outcome;
    std::vector<std::string> paths;
    for (const SerialPortInfo& info : ListSerialPorts()) {
        if (info.holderPid != 0)
            outcome.skipped.push_back(HeldText(info));
        else if (info.accessError != 0)
            outcome.skipped.push_back(info.device + ": " + info.accessHint);
        else
            paths.push_back(info.device);
    }
    for (const std::string& extra : extraPorts) {
        if (std::find(paths.begin(), paths.end(), extra) != paths.end()) continue;
        if (!SerialPort::IsNetworkPath(extra)) {
            SerialPortInfo info;
            info.device = extra;
            const PortHolder holder = FindPortHolder(extra);
            if (holder.pid != 0) {
                info.holderPid = holder.pid;
                info.holderCommand = holder.command;
                outcome.skipped.push_back(HeldText(info));
                continue;
            }
        }
        paths.push_back(extra);
    }

    ProbeOutcome probed = ProbePorts(paths, timeoutMs);
    outcome.found = std::move(probed.found);
    outcome.skipped.insert(outcome.skipped.end(), probed.skipped.begin(), probed.skipped.end());
    return outcome;
}

ProbeOutcome ProbePorts(const std::vector<std::string>& paths, int timeoutMs) {
    ProbeOutcome outcome;
    const Deadline deadline(timeoutMs);
    std::vector<FoundController> found(paths.size());
    std::vector<std::string> skipped(paths.size());
    std::vector<char> answered(paths.size(), 0);
    std::vector<std::thread> probes;
    for (size_t i = 0; i < paths.size(); ++i)
        probes.emplace_back([&, i] { answered[i] = ProbePort(paths[i], deadline, found[i], skipped[i]) ? 1 : 0; });
    for (std::thread& t : probes) t.join();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (answered[i]) outcome.found.push_back(found[i]);
        if (!skipped[i].empty()) outcome.skipped.push_back(skipped[i]);
    }
    return outcome;
}

}  // namespace zel

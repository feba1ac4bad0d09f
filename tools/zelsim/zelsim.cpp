// zelsim: a virtual stage controller on a pseudo-terminal.
//
// It opens a pseudo-terminal, prints the path of its slave side (or links
// it to a path of your choice) and answers the command lines that arrive as
// a controller would. The answers come from the answering step of the
// library's simulated controller, the one demo mode answers through, so
// both command sets answer exactly as demo mode does; on top of that the
// identify line can be chosen, and every reply can be delayed.
// A CTRL+C interrupts the command being answered: its reply is not sent.
//
// Without --single-axis or --model it takes up the command set the library
// speaks: a single-axis connect string ("0 1 nmode", ...) switches it to the
// single-axis set. Its own identify line names every model of the command
// set, so the library accepts it whichever model it selected.
#include "engine/controller.h"
#include "engine/demo_simulator.h"
#include "platform/zel_clock.h"

#include <zelcomm_common/models.h>
#include <zelcomm_common/zelcomm_version.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libtelnet.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

struct Options {
    std::string link;
    std::string identify;  // empty: the simulator's own identify line
    int delayMs = 0;
    bool singleAxis = false;
    int axes = 3;
    bool axesGiven = false;
    std::string model;
    int baud = 9600;
    double version = 0;
    bool haveVersion = false;
    bool fast = false;
    bool verbose = false;
    int listenPort = -1;  // --listen tcp:PORT or rfc2217:PORT
    bool listenTelnet = false;
    std::map<std::string, double> faults;  // --faults KIND=RATE,...
    unsigned seed = 1;
    int faultDelayMs = 1000;
    bool modelGiven() const { return !model.empty(); }
};

// The faults --faults injects, each applied to a reply with its rate.
const char* const kFaultKinds[] = {"drop", "garble", "split", "delay", "duplicate", "noise", "hangup", "break"};

// "drop=0.01,garble=0.02": every kind known, every rate in 0..1.
bool ParseFaults(const std::string& text, std::map<std::string, double>& out) {
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string kind = item.substr(0, eq);
        char* stop = nullptr;
        const double rate = std::strtod(item.c_str() + eq + 1, &stop);
        if (!stop || *stop || eq + 1 == item.size() || !(rate >= 0 && rate <= 1)) return false;
        bool known = false;
        for (const char* k : kFaultKinds) known = known || kind == k;
        if (!known) return false;
        out[kind] = rate;
        at = end + 1;
    }
    return true;
}

void Usage(FILE* to) {
    std::fputs(
        "usage: zelsim [options]\n"
        "A virtual stage controller on a pseudo-terminal. It prints the path of its\n"
        "line (or links it to --link PATH) and answers commands as demo mode does.\n"
        "\n"
        "Name its line as the port, for example with --link /tmp/zelsim:\n"
        "  zelcmd --port /tmp/zelsim walkthrough\n"
        "or in ZELCOMM.INI\n"
        "  [Ports]\n"
        "  COM1=/tmp/zelsim\n"
        "and `zelcmd --port 1 walkthrough` (InitController with port 1; port 0 is\n"
        "the configured Port, 2 by default). Behind ser2net it stands in for a\n"
        "controller on a device server:\n"
        "ser2net connects to the same path, the library to tcp://host:port (raw\n"
        "mode) or rfc2217://host:port (telnet mode); see the README.\n"
        "\n"
        "Without --single-axis or --model zelsim answers the command set the\n"
        "library speaks (a single-axis connect string switches it), and its identify\n"
        "line is accepted for every model of that set.\n"
        "\n"
        "  --link PATH        make PATH a symbolic link to the controller's line\n"
        "                     (otherwise the line's path is printed)\n"
        "  --listen tcp:PORT  no pseudo-terminal: answer on 127.0.0.1:PORT (0: any\n"
        "                     free port; printed) as a device server's raw TCP port\n"
        "                     does, for the library's tcp://127.0.0.1:PORT\n"
        "  --listen rfc2217:PORT\n"
        "                     the same as a telnet port with RFC 2217, for the\n"
        "                     library's rfc2217://127.0.0.1:PORT\n"
        "  --identify TEXT    the five-word identify line, e.g. \"Varne x 224 1 5\"\n"
        "  --delay MS         wait MS milliseconds before every reply\n"
        "  --single-axis      answer the single-axis command set from the start\n"
        "  --axes N           number of axes (1..8); without it 3, and as many as\n"
        "                     the library's single-axis connect strings ask for\n"
        "  --model NAME       controller model (Varne, Prusk, Fistra, ...); the\n"
        "                     identify line then names this model only\n"
        "  --baud RATE        line rate the transfer times are simulated at (default 9600)\n"
        "  --firmware X.YY    the firmware number the \"version\" command answers\n"
        "  --fast             answer at once: simulated time passes only with the\n"
        "                     commands (no transfer or motion time in real time)\n"
        "  --verbose          show every line and reply on standard error\n"
        "  --faults KIND=RATE[,KIND=RATE...]\n"
        "                     misbehave on purpose: a reply meets each fault with its\n"
        "                     probability RATE (0..1), at most one. Kinds: drop,\n"
        "                     garble (bytes of the reply changed to '~'), split (sent\n"
        "                     in pieces with pauses), delay (a pause of --fault-delay\n"
        "                     first), duplicate (sent twice), noise (stray bytes right\n"
        "                     after it, a line end or not), hangup (the line closes instead;\n"
        "                     a new pseudo-terminal appears at --link after 300 ms,\n"
        "                     --listen takes the next connection), break (a break\n"
        "                     in its place; rfc2217 only)\n"
        "  --seed N           seed of the fault choices (default 1): runs repeat\n"
        "  --fault-delay MS   the pause of the delay fault (default 1000)\n"
        "  -h, --help         show this help\n"
        "  --version          print zelsim's own version and exit\n"
        "On SIGTERM or SIGINT zelsim prints the faults it injected by kind.\n",
        to);
}

bool ParseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            std::exit(0);
        } else if (a == "--link") {
            if (!value(v)) return false;
            o.link = v;
        } else if (a == "--identify") {
            if (!value(v)) return false;
            o.identify = v;
        } else if (a == "--delay") {
            if (!value(v) || !ParseInt(v, 0, 600000, o.delayMs)) return false;
        } else if (a == "--single-axis") {
            o.singleAxis = true;
        } else if (a == "--axes") {
            if (!value(v) || !ParseInt(v, 1, 8, o.axes)) return false;
            o.axesGiven = true;
        } else if (a == "--model") {
            if (!value(v)) return false;
            o.model = v;
        } else if (a == "--baud") {
            if (!value(v) || !ParseInt(v, 300, 115200, o.baud) || zel::CodeOfBaudRate(o.baud) < 0) return false;
        } else if (a == "--version") {
            std::printf("zelsim %s\n", ZELCOMM_VERSION_STRING);
            std::exit(0);
        } else if (a == "--firmware") {
            if (!value(v)) return false;
            char* end = nullptr;
            o.version = std::strtod(v, &end);
            if (!end || *end) return false;
            o.haveVersion = true;
        } else if (a == "--listen") {
            if (!value(v)) return false;
            o.listenTelnet = std::strncmp(v, "rfc2217:", 8) == 0;
            const char* number = o.listenTelnet ? v + 8 : (std::strncmp(v, "tcp:", 4) == 0 ? v + 4 : nullptr);
            if (!number || !ParseInt(number, 0, 65535, o.listenPort)) return false;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--faults") {
            if (!value(v) || !ParseFaults(v, o.faults)) return false;
        } else if (a == "--seed") {
            int seed = 0;
            if (!value(v) || !ParseInt(v, 0, 2147483647, seed)) return false;
            o.seed = static_cast<unsigned>(seed);
        } else if (a == "--fault-delay") {
            if (!value(v) || !ParseInt(v, 0, 600000, o.faultDelayMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The controller side of the line: the pseudo-terminal's master, plus one
// descriptor of the slave kept open so that the line survives the library
// closing and opening it again.
struct Line {
    int master = -1;
    int slave = -1;
    std::string path;
};

bool OpenLine(Line& line) {
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0 || ::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0) return false;
    const char* name = ::ptsname(line.master);
    if (!name) return false;
    line.path = name;
    line.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slave < 0) return false;
    // Raw until the library sets the line up itself: no echo of early input.
    termios t{};
    if (::tcgetattr(line.slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(line.slave, TCSANOW, &t);
    }
    ::fcntl(line.master, F_SETFL, ::fcntl(line.master, F_GETFL) | O_NONBLOCK);
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size() && !gStop) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return done == text.size();
}

std::string Shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20) out += "^" + std::string(1, static_cast<char>(c + 64));
        else out += c;
    }
    return out;
}

// The second switch word of the identify line: the controller's baud-rate
// setting (7: none of the table's rates).
int BaudSwitch(int baud) {
    for (int k = 0; k < zelcommon::kSwitchBaudRateCount; ++k)
        if (zelcommon::kSwitchBaudRates[k] == baud) return k;
    return zelcommon::kSwitchBaudRateCount;
}

// "ZelSim-Prusk-Fistra-Wendalo-Jovek": the names of the models other than
// the default one that use a command set.
std::string ModelsOfCommandSet(bool singleAxis) {
    std::string names = "ZelSim";
    for (const zelcommon::Model& model : zelcommon::kModels)
        if (model.id != 0 && zelcommon::IsSingleAxis(model) == singleAxis) names += std::string("-") + model.name;
    return names;
}

std::vector<std::string> Words(const std::string& command) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && std::strchr(" \t\r\n", command[i])) ++i;
        const size_t start = i;
        while (i < command.size() && !std::strchr(" \t\r\n", command[i])) ++i;
        if (i > start) words.push_back(command.substr(start, i - start));
    }
    return words;
}

class Simulator {
public:
    explicit Simulator(const Options& o) : options_(o) {
        const zelcommon::Model* model = o.modelGiven() ? zelcommon::ModelNamed(o.model) : nullptr;
        modelId_ = model ? model->id : zel::kModelDefault;
        typeName_ = model ? std::string(model->name) : (o.modelGiven() ? o.model : std::string());
        state_.singleAxis = o.singleAxis || zel::ModelSpeaksSingleAxis(modelId_);
        state_.connectString = zel::DefaultConnectString(state_.singleAxis, modelId_);
        state_.connectReply = zel::DefaultConnectReply();
        state_.baudCode = static_cast<uint8_t>(zel::CodeOfBaudRate(o.baud));
        if (o.haveVersion) state_.version = o.version;
        state_.axes.resize(static_cast<size_t>(o.axes));
        // Models 0 and 6 send "0 setioport" in their connect string, model 1
        // does not: without --model both are answered.
        otherMultiAxisConnect_ =
            zel::DefaultConnectString(false, modelId_ == zel::kModelVarne ? zel::kModelDefault : zel::kModelVarne);
    }

    bool SingleAxis() const { return state_.singleAxis; }

    // The connect strings that are answered as a whole: the multi-axis one
    // (of every multi-axis model unless --model chose one), or the
    // single-axis one of every axis.
    std::vector<std::string> ConnectStrings() const {
        const std::string& connect = state_.connectString;
        if (connect.empty() || connect == "Skip") return {};
        std::vector<std::string> out;
        if (SingleAxis()) {
            for (size_t k = 0; k < state_.axes.size(); ++k)
                out.push_back(zel::TController::KvCExpandAxisNumber(connect, static_cast<int>(k)));
            return out;
        }
        out.push_back(connect);
        if (!options_.modelGiven()) out.push_back(otherMultiAxisConnect_);
        return out;
    }

    // Takes up the command set of the connect string the library sends
    // ("0 1 nmode" single-axis, "0 mode" multi-axis) unless an option fixed
    // the set.
    void FollowCommandSet(const std::string& line) {
        if (options_.singleAxis || options_.modelGiven()) return;
        const std::vector<std::string> words = Words(line);
        if (words.size() != 2 && words.size() != 3) return;
        const std::string& last = words.back();
        const bool single = last == "nmode" && words.size() == 3;
        const bool multi = last == "mode" && words.size() == 2;
        if ((!single || SingleAxis()) && (!multi || !SingleAxis())) return;
        state_.singleAxis = single;
        state_.connectString = zel::DefaultConnectString(single, modelId_);
        if (options_.verbose)
            std::fprintf(stderr, "zelsim: %s command set\n", single ? "single-axis" : "multi-axis");
    }

    // Without --axes, a single-axis connect string for an axis beyond the
    // last ("0 4 nmode") adds axes up to it: the library connects as many
    // axes as it was told the controller has.
    void FollowAxisCount(const std::string& line) {
        if (options_.axesGiven || !SingleAxis()) return;
        const std::vector<std::string> words = Words(line);
        if (words.size() != 3 || words[0] != "0" || words[2] != "nmode") return;
        const int axis = std::atoi(words[1].c_str());
        while (static_cast<int>(state_.axes.size()) < axis && state_.axes.size() < kMostAxes) state_.axes.emplace_back();
    }

    // The reply to one command (a line, or the whole connect string), after
    // the simulated transfer and motion time has passed on the library
    // clock (at once with --fast, whose clock is virtual).
    std::string Answer(const std::string& command) {
        if (IsIdentify(command) && !AxisExists(command)) return std::string();  // no such axis on the line
        if (IsIdentify(command)) return (options_.identify.empty() ? DefaultIdentify() : options_.identify) + "\r\n";
        for (const std::string& connect : ConnectStrings())
            if (command == connect) return state_.connectReply;
        zel::demo::Answer answer = zel::demo::AnswerCommand(state_, command, zel::TickCount());
        if (!answer.answered) return std::string();
        if (answer.motionMs != 0) zel::SleepMs(answer.motionMs);
        zel::SleepMs(answer.transferMs);
        return std::move(answer.reply);
    }

    // CTRL+C: every axis stops where it is now.
    void Stop() {
        if (SingleAxis()) {
            for (size_t k = 0; k < state_.axes.size(); ++k) Answer(std::to_string(k + 1) + " npos\r\n");
        } else {
            Answer("p\r\n");  // brings the positions of a move up to now
        }
        for (zel::demo::SimulatedAxis& axis : state_.axes) {
            axis.targetPos = axis.position;
            axis.moving = false;
        }
    }

private:
    // Model name, a second word, version word "224" (current firmware),
    // machine type (0: two axes) and the baud-rate setting.
    std::string DefaultIdentify() const {
        std::string name;
        if (options_.modelGiven())
            name = typeName_ == zelcommon::kModels[0].name ? "ZelSim" : typeName_;
        else
            name = ModelsOfCommandSet(SingleAxis());
        return name + " zelsim 224 " + (state_.axes.size() > 2 ? "1 " : "0 ") + std::to_string(BaudSwitch(options_.baud));
    }

    static constexpr size_t kMostAxes = 8;

    // The axis of a single-axis command is one of this controller's.
    bool AxisExists(const std::string& command) const {
        if (!SingleAxis()) return true;
        const int axis = std::atoi(Words(command)[0].c_str());
        return axis >= 1 && axis <= static_cast<int>(state_.axes.size());
    }

    bool IsIdentify(const std::string& command) const {
        const std::vector<std::string> words = Words(command);
        if (SingleAxis()) return words.size() == 2 && words[1] == "nidentify";
        return words.size() == 1 && words[0] == "identify";
    }

    Options options_;
    int modelId_ = zel::kModelDefault;
    std::string typeName_;
    zel::demo::SimulatorState state_;
    std::string otherMultiAxisConnect_;
};

// The next command of the pending input: a connect string as a whole, else
// one line. Empty while the rest of a connect string may still be coming.
std::string NextCommand(Simulator& sim, const std::string& pending, bool mayWait) {
    const size_t lf = pending.find('\n');
    if (lf == std::string::npos) return {};
    sim.FollowCommandSet(pending.substr(0, lf + 1));
    sim.FollowAxisCount(pending.substr(0, lf + 1));
    bool partial = false;
    for (const std::string& connect : sim.ConnectStrings()) {
        if (pending.compare(0, connect.size(), connect) == 0) return connect;
        if (connect.compare(0, pending.size(), pending) == 0) partial = true;
    }
    if (partial && mayWait) return {};
    return pending.substr(0, lf + 1);
}

// What travels on the connection besides the line's bytes: nothing on a
// pseudo-terminal or a raw TCP port, telnet on an RFC 2217 port.
class Framing {
public:
    virtual ~Framing() = default;
    // The line's bytes among what was read.
    virtual std::string Decode(const char* bytes, size_t count) { return std::string(bytes, count); }
    virtual bool Send(int fd, const std::string& text) { return WriteAll(fd, text); }
    // A break on the line, where the transport carries one.
    virtual bool CarriesBreak() const { return false; }
    virtual bool SendBreak(int) { return false; }
};

// The server side of telnet with the COM-PORT-OPTION (RFC 2217): agrees to
// BINARY, SUPPRESS-GO-AHEAD and the option, and confirms every setting the
// client makes (the baud rate as asked, or the current one for a query).
class TelnetFraming final : public Framing {
public:
    TelnetFraming(int fd, int baud) : fd_(fd), baud_(static_cast<uint32_t>(baud)) {
        static const telnet_telopt_t kOptions[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {44, TELNET_WONT, TELNET_DO},
            {-1, 0, 0},
        };
        telnet_ = telnet_init(kOptions, &TelnetFraming::OnEvent, 0, this);
    }
    ~TelnetFraming() override { telnet_free(telnet_); }
    std::string Decode(const char* bytes, size_t count) override {
        data_.clear();
        telnet_recv(telnet_, bytes, count);
        return data_;
    }
    bool Send(int, const std::string& text) override {
        telnet_send(telnet_, text.data(), text.size());
        return ok_;
    }
    bool CarriesBreak() const override { return true; }
    bool SendBreak(int) override {  // NOTIFY-LINESTATE with the break bit
        const char state[] = {static_cast<char>(106), 0x10};
        telnet_subnegotiation(telnet_, 44, state, sizeof state);
        return ok_;
    }

private:
    static void OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetFraming*>(user);
        if (ev->type == TELNET_EV_DATA) self->data_.append(ev->data.buffer, ev->data.size);
        if (ev->type == TELNET_EV_SEND) self->ok_ = self->ok_ && WriteAll(self->fd_, std::string(ev->data.buffer, ev->data.size));
        if (ev->type == TELNET_EV_SUBNEGOTIATION && ev->sub.telopt == 44 && ev->sub.size > 0)
            self->Confirm(reinterpret_cast<const unsigned char*>(ev->sub.buffer), ev->sub.size);
    }
    void Confirm(const unsigned char* b, size_t n) {
        std::string answer(reinterpret_cast<const char*>(b), n);
        answer[0] = static_cast<char>(b[0] + 100);
        if (b[0] == 1 && n == 5) {  // SET-BAUDRATE; 0 asks for the current rate
            const uint32_t rate = (uint32_t{b[1]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 8) | b[4];
            if (rate) baud_ = rate;
            for (int k = 0; k < 4; ++k) answer[1 + k] = static_cast<char>(baud_ >> (24 - 8 * k));
        }
        if (b[0] == 0) answer += "zelsim";  // the signature asked for
        telnet_subnegotiation(telnet_, 44, answer.data(), answer.size());
    }

    telnet_t* telnet_;
    int fd_;
    uint32_t baud_;
    std::string data_;
    bool ok_ = true;
};

// What arrives on the line: command bytes collect in pending; CTRL+C drops
// what is pending and interrupts the command being answered.
struct LineInput {
    int fd;
    Framing& framing;
    bool verbose;
    std::string pending;
    bool interrupted = false;  // CTRL+C came since the answer began
    unsigned interrupts = 0;   // CTRL+C received in all
    bool gone = false;         // the peer closed the line or it failed
    std::chrono::steady_clock::time_point lastInput = std::chrono::steady_clock::now();

    // Waits at most ms for input and takes what came; false once the line has gone.
    bool ReadFor(int ms) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno != EINTR) gone = true;
        if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return !gone;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone = true;
        if (n <= 0) return !gone;
        for (const char ch : framing.Decode(buf, static_cast<size_t>(n))) {
            if (ch == 0x11 || ch == 0x13) continue;  // flow control of the line
            if (ch == 0x03) {
                if (verbose) std::fprintf(stderr, "< ^C\n");
                pending.clear();
                interrupted = true;
                ++interrupts;
                continue;
            }
            pending += ch;
        }
        lastInput = std::chrono::steady_clock::now();
        return true;
    }
};

LineInput* gWatched = nullptr;  // the line being answered, read during every pause

// Real time spent reading the line: a CTRL+C ends the wait at once (as a
// controller stops its run when interrupted), and so do a line that goes
// and a stop of zelsim.
void WaitReading(LineInput& input, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (input.interrupted || input.gone || gStop || left <= 0) return;
        if (!input.ReadFor(static_cast<int>(left))) return;
    }
}

// The simulator's real time (a calibration, a slow transfer) sleeps reading
// the line.
class LineClock final : public zel::Clock {
public:
    explicit LineClock(zel::Clock& real) : real_(real) {}
    uint32_t TickCount() override { return real_.TickCount(); }
    void Sleep(uint32_t ms) override {
        if (!gWatched) return real_.Sleep(ms);
        WaitReading(*gWatched, static_cast<int>(ms));
    }

private:
    zel::Clock& real_;
};

// Sends replies, misbehaving as --faults asks. Each fault is drawn per
// reply from one generator seeded by --seed, so a run repeats.
class FaultyWriter {
public:
    // kInterrupted: a CTRL+C came during a pause before the reply was
    // complete; what was left of it is not sent.
    enum Outcome { kSent, kFailed, kHangup, kInterrupted };
    explicit FaultyWriter(const Options& o) : options_(o), random_(o.seed) {}

    Outcome Send(LineInput& input, const std::string& reply);
    void PrintCounts() const {
        if (options_.faults.empty()) return;
        std::fprintf(stderr, "zelsim: faults injected:");
        for (const char* kind : kFaultKinds) {
            const auto it = counts_.find(kind);
            std::fprintf(stderr, " %s=%lu", kind, it == counts_.end() ? 0UL : it->second);
        }
        std::fprintf(stderr, "\n");
    }

private:
    // At most one fault a reply: two on the same reply (a break and then a
    // delay) make a reply no recovery can tell from the next one's.
    bool Hit(const char* kind) {
        if (hit_) return false;
        const auto it = options_.faults.find(kind);
        if (it == options_.faults.end() || it->second <= 0) return false;
        if (std::uniform_real_distribution<double>(0, 1)(random_) >= it->second) return false;
        ++counts_[kind];
        hit_ = true;
        if (options_.verbose) std::fprintf(stderr, "zelsim: fault %s\n", kind);
        return true;
    }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    const Options& options_;
    std::mt19937 random_;
    std::map<std::string, unsigned long> counts_;
    bool hit_ = false;  // this reply has met its fault
};

FaultyWriter* gFaults = nullptr;

// A pause before or within a reply: real time even under --fast, read
// through like the simulator's own sleeps, so a CTRL+C ends it.
bool Pause(int ms) {
    if (!gWatched) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    WaitReading(*gWatched, ms);
    return !gWatched->interrupted;
}

FaultyWriter::Outcome FaultyWriter::Send(LineInput& input, const std::string& reply) {
    if (reply.empty()) return kSent;
    const int fd = input.fd;
    Framing& framing = input.framing;
    hit_ = false;
    if (Hit("hangup")) return kHangup;
    if (Hit("drop")) return kSent;
    // The break holds the line in place of the reply, which it destroys: a
    // reply after it would come after the caller's command had already
    // failed, a late reply no recovery can tell from the next one's.
    if (framing.CarriesBreak() && Hit("break")) return framing.SendBreak(fd) ? kSent : kFailed;
    // A reply later than the caller's time-out: the caller's abort (CTRL+C)
    // ends the pause and the reply is never sent.
    if (Hit("delay") && !Pause(options_.faultDelayMs)) return kInterrupted;
    std::string text = reply;
    if (Hit("garble")) {
        // Bytes before the line end become '~', which no reply holds.
        const size_t body = text.find_last_not_of("\r\n");
        const int changes = body == std::string::npos ? 0 : Between(1, 3);
        for (int k = 0; k < changes; ++k) text[static_cast<size_t>(Between(0, static_cast<int>(body)))] = '~';
    }
    if (Hit("duplicate")) text += text;
    if (Hit("split") && text.size() > 1) {
        const size_t cut = static_cast<size_t>(Between(1, static_cast<int>(text.size()) - 1));
        if (!framing.Send(fd, text.substr(0, cut))) return kFailed;
        if (!Pause(Between(5, 40))) return kInterrupted;
        text.erase(0, cut);
    }
    if (Hit("noise")) {
        // Stray bytes between this reply and the next command: they go out
        // with the reply in one write. Sent on their own they could reach
        // the caller after its next command, inside that command's reply,
        // which is a changed reply (garble), not noise between replies.
        for (int k = Between(1, 8); k > 0; --k) text.push_back(static_cast<char>(Between('!', '}')));
        if (Between(0, 1)) text += "\r\n";  // line noise ends a line only by chance
    }
    return framing.Send(fd, text) ? kSent : kFailed;
}

// Answers the commands arriving on fd until zelsim is stopped or the peer
// goes (a read of 0, an error, a failed write); true when a hangup fault
// ends it.
bool Serve(int fd, Simulator& sim, const Options& options, Framing& framing) {
    LineInput input{fd, framing, options.verbose, {}};
    gWatched = &input;
    struct Unwatch {
        ~Unwatch() { gWatched = nullptr; }
    } unwatch;
    // How long an incomplete start of the connect string waits for its rest
    // before its lines are answered one by one.
    constexpr int kConnectGraceMs = 200;
    unsigned stops = 0;
    while (!gStop) {
        if (!input.ReadFor(input.pending.empty() ? 200 : 20)) return false;
        if (stops != input.interrupts) {
            stops = input.interrupts;
            sim.Stop();
        }
        // Answer every complete line; a connect string as a whole.
        for (;;) {
            const bool mayWait =
                std::chrono::steady_clock::now() - input.lastInput < std::chrono::milliseconds(kConnectGraceMs);
            const std::string command = NextCommand(sim, input.pending, mayWait);
            if (command.empty()) break;
            input.pending.erase(0, command.size());
            input.interrupted = false;
            const std::string reply = sim.Answer(command);
            if (options.delayMs > 0) Pause(options.delayMs);
            // A CTRL+C during the simulator's run or the pause: no reply.
            FaultyWriter::Outcome sent = FaultyWriter::kInterrupted;
            if (!input.interrupted && !input.gone) {
                if (options.verbose)
                    std::fprintf(stderr, "< %s\n> %s\n", Shown(command).c_str(), Shown(reply).c_str());
                sent = gFaults->Send(input, reply);
            }
            if (input.gone) return false;
            if (sent == FaultyWriter::kInterrupted) {
                // The rest of the interrupted line is not answered.
                stops = input.interrupts;
                sim.Stop();
                if (options.verbose) std::fprintf(stderr, "< %s\n> (interrupted)\n", Shown(command).c_str());
                continue;
            }
            if (sent == FaultyWriter::kHangup) return true;
            if (sent == FaultyWriter::kFailed) return false;
        }
    }
    return false;
}

// --listen tcp:PORT / rfc2217:PORT: a port on the loopback interface, as
// a device server offers it (raw, or telnet with RFC 2217); one connection
// at a time.
int ServeNetwork(int port, bool telnet, Simulator& sim, const Options& options) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::fprintf(stderr, "zelsim: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    std::printf("%s://127.0.0.1:%d\n", telnet ? "rfc2217" : "tcp", ntohs(a.sin_port));
    std::fflush(stdout);
    while (!gStop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::unique_ptr<Framing> framing =
            telnet ? std::make_unique<TelnetFraming>(fd, options.baud) : std::make_unique<Framing>();
        Serve(fd, sim, options, *framing);
        ::close(fd);
    }
    ::close(listener);
    return 0;
}

// How long the line is away after a hangup fault.
constexpr int kHangupMs = 300;

int ServePty(Simulator& sim, const Options& options) {
    for (;;) {
        Line line;
        if (!OpenLine(line)) {
            std::fprintf(stderr, "zelsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        if (!options.link.empty()) {
            ::unlink(options.link.c_str());  // a link left by an earlier run
            if (::symlink(line.path.c_str(), options.link.c_str()) != 0) {
                std::fprintf(stderr, "zelsim: cannot link %s: %s\n", options.link.c_str(), std::strerror(errno));
                return 1;
            }
            std::printf("%s -> %s\n", options.link.c_str(), line.path.c_str());
        } else {
            std::printf("%s\n", line.path.c_str());
        }
        std::fflush(stdout);
        Framing raw;
        const bool hangup = Serve(line.master, sim, options, raw);
        if (!options.link.empty()) ::unlink(options.link.c_str());
        ::close(line.slave);
        ::close(line.master);
        if (!hangup || gStop) return 0;
        // The adapter unplugged: a new line at the same path after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(kHangupMs));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<zel::Clock> clock;
    if (options.fast) {
        clock = std::make_unique<zel::VirtualClock>();
    } else {
        clock = std::make_unique<LineClock>(zel::CurrentClock());
    }
    zel::ScopedClock clockScope(*clock);
    Simulator sim(options);
    FaultyWriter faults(options);
    gFaults = &faults;
    const int status = options.listenPort >= 0
                           ? ServeNetwork(options.listenPort, options.listenTelnet, sim, options)
                           : ServePty(sim, options);
    faults.PrintCounts();
    return status;
}

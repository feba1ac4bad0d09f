// Round trip of a one-line command over a pseudo-terminal, and the CPU a
// wait for a silent controller costs.
//
// A peer thread on the master side of a pseudo-terminal answers every line
// at once with "0\r\n". In one run, interleaved in blocks so that a noisy
// machine treats every variant alike, it measures:
//   (a) a minimal raw loop on the slave opened with the library's own line
//       settings: write "st\r\n", poll and read until "\r\n";
//   (f) the same loop on the line in plain raw mode (cfmakeraw: no flow
//       control, no marks): the machine's floor;
//   (b) ExecuteCommand("st", 1, reply) through the library in every
//       synchronous signal mode (0, 1, 2, 3, 3 with the message-aware wait,
//       5, 7, and the wait words 0x904 and 0x00100904 that the settings file
//       and the desktop programs use) and with the wait-for-reply thread;
//   (c) the same with the diagnostic protocol on (trace and line traffic),
//       with the protocol's writes per command.
// Each block loads the library in-process with its own ZELCOMM.INI
// ([Ports] COM1 = the slave), connects, runs its commands and unloads again.
//
// Then the peer falls silent and ExecuteCommand waits out a 2 s time-out in
// each signal mode while the CPU time of the whole process is taken.
//
// Budgets are printed next to the figures; a missed one says MISSED:
// median <= 1.5 x and p99 <= 2 x those of (a) in every synchronous signal
// mode, median <= 2 x through the wait-for-reply thread, with the protocol
// median <= 2 x (synchronous) and <= 3 x (wait-for-reply thread), no round
// trip above 50 ms, CPU while waiting < 2 % of a core. The machine (cores,
// CPU model, kernel) and its load average are printed with the figures. The
// exit code is 0 either way (1 only when the measurement itself failed).
//
//   bench_serial_roundtrip [--commands N] [--block N] [--silent-ms MS]
//                          [--no-roundtrip] [--no-cpu] [--only TEXT]
// --only keeps (a) and the variants whose name holds TEXT (for profiling).
#include "interface/library_frame.h"
#include "platform/zel_paths.h"
#include "platform/zel_serial_port.h"
#include "support/protocol_log.h"

#include <zelcomm/zelcomm.h>

#include "pty_answering_peer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kMedianBudget = 1.5;       // synchronous signal modes, x (a)
constexpr double kP99Budget = 2.0;          // synchronous signal modes, x (a)
constexpr double kReplyThreadBudget = 2.0;  // the wait-for-reply thread, median, x (a)
constexpr double kProtocolBudget = 2.0;     // protocol 72, synchronous modes, median, x (a)
constexpr double kProtocolThreadBudget = 3.0;  // protocol 72, wait-for-reply thread, median, x (a)
constexpr double kMaxRoundTripMs = 50.0;
constexpr double kCpuBudgetPercent = 2.0;
constexpr int kWarmUpCommands = 20;  // per block, not measured

struct Options {
    int commands = 10000;
    int block = 500;
    int silentMs = 2000;
    bool roundTrip = true;
    bool cpu = true;
    std::string only;  // run only the variants whose name holds this text (and (a))
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](int& out, int low) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end || v < low || v > 100000000) return false;
            out = static_cast<int>(v);
            return true;
        };
        if (a == "--commands") {
            if (!number(o.commands, 1)) return false;
        } else if (a == "--block") {
            if (!number(o.block, 1)) return false;
        } else if (a == "--silent-ms") {
            if (!number(o.silentMs, 100)) return false;
        } else if (a == "--no-roundtrip") {
            o.roundTrip = false;
        } else if (a == "--no-cpu") {
            o.cpu = false;
        } else if (a == "--only") {
            if (i + 1 >= argc) return false;
            o.only = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// ---- The controller: the master side of a pseudo-terminal ----------------


// ---- Variants ------------------------------------------------------------

// Which ratio budgets apply to a variant.
enum class Budget { kNone, kSynchronous, kReplyThread, kProtocol, kProtocolThread };

// The raw loops: (a) on the library's line settings, (f) in plain raw mode.
enum class Raw { kNo, kLibrarySettings, kRawMode };

struct Variant {
    const char* name;
    Raw raw;
    unsigned waitWord;   // InitController's wait-mode word
    int protocol;        // "Protocol" of the INI
    Budget budget;
    std::vector<double> us;
    uint64_t protocolWrites = 0;  // writes to Protocol.dat during the measured commands
    int failures = 0;
    std::string firstFailure;  // what the first wrong round trip returned
};

std::string gDir;
std::string gSlave;

void WriteIni(int protocol, int timeoutMs) {
    std::ofstream f(gDir + "/ZELCOMM.INI", std::ios::trunc);
    f << "[Startup]\nMode=COM\nPort=1\nTimeOut=" << timeoutMs << "\nProtocol=" << protocol
      << "\nUseDefaultConnectString=0\nConnectString=Skip\n"
      << "[Ports]\nCOM1=" << gSlave << "\n";
}

// The library loaded and connected for one block.
class Session {
public:
    Session(unsigned waitWord, int protocol, int timeoutMs) {
        WriteIni(protocol, timeoutMs);
        zel::ResetConfigPath();
        zel::ResetPortMapping();
        if (!zel::ZelLibraryAttach()) return;
        loaded_ = true;
        if (InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, waitWord) != 0) return;
        connected_ = OpenController() == 0;
    }
    ~Session() {
        if (connected_) CloseController();
        if (loaded_) zel::KvCleanupDll();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool Ok() const { return connected_; }

private:
    bool loaded_ = false;
    bool connected_ = false;
};

double MicrosSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

// One command on the raw line; false when it did not come back as "0\r\n".
bool RawRoundTrip(int fd) {
    static const char kCommand[] = "st\r\n";
    size_t done = 0;
    while (done < sizeof kCommand - 1) {
        const ssize_t w = ::write(fd, kCommand + done, sizeof kCommand - 1 - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    char reply[64];
    size_t got = 0;
    while (got < 2 || reply[got - 2] != '\r' || reply[got - 1] != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return false;
        const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (got == sizeof reply) return false;
    }
    return got == 3 && reply[0] == '0';
}

bool RunRawBlock(Variant& v, int count) {
    zel::PortError error = zel::PortError::kNone;
    std::unique_ptr<zel::SerialPort> port = zel::SerialPort::Open(gSlave, error);
    if (!port) return false;
    zel::SerialSettings settings;  // the library's: 9600 8N1 raw, XON/XOFF, marks
    if (!port->Configure(settings, error)) return false;
    const int fd = port->Fd();
    if (v.raw == Raw::kRawMode) {
        termios t{};
        if (::tcgetattr(fd, &t) != 0) return false;
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
    }
    for (int i = 0; i < kWarmUpCommands; ++i) RawRoundTrip(fd);
    for (int i = 0; i < count; ++i) {
        const auto start = SteadyClock::now();
        const bool ok = RawRoundTrip(fd);
        v.us.push_back(MicrosSince(start));
        if (!ok && v.failures++ == 0) v.firstFailure = "no \"0\\r\\n\" in time";
    }
    return true;
}

bool RunLibraryBlock(Variant& v, int count) {
    Session session(v.waitWord, v.protocol, 1000);
    if (!session.Ok()) return false;
    char reply[256];
    for (int i = 0; i < kWarmUpCommands; ++i) ExecuteCommand("st", 1, reply);
    const uint64_t writes = zel::ProtocolWriteCount();
    for (int i = 0; i < count; ++i) {
        const auto start = SteadyClock::now();
        const int code = ExecuteCommand("st", 1, reply);
        v.us.push_back(MicrosSince(start));
        if (code != 0 || std::strcmp(reply, "0") != 0) {
            if (v.failures++ == 0)
                v.firstFailure = "code " + std::to_string(code) + ", reply \"" + std::string(reply) + "\"";
        }
    }
    v.protocolWrites += zel::ProtocolWriteCount() - writes;
    return true;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// ---- CPU while waiting -------------------------------------------------------

double ProcessCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int NoHostEvents(void*, ZelWindow*) { return 0; }

struct WaitCase {
    const char* name;
    unsigned waitWord;
    bool hostPump;
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

std::string MachineLine() {
    utsname u{};
    ::uname(&u);
    std::string model;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    std::ostringstream out;
    out << std::thread::hardware_concurrency() << " cores (" << (model.empty() ? "unknown CPU" : model) << "), "
        << u.sysname << " " << u.release << " " << u.machine;
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_serial_roundtrip [--commands N] [--block N] [--silent-ms MS] "
                     "[--no-roundtrip] [--no-cpu] [--only TEXT]\n");
        return 2;
    }
    char dir[] = "/tmp/zelcomm-roundtrip-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    gDir = dir;
    Peer peer;
    if (!peer.Ok()) {
        std::fprintf(stderr, "bench_serial_roundtrip: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    gSlave = peer.SlavePath();
    ::setenv("ZELCOMM_INI", (gDir + "/ZELCOMM.INI").c_str(), 1);
    ::setenv("ZELCOMM_PROTOCOL_DIR", gDir.c_str(), 1);
    // Message boxes of the library (none expected) would go to standard error.

    std::printf("ZelComm serial round trip, %s\n", MachineLine().c_str());
    std::printf("load average at start: %s (an idle machine shows well under 1)\n", LoadAverage().c_str());
    std::printf("line: pseudo-terminal %s, 9600 8N1 raw, XON/XOFF; peer thread answers each line at once\n\n",
                gSlave.c_str());
    bool missed = false;
    bool broken = false;

    if (options.roundTrip) {
        struct Mode {
            const char* name;
            const char* withProtocol;
            unsigned waitWord;
            Budget budget;
        };
        const Mode modes[] = {
            {"(b) mode 0, flag only (0x20)", "(c) mode 0, protocol 72", ZEL_WAIT_SIGNAL_FLAG_ONLY,
             Budget::kSynchronous},
            {"(b) mode 1, flag polling (0x40)", "(c) mode 1, protocol 72", ZEL_WAIT_SIGNAL_POLL,
             Budget::kSynchronous},
            {"(b) mode 2, SetEvent (0x80)", "(c) mode 2, protocol 72", ZEL_WAIT_SIGNAL_SET_EVENT,
             Budget::kSynchronous},
            {"(b) mode 3, PulseEvent (0x100)", "(c) mode 3, protocol 72", 0x100, Budget::kSynchronous},
            {"(b) mode 3, message-aware (0x2000)", "(c) mode 3 msg-aware, protocol 72", ZEL_WAIT_EVENT_MESSAGES,
             Budget::kSynchronous},
            {"(b) mode 5, flag only (0x400)", "(c) mode 5, protocol 72", ZEL_WAIT_SIGNAL_FLAG_ONLY_5,
             Budget::kSynchronous},
            {"(b) mode 7, TEvent (0x80000)", "(c) mode 7, protocol 72", ZEL_WAIT_SIGNAL_TEVENT,
             Budget::kSynchronous},
            {"(b) wait word 0x904", "(c) wait word 0x904, protocol 72", 0x904, Budget::kSynchronous},
            {"(b) wait word 0x00100904", "(c) wait word 0x00100904, protocol 72", 0x00100904,
             Budget::kSynchronous},
            {"(b) wait-for-reply thread (0x40100)", "(c) wait-for-reply thread, protocol 72",
             ZEL_WAIT_REPLY_THREAD | 0x100, Budget::kReplyThread},
        };
        std::vector<Variant> variants = {
            {"(a) raw loop, library's line settings", Raw::kLibrarySettings, 0, 0, Budget::kNone, {}, 0, 0, {}},
            {"(f) raw loop, raw mode (the floor)", Raw::kRawMode, 0, 0, Budget::kNone, {}, 0, 0, {}}};
        for (const Mode& m : modes) variants.push_back({m.name, Raw::kNo, m.waitWord, 0, m.budget, {}, 0, 0, {}});
        for (const Mode& m : modes)
            variants.push_back({m.withProtocol, Raw::kNo, m.waitWord, 72,
                                m.budget == Budget::kReplyThread ? Budget::kProtocolThread : Budget::kProtocol, {},
                                0, 0, {}});
        if (!options.only.empty())
            variants.erase(std::remove_if(variants.begin() + 2, variants.end(),
                                          [&](const Variant& v) {
                                              return std::string(v.name).find(options.only) == std::string::npos;
                                          }),
                           variants.end());
        const int blocks = (options.commands + options.block - 1) / options.block;
        std::printf("Round trip: %d commands per variant in %d blocks of %d, variants interleaved "
                    "(order rotated per block),\n%d unmeasured warm-up commands per block.\n",
                    options.commands, blocks, options.block, kWarmUpCommands);
        std::fflush(stdout);
        const auto started = SteadyClock::now();
        for (int b = 0; b < blocks && !broken; ++b) {
            const int count = std::min(options.block, options.commands - b * options.block);
            for (size_t k = 0; k < variants.size() && !broken; ++k) {
                Variant& v = variants[(k + static_cast<size_t>(b)) % variants.size()];
                const bool ok = v.raw != Raw::kNo ? RunRawBlock(v, count) : RunLibraryBlock(v, count);
                if (!ok) {
                    std::fprintf(stderr, "bench_serial_roundtrip: %s: the line could not be opened\n", v.name);
                    broken = true;
                }
            }
        }
        std::printf("(%.0f s)\n\n", std::chrono::duration<double>(SteadyClock::now() - started).count());

        for (Variant& v : variants) std::sort(v.us.begin(), v.us.end());
        const double rawMedian = Percentile(variants[0].us, 0.5);
        const double rawP99 = Percentile(variants[0].us, 0.99);
        std::printf("%-40s %9s %9s %9s %7s %7s %6s %7s  %s\n", "variant", "median", "p99", "max", "median", "p99",
                    "failed", "writes", "budget");
        std::printf("%-40s %9s %9s %9s %7s %7s %6s %7s\n", "", "us", "us", "us", "/ (a)", "/ (a)", "", "/ cmd");
        for (const Variant& v : variants) {
            const double median = Percentile(v.us, 0.5);
            const double p99 = Percentile(v.us, 0.99);
            const double medianRatio = rawMedian > 0 ? median / rawMedian : 0;
            const double p99Ratio = rawP99 > 0 ? p99 / rawP99 : 0;
            const double maxMs = v.us.empty() ? 0 : v.us.back() / 1000.0;
            double medianBudget = kMedianBudget;
            if (v.budget == Budget::kReplyThread) medianBudget = kReplyThreadBudget;
            if (v.budget == Budget::kProtocol) medianBudget = kProtocolBudget;
            if (v.budget == Budget::kProtocolThread) medianBudget = kProtocolThreadBudget;
            const bool ratioBudget = v.budget != Budget::kNone;
            const bool p99Budgeted = v.budget == Budget::kSynchronous;
            const bool medianOk = !ratioBudget || medianRatio <= medianBudget;
            const bool p99Ok = !p99Budgeted || p99Ratio <= kP99Budget;
            const bool maxOk = maxMs <= kMaxRoundTripMs;
            std::string verdict;
            if (ratioBudget)
                verdict += "median <= " + Fixed(medianBudget, 1) + " x: " + (medianOk ? "met" : "MISSED") + "; ";
            if (p99Budgeted) verdict += "p99 <= " + Fixed(kP99Budget, 1) + " x: " + (p99Ok ? "met" : "MISSED") + "; ";
            verdict += "max <= 50 ms: " + std::string(maxOk ? "met" : "MISSED");
            if (v.failures) verdict += "; " + std::to_string(v.failures) + " wrong replies: MISSED";
            missed = missed || !maxOk || !medianOk || !p99Ok || v.failures;
            const std::string writes =
                v.protocol ? Fixed(static_cast<double>(v.protocolWrites) / static_cast<double>(v.us.size()), 2) : "";
            std::printf("%-40s %9s %9s %9s %7s %7s %6d %7s  %s\n", v.name, Fixed(median, 1).c_str(),
                        Fixed(p99, 1).c_str(), Fixed(v.us.empty() ? 0 : v.us.back(), 1).c_str(),
                        Fixed(medianRatio, 2).c_str(), Fixed(p99Ratio, 2).c_str(), v.failures, writes.c_str(),
                        verdict.c_str());
        }
        const double floor = Percentile(variants[1].us, 0.5);
        std::printf("\nThe machine's floor (raw mode, median): %s us; the library's line settings cost %s x that "
                    "in the raw loop.\n",
                    Fixed(floor, 1).c_str(), floor > 0 ? Fixed(rawMedian / floor, 2).c_str() : "?");
        for (const Variant& v : variants)
            if (v.failures) std::printf("%s: first wrong round trip: %s\n", v.name, v.firstFailure.c_str());
        std::printf("\n");
        std::fflush(stdout);
    }

    if (options.cpu && !broken) {
        const WaitCase cases[] = {
            {"mode 0, flag only (0x20)", ZEL_WAIT_SIGNAL_FLAG_ONLY, false},
            {"mode 1, flag polling (0x40)", ZEL_WAIT_SIGNAL_POLL, false},
            {"mode 1, host event pump set", ZEL_WAIT_SIGNAL_POLL, true},
            {"mode 2, SetEvent (0x80)", ZEL_WAIT_SIGNAL_SET_EVENT, false},
            {"mode 3, PulseEvent (0x100)", 0x100, false},
            {"mode 3, message-aware wait (0x2000)", ZEL_WAIT_EVENT_MESSAGES, false},
            {"mode 3, message-aware, host pump set", ZEL_WAIT_EVENT_MESSAGES, true},
            {"mode 5, flag only (0x400)", ZEL_WAIT_SIGNAL_FLAG_ONLY_5, false},
            {"mode 7, TEvent (0x80000)", ZEL_WAIT_SIGNAL_TEVENT, false},
            {"wait-for-reply thread (0x40100)", ZEL_WAIT_REPLY_THREAD | 0x100, false},
            {"wait-for-reply thread, host pump set", ZEL_WAIT_REPLY_THREAD | 0x100, true},
        };
        std::printf("CPU of the whole process while ExecuteCommand waits for a silent controller "
                    "(TimeOut=%d ms):\n", options.silentMs);
        std::printf("%-40s %8s %8s %9s %5s  %s\n", "signal mode", "wall ms", "CPU ms", "% of core", "code",
                    "budget < 2 %");
        peer.SetSilent(true);
        for (const WaitCase& w : cases) {
            Session session(w.waitWord, 0, options.silentMs);
            if (!session.Ok()) {
                std::fprintf(stderr, "bench_serial_roundtrip: %s: could not connect\n", w.name);
                broken = true;
                break;
            }
            if (w.hostPump) ZelSetEventPump(&NoHostEvents, nullptr);
            char reply[256];
            const double cpu0 = ProcessCpuSeconds();
            const auto start = SteadyClock::now();
            const int code = ExecuteCommand("st", 1, reply);
            const double wallMs = MicrosSince(start) / 1000.0;
            const double cpuMs = (ProcessCpuSeconds() - cpu0) * 1000.0;
            if (w.hostPump) ZelSetEventPump(nullptr, nullptr);
            const double percent = wallMs > 0 ? 100.0 * cpuMs / wallMs : 0;
            const bool ok = percent < kCpuBudgetPercent && code == ZEL_ERR_TIMEOUT;
            missed = missed || !ok;
            std::printf("%-40s %8.0f %8.1f %9.2f %5d  %s\n", w.name, wallMs, cpuMs, percent, code,
                        ok ? "met" : (code != ZEL_ERR_TIMEOUT ? "MISSED (not a time-out)" : "MISSED"));
            std::fflush(stdout);
        }
        peer.SetSilent(false);
        std::printf("\n");
    }

    std::printf("load average at the end: %s\n\n", LoadAverage().c_str());
    std::printf("Demo mode (budget: under 0.5 ms per command beyond simulated time) is measured by\n"
                "bench_demo_overhead in this directory; run it as well.\n");
    if (broken) std::printf("\nThe measurement did not complete.\n");
    else std::printf("\n%s\n", missed ? "Some budgets were MISSED (see above)." : "All budgets met.");

    for (const char* name : {"ZELCOMM.INI", "Protocol.dat", "Protocol.bak"})
        ::unlink((gDir + "/" + name).c_str());
    ::rmdir(gDir.c_str());
    return broken ? 1 : 0;
}

// Two controllers in one process, each on a pseudo-terminal of its own and
// driven by a thread of its own, against one controller alone.
//
// A peer thread per line answers every line at once with "0\r\n". In one
// run, interleaved in blocks so that a noisy machine treats both alike, it
// times ExecuteCommandH(c, "st", 1, reply):
//   alone  controller A alone, the other idle;
//   pair   A and B at the same time, each from its own thread.
// Budget: the median round trip of each of A and B in "pair" <= 1.2 x the
// median of A alone.
//
// Then it creates, connects (to a line), uses and destroys controllers
// 1,000 times and prints the descriptors, threads and resident memory of the
// process after 100 cycles and after the last. Budget: no descriptor or
// thread more, resident memory at most 256 KB more.
//
// The figures and MET/MISSED are printed; the exit code is 0 either way (1
// only when the measurement itself failed).
//
//   bench_two_controllers [--commands N] [--block N] [--cycles N]
#include <zelcomm/zelcomm.h>

#include "pty_answering_peer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kPairBudget = 1.2;    // pair median, x alone median
constexpr long kGrowthBudgetKb = 256;  // resident memory over the cycles
constexpr int kWarmUpCommands = 20;    // per block and controller, not measured

struct Options {
    int commands = 5000;  // per controller and variant
    int block = 250;
    int cycles = 1000;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        int* target = nullptr;
        if (!std::strcmp(argv[i], "--commands")) target = &o.commands;
        if (!std::strcmp(argv[i], "--block")) target = &o.block;
        if (!std::strcmp(argv[i], "--cycles")) target = &o.cycles;
        if (!target || i + 1 >= argc) return false;
        char* end = nullptr;
        const long v = std::strtol(argv[++i], &end, 10);
        if (!end || *end || v < 1 || v > 10000000) return false;
        *target = static_cast<int>(v);
    }
    return true;
}


int CountEntries(const char* dir) {
    DIR* d = ::opendir(dir);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Usage {
    int fds, threads;
    long rssKb;
};
Usage TakeUsage() { return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"), ResidentKb()}; }

bool Report(const char* what, int code) {
    if (code == ZEL_OK) return true;
    std::fprintf(stderr, "bench_two_controllers: %s failed: %d: %s\n", what, code, ZelLastErrorText());
    return false;
}

ZelController* OpenOn(const std::string& line) {
    ZelController* c = nullptr;
    if (!Report("ZelCreateController", ZelCreateController(&c))) return nullptr;
    if (Report("ZelSetPortH", ZelSetPortH(c, line.c_str())) &&
        Report("InitControllerH", InitControllerH(c, ZEL_TYPE_DEFAULT, 3, 0, 0, 0, 0, ZEL_WAIT_FROM_CONFIG)) &&
        Report("OpenControllerH", OpenControllerH(c)))
        return c;
    ZelDestroyController(c);
    return nullptr;
}

// Times `count` round trips on `c`, appending them in microseconds.
bool TimeCommands(ZelController* c, int count, std::vector<double>* micros) {
    char reply[256];
    for (int i = -kWarmUpCommands; i < count; ++i) {
        const auto start = SteadyClock::now();
        const int code = ExecuteCommandH(c, "st", 1, reply);
        const auto end = SteadyClock::now();
        if (!Report("ExecuteCommandH", code)) return false;
        if (i >= 0) micros->push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return true;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

bool RoundTrips(const Options& o, const Peer& lineA, const Peer& lineB) {
    ZelController* a = OpenOn(lineA.SlavePath());
    ZelController* b = OpenOn(lineB.SlavePath());
    if (!a || !b) return false;
    std::vector<double> alone, pairA, pairB;
    bool ok = true;
    for (int done = 0, round = 0; ok && done < o.commands; done += o.block, ++round) {
        const int n = std::min(o.block, o.commands - done);
        auto runAlone = [&] { ok = ok && TimeCommands(a, n, &alone); };
        auto runPair = [&] {
            bool okB = true;
            std::thread other([&] { okB = TimeCommands(b, n, &pairB); });
            ok = TimeCommands(a, n, &pairA) && ok;
            other.join();
            ok = ok && okB;
        };
        // The order alternates, so that neither variant always comes first.
        if (round % 2) {
            runPair();
            runAlone();
        } else {
            runAlone();
            runPair();
        }
    }
    ZelDestroyController(a);
    ZelDestroyController(b);
    if (!ok) return false;

    const double reference = Percentile(alone, 0.5);
    std::printf("%-26s %10s %10s %10s %8s %s\n", "round trip (us)", "median", "p99", "max", "x alone", "budget");
    auto row = [&](const char* name, const std::vector<double>& v, bool judged) {
        const double median = Percentile(v, 0.5), ratio = median / reference;
        std::printf("%-26s %10.1f %10.1f %10.1f %8.2f %s\n", name, median, Percentile(v, 0.99), Percentile(v, 1.0),
                    ratio, judged ? (ratio <= kPairBudget ? "MET (<= 1.2 x)" : "MISSED (> 1.2 x)") : "");
    };
    row("A alone", alone, false);
    row("A with B, own threads", pairA, true);
    row("B with A, own threads", pairB, true);
    return true;
}

bool Cycles(const Options& o, const Peer& line) {
    char reply[256];
    Usage early{};
    const int checkpoint = std::min(100, o.cycles);
    for (int i = 1; i <= o.cycles; ++i) {
        ZelController* c = OpenOn(line.SlavePath());
        if (!c || !Report("ExecuteCommandH", ExecuteCommandH(c, "st", 1, reply))) return false;
        if (!Report("ZelDestroyController", ZelDestroyController(c))) return false;
        if (i == checkpoint) early = TakeUsage();
    }
    const Usage last = TakeUsage();
    const bool met = last.fds <= early.fds && last.threads <= early.threads &&
                     last.rssKb - early.rssKb <= kGrowthBudgetKb;
    std::printf("\ncreate, open, command, destroy   fds threads rss-kb\n");
    std::printf("after %5d cycles              %5d %7d %6ld\n", checkpoint, early.fds, early.threads, early.rssKb);
    std::printf("after %5d cycles              %5d %7d %6ld   %s\n", o.cycles, last.fds, last.threads, last.rssKb,
                met ? "MET (no fd or thread more, <= 256 KB)" : "MISSED");
    return true;
}

// The library reads its settings when it loads: the process starts once
// more with its own ZELCOMM.INI (the line only opens, no connect dialogue).
void UseOwnSettings(char** argv) {
    if (std::getenv("ZELCOMM_INI")) return;
    char dir[] = "/tmp/bench_two_controllers.XXXXXX";
    if (!::mkdtemp(dir)) return;
    const std::string path = std::string(dir) + "/ZELCOMM.INI";
    std::ofstream(path) << "[Startup]\nUseDefaultConnectString=0\nConnectString=Skip\nTimeOut=3000\n";
    ::setenv("ZELCOMM_INI", path.c_str(), 1);
    ::execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_two_controllers [--commands N] [--block N] [--cycles N]\n");
        return 2;
    }
    UseOwnSettings(argv);
    Peer lineA, lineB;
    if (!lineA.Ok() || !lineB.Ok()) {
        std::fprintf(stderr, "bench_two_controllers: no pseudo-terminal\n");
        return 1;
    }
    std::printf("%u cores, load average %.2f, %d commands per controller and variant\n\n",
                std::thread::hardware_concurrency(), LoadAverage(), o.commands);
    if (!RoundTrips(o, lineA, lineB) || !Cycles(o, lineB)) return 1;
    std::printf("\nload average at the end %.2f\n", LoadAverage());
    return 0;
}

// The soak: several controllers, each behind its own zelsim that misbehaves
// on purpose (--faults), each driven by a process of its own (the library
// drives one controller per process) through a mix of raw commands and
// typed calls. Every call is checked:
//   - it ends within the time-out plus 50 ms (per command it sends), not
//     counting the time the machine did not run it: its thread's wait for a
//     processor, or a processor that woke nothing on time (a virtual
//     processor the host did not run, seen by a probe thread pinned to each
//     processor; the guest's own accounting does not show it), or its poll
//     on a terminal waiting for the kernel's tty buffer work;
//   - it returns the right reply or a failure code with a reason;
//   - a reply is never one meant for another command: the velocities and
//     positions are values the soak chose, so a crossed or stale reply shows;
//   - the line is usable again after a fault (AbortCommand after a time-out,
//     ResetComm after another failure, or a reopen after a lost line, as an
//     application recovers).
// Each process samples its descriptors, threads and resident memory every
// two seconds and fails on growth. The parent prints the summary and exits
// non-zero on any violation.
//
//   soak [--seconds N] [--controllers K] [--faults SPEC] [--seed N] --zelsim PATH
#include <zelcomm/zelcomm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kTimeoutMs = 300;     // the library's time-out (TimeOut=)
int gMarginMs = 50;                 // a call may end this late (SOAK_MARGIN_MS)
// zelsim's delay fault: far past the time-out, so the abort that follows the
// time-out (CTRL+C) always reaches zelsim during the pause and the late
// reply is never sent, whatever the load of the machine.
constexpr int kFaultDelayMs = 2000;
constexpr int kSampleEveryMs = 2000;
// How long a late call waits for the probes to report a stall that ended
// with it.
constexpr int kProbeCatchUpMs = 30;
const char* const kDefaultFaults =
    "drop=0.02,garble=0.02,split=0.03,delay=0.01,duplicate=0.02,noise=0.02,hangup=0.003";

struct Options {
    int seconds = 20;
    int controllers = 3;
    std::string faults = kDefaultFaults;
    unsigned seed = 1;
    std::string zelsim;
    // child
    int child = -1;
};

// The library's tick count (the protocol's tick prefix) at a time point.
unsigned TickOf(Clock::time_point t) {
    return static_cast<unsigned>(std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count());
}

long Now() {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// ---- One controller (child process) ----------------------------------------

// How long the calling thread has waited, runnable, for a processor (ns),
// and in onCpu how long it has run: the scheduler's share of a call's time,
// not the library's.
long long RunQueueWaitNs(long long* onCpu = nullptr) {
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    stat >> running >> waiting;
    if (onCpu) *onCpu = running;
    return waiting;
}

struct Sample {
    long fds = 0, threads = 0, rssKb = 0;
};

Sample TakeSample() {
    Sample s;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++s.fds;
        ::closedir(d);
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
    }
    return s;
}


// A thread that sleeps a few milliseconds at a time and keeps how late each
// sleep ended: the machine's wake-up latency at that moment. A late wake-up
// that no thread's run-queue wait shows (a virtual processor the host did
// not run) is seen here, not in /proc/thread-self/schedstat.
class WakeProbe {
public:
    // Pinned to one processor: a virtual processor the host stops while it
    // is idle delays the wake-ups of that processor's timers only.
    explicit WakeProbe(int cpu) : cpu_(cpu), thread_([this] { Run(); }) {}
    ~WakeProbe() {
        stop_ = true;
        thread_.join();
    }
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    // The longest late wake-up (ms) that its processor's run queue does not
    // explain, of the sleeps that overlapped [from, to] and have ended.
    long LongestStallMs(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard<std::mutex> lock(lock_);
        long longest = 0;
        for (const Sleep& s : sleeps_)
            if (s.woke >= from && s.asleep <= to) longest = std::max(longest, s.overMs);
        return longest;
    }

private:
    static constexpr int kSleepMs = 5;
    static constexpr size_t kKept = 2000;  // 10 s of sleeps: longer than any call

    struct Sleep {
        Clock::time_point asleep, woke;
        long overMs;
    };

    void Run() {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu_, &set);
        ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
        while (!stop_) {
            const Clock::time_point asleep = Clock::now();
            const long long waitedBefore = RunQueueWaitNs();
            std::this_thread::sleep_for(milliseconds(kSleepMs));
            const Clock::time_point woke = Clock::now();
            // Late by more than the probe's own wait for its processor: the
            // processor itself did not run (a wait the scheduler sees is
            // measured for the call's own thread already).
            const long waited = static_cast<long>((RunQueueWaitNs() - waitedBefore) / 1000000);
            const long over = static_cast<long>(std::chrono::duration_cast<milliseconds>(woke - asleep).count()) -
                              kSleepMs - waited;
            std::lock_guard<std::mutex> lock(lock_);
            sleeps_.push_back({asleep, woke, std::max(0L, over)});
            if (sleeps_.size() > kKept) sleeps_.pop_front();
        }
    }

    mutable std::mutex lock_;
    std::deque<Sleep> sleeps_;
    std::atomic<bool> stop_{false};
    const int cpu_;
    std::thread thread_;
};

// While a call runs past its time-out, samples its thread every millisecond
// for time blocked in the kernel's tty buffer work: poll on a terminal with
// no input waits, uninterruptibly, for the kernel worker that moves bytes
// already received into the line discipline ("__flush_work"). On a loaded
// machine that worker waits for a processor; no thread of this process
// shows that wait, and the library cannot shorten it.
class TtyWorkWatch {
public:
    TtyWorkWatch() : thread_([this] { Run(); }) {}
    ~TtyWorkWatch() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    TtyWorkWatch(const TtyWorkWatch&) = delete;
    TtyWorkWatch& operator=(const TtyWorkWatch&) = delete;

    void Begin(long limitMs) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            task_ = "/proc/self/task/" + std::to_string(::gettid());
            due_ = Clock::now() + milliseconds(limitMs);
            blocked_ = Clock::duration::zero();
            active_ = true;
        }
        wake_.notify_all();
    }

    // The time (ms) the call was seen blocked on the tty's work.
    long End() {
        std::lock_guard<std::mutex> lock(lock_);
        active_ = false;
        return static_cast<long>(std::chrono::duration_cast<milliseconds>(blocked_).count());
    }

private:
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    }

    bool BlockedOnTtyWork(const std::string& task) const {
        const std::string stat = Read(task + "/stat");
        const size_t name = stat.rfind(')');
        return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'D' &&
               Read(task + "/wchan") == "__flush_work";
    }

    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        while (!stop_) {
            if (!active_) {
                wake_.wait(lock);
                continue;
            }
            if (Clock::now() < due_) {
                wake_.wait_until(lock, due_);
                continue;
            }
            const std::string task = task_;
            lock.unlock();
            const Clock::time_point before = Clock::now();
            std::this_thread::sleep_for(milliseconds(1));
            const bool blocked = BlockedOnTtyWork(task);
            lock.lock();
            if (active_ && blocked) blocked_ += Clock::now() - before;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::string task_;
    Clock::time_point due_;
    Clock::duration blocked_{};
    bool active_ = false, stop_ = false;
    std::thread thread_;
};

class Driver {
public:
    Driver(int id, unsigned seed) : id_(id), random_(seed) {
        const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int cpu = 0; cpu < cpus; ++cpu) probes_.push_back(std::make_unique<WakeProbe>(cpu));
    }

    int Run(int seconds) {
        if (!Open()) {
            std::printf("violation=1 first-open-failed: %s\n", ZelLastErrorText());
            return 1;
        }
        const long end = Now() + seconds * 1000L;
        long nextSample = Now() + kSampleEveryMs;
        Sample base{};
        bool haveBase = false;
        while (Now() < end) {
            Step();
            if (Now() >= nextSample) {
                nextSample += kSampleEveryMs;
                const Sample s = TakeSample();
                if (!haveBase) {
                    base = s;  // after the first two seconds: every thread started
                    haveBase = true;
                }
                last_ = s;
            }
        }
        CloseController();
        if (haveBase) {
            if (last_.fds > base.fds + 2) Violation("descriptors grew from %ld to %ld", base.fds, last_.fds);
            if (last_.threads > base.threads + 2)
                Violation("threads grew from %ld to %ld", base.threads, last_.threads);
            if (last_.rssKb > base.rssKb + 16 * 1024)
                Violation("resident memory grew from %ld to %ld KiB", base.rssKb, last_.rssKb);
        }
        Print(base);
        return violations_ ? 1 : 0;
    }

private:
    bool Open() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0) == ZEL_OK && OpenController() == ZEL_OK) {
                known_ = false;
                return true;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        return false;
    }

    template <typename... Args>
    void Violation(const char* format, Args... args) {
        ++violations_;
        char text[400];
        std::snprintf(text, sizeof text, format, args...);
        std::fprintf(stderr, "soak[%d]: VIOLATION: %s\n", id_, text);
    }

    // The same for every thread of the process (the library's event thread
    // among them): shown with a late call, never subtracted.
    static long long ProcessRunQueueWaitNs() {
        long long total = 0;
        if (DIR* tasks = ::opendir("/proc/self/task")) {
            while (const dirent* e = ::readdir(tasks)) {
                if (e->d_name[0] == '.') continue;
                std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/schedstat");
                long long onCpu = 0, waiting = 0;
                if (stat >> onCpu >> waiting) total += waiting;
            }
            ::closedir(tasks);
        }
        return total;
    }

    // The longest late wake-up of a processor in [from, to]; each
    // processor's in `each` ("0/97").
    long LongestStallMs(Clock::time_point from, Clock::time_point to, std::string& each) const {
        long longest = 0;
        each.clear();
        for (const auto& probe : probes_) {
            const long one = probe->LongestStallMs(from, to);
            longest = std::max(longest, one);
            each += (each.empty() ? "" : "/") + std::to_string(one);
        }
        return longest;
    }

    // Runs one library call, timed; counts its outcome. The time the machine
    // did not run the thread (it waited for a processor, or a processor woke
    // nothing on time) is not held against the library: the limit applies
    // to the rest.
    template <typename Call>
    int Timed(const char* name, int commands, Call call) {
        long long cpuBefore = 0, cpuAfter = 0;
        const long long waitedBefore = RunQueueWaitNs(&cpuBefore);
        const long long allWaitedBefore = ProcessRunQueueWaitNs();
        const auto start = Clock::now();
        ttyWork_.Begin(commands * kTimeoutMs);
        const int code = call();
        const long ttyWork = ttyWork_.End();
        const auto end = Clock::now();
        const long total = std::chrono::duration_cast<milliseconds>(end - start).count();
        const long scheduled = static_cast<long>((RunQueueWaitNs(&cpuAfter) - waitedBefore) / 1000000);
        const long onCpu = static_cast<long>((cpuAfter - cpuBefore) / 1000000);
        std::string stalls;
        long stall = LongestStallMs(start, end, stalls);
        if (total - std::max({scheduled, stall, ttyWork}) > commands * (kTimeoutMs + gMarginMs)) {
            // A probe woken by the same stall may not have told it yet.
            std::this_thread::sleep_for(milliseconds(kProbeCatchUpMs));
            stall = LongestStallMs(start, end, stalls);
        }
        const long allScheduled = static_cast<long>((ProcessRunQueueWaitNs() - allWaitedBefore) / 1000000);
        // The machine's share: the thread's wait for a processor, a
        // processor that did not wake anything on time, or the tty's work
        // not yet run, whichever is longest (they may overlap: a stalled
        // processor delays the tty's worker too; so they are not added).
        const long machine = std::max({scheduled, stall, ttyWork});
        const long ms = total - machine;
        if (scheduled > slowestScheduling_) slowestScheduling_ = scheduled;
        if (stall > longestStall_) longestStall_ = stall;
        if (ttyWork > longestTtyWork_) longestTtyWork_ = ttyWork;
        ++calls_;
        ++outcomes_[code];
        if (ms > slowest_) {
            slowest_ = ms;
            slowestCall_ = name;
        }
        if (ms > commands * (kTimeoutMs + gMarginMs))
            Violation("%s at tick %u took %ld ms, code %d, %ld of them the machine's (waiting for a processor %ld, "
                      "all threads %ld; on a processor %ld; late wake-up per processor %s; tty work %ld)",
                      name, TickOf(start), total, code, machine, scheduled, allScheduled, onCpu, stalls.c_str(),
                      ttyWork);
        if (code != ZEL_OK && !*ZelLastErrorText()) Violation("%s failed with %d and no reason", name, code);
        if (code != ZEL_OK) Recover(code);
        return code;
    }

    void Recover(int code) {
        ++recoveries_;
        if (code == ZEL_ERR_NOT_CONNECTED || code == ZEL_ERR_WAIT_FAILED || code == ZEL_ERR_COMMAND_FAILED) {
            CloseController();
            if (!Open()) Violation("the line did not come back: %s", ZelLastErrorText());
            ++reopens_;
            return;
        }
        // After a time-out the command is aborted (CTRL+C, then the port
        // reset): a controller that answered later would be answering the
        // next command. Other failures (a garbled or extra reply) leave the
        // controller idle; a reset of the port drains what is left.
        if (code == ZEL_ERR_TIMEOUT) {
            if (AbortCommand() != ZEL_OK) Violation("the abort after a time-out failed: %s", ZelLastErrorText());
            ++aborts_;
        } else {
            ResetComm();
        }
        known_ = false;  // a command may have been cut: the set values are unknown again
    }

    std::string Number(double low, double high) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", std::uniform_real_distribution<double>(low, high)(random_));
        return text;
    }

    static bool IsNumber(const std::string& word, double& value) {
        char* end = nullptr;
        value = std::strtod(word.c_str(), &end);
        return !word.empty() && end && *end == '\0';
    }

    // A reply must be the value the soak set. A well-formed number that is
    // another value (a stale or crossed reply) is a violation; bytes the
    // line changed or added (garble, noise: the protocol has no checksum)
    // are counted as corrupted.
    void Check(const char* what, const std::string& got, const std::string& want) {
        std::istringstream words(got);
        std::string word;
        int count = 0;
        bool corrupted = false;
        while (words >> word) {
            ++count;
            double value = 0;
            if (!IsNumber(word, value)) {
                corrupted = true;
            } else if (std::fabs(value - std::atof(want.c_str())) >= 0.0005) {
                Violation("%s: got '%s', the soak set %s", what, got.c_str(), want.c_str());
                return;
            }
        }
        if (corrupted || count != 1) ++garbledSeen_;
    }

    void Step() {
        char reply[512] = "";
        switch (std::uniform_int_distribution<int>(0, 4)(random_)) {
        case 0: {  // typed: velocity set, then read back
            const std::string v = Number(1, 50);
            if (Timed("SetVelocity", 1, [&] { return SetVelocity(v.c_str()); }) != ZEL_OK) return;
            if (Timed("GetVelocity", 1, [&] { return GetVelocity(reply); }) == ZEL_OK) Check("GetVelocity", reply, v);
            break;
        }
        case 1: {  // typed: a move to chosen targets (instant: velocity 0 is not used, the clock is virtual)
            target_ = {Number(-100, 100), Number(-100, 100), Number(-100, 100)};
            if (Timed("MoveAbsolute", 1, [&] {
                    return MoveAbsolute(target_[0].c_str(), target_[1].c_str(), target_[2].c_str(), nullptr);
                }) == ZEL_OK)
                known_ = true;
            break;
        }
        case 2: {  // typed: status, and the positions once the stage stands
            int status = 0;
            if (Timed("GetStatus", 1, [&] { return GetStatus(&status); }) != ZEL_OK || (status & 1) || !known_)
                return;
            char p[3][64] = {};
            if (Timed("GetPos", 1, [&] { return GetPos(p[0], p[1], p[2], nullptr); }) == ZEL_OK)
                for (int k = 0; k < 3; ++k) Check("GetPos", p[k], target_[k]);
            break;
        }
        case 3: {  // raw: the velocity back through a command line
            const std::string v = Number(1, 50);
            if (Timed("ExecuteCommand setvel", 1, [&] {
                    return ExecuteCommand((v + " setvel").c_str(), 0, reply);
                }) != ZEL_OK)
                return;
            if (Timed("ExecuteCommand getvel", 1, [&] { return ExecuteCommand("getvel", 1, reply); }) == ZEL_OK)
                Check("getvel", reply, v);
            break;
        }
        default: {  // raw: the positions
            int status = 0;
            if (!known_ || Timed("GetStatus", 1, [&] { return GetStatus(&status); }) != ZEL_OK || (status & 1))
                return;
            if (Timed("ExecuteCommand p", 1, [&] { return ExecuteCommand("p", 1, reply); }) != ZEL_OK) return;
            std::istringstream words(reply);
            for (int k = 0; k < 3; ++k) {
                std::string word;
                words >> word;
                Check("p", word, target_[k]);
            }
            break;
        }
        }
    }

    void Print(const Sample& base) const {
        std::printf("calls=%ld violations=%d recoveries=%d aborts=%d reopens=%d corrupted=%d slowest=%ld:%s "
                    "processor-wait=%ld late-wake-up=%ld tty-work=%ld fds=%ld:%ld "
                    "threads=%ld:%ld rss=%ld:%ld",
                    calls_, violations_, recoveries_, aborts_, reopens_, garbledSeen_, slowest_, slowestCall_.c_str(),
                    slowestScheduling_, longestStall_, longestTtyWork_,
                    base.fds, last_.fds, base.threads, last_.threads, base.rssKb, last_.rssKb);
        for (const auto& [code, count] : outcomes_) std::printf(" code%d=%ld", code, count);
        std::printf("\n");
    }

    const int id_;
    std::vector<std::unique_ptr<WakeProbe>> probes_;
    TtyWorkWatch ttyWork_;
    std::mt19937 random_;
    std::vector<std::string> target_{"0", "0", "0"};
    bool known_ = false;
    long calls_ = 0, slowest_ = 0, slowestScheduling_ = 0, longestStall_ = 0, longestTtyWork_ = 0;
    std::string slowestCall_ = "-";
    int violations_ = 0, recoveries_ = 0, aborts_ = 0, reopens_ = 0, garbledSeen_ = 0;
    std::map<int, long> outcomes_;
    Sample last_{};
};

// ---- The parent ---------------------------------------------------------------

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return false;
        ++i;
        if (a == "--seconds") o.seconds = std::atoi(v);
        else if (a == "--controllers") o.controllers = std::atoi(v);
        else if (a == "--faults") o.faults = v;
        else if (a == "--seed") o.seed = static_cast<unsigned>(std::atol(v));
        else if (a == "--zelsim") o.zelsim = v;
        else if (a == "--child") o.child = std::atoi(v);
        else return false;
    }
    return o.seconds > 0 && o.controllers > 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
}

int RunParent(const Options& o, const char* self) {
    if (o.zelsim.empty() || ::access(o.zelsim.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "soak: name the zelsim program with --zelsim PATH\n");
        return 2;
    }
    char dirTemplate[] = "/tmp/zelcomm-soak-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    std::vector<pid_t> sims, drivers;
    for (int k = 0; k < o.controllers; ++k) {
        const std::string n = std::to_string(k);
        // Every second controller is on a device server's telnet port
        // (RFC 2217), the transport that carries a break.
        const bool telnet = k % 2 == 1;
        std::string line = dir + "/line" + n;
        const std::string simOut = dir + "/zelsim" + n + ".out";
        std::vector<std::string> args = {o.zelsim, "--fast", "--faults", o.faults + (telnet ? ",break=0.01" : ""),
                                         "--seed", std::to_string(o.seed + k), "--fault-delay",
                                         std::to_string(kFaultDelayMs)};
        if (telnet) args.insert(args.end(), {"--listen", "rfc2217:0"});
        else args.insert(args.end(), {"--link", line});
        sims.push_back(Spawn(args, simOut, dir + "/zelsim" + n + ".err"));
        for (int i = 0; i < 200; ++i) {
            const std::string printed = ReadAll(simOut);
            if (telnet && printed.find('\n') != std::string::npos) {
                line = printed.substr(0, printed.find('\n'));
                break;
            }
            if (!telnet && ::access(line.c_str(), F_OK) == 0) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
        // SOAK_PROTOCOL=N: each controller's protocol (Protocol=N) in the log directory.
        const char* protocol = std::getenv("SOAK_PROTOCOL");
        std::ofstream(dir + "/soak" + n + ".ini")
            << "[Startup]\nMode=COM\nTimeOut=" << kTimeoutMs << "\nProtocol=" << (protocol ? protocol : "0")
            << "\n[Ports]\nCOM1=" << line << "\n";
        const std::string protocolDir = dir + "/protocol" + n;
        ::mkdir(protocolDir.c_str(), 0700);
        ::setenv("ZELCOMM_PROTOCOL_DIR", protocolDir.c_str(), 1);
        ::setenv("ZELCOMM_INI", (dir + "/soak" + n + ".ini").c_str(), 1);
        drivers.push_back(Spawn({self, "--child", n, "--seconds", std::to_string(o.seconds), "--seed",
                                 std::to_string(o.seed + 1000 + k)},
                                dir + "/driver" + n + ".out", dir + "/driver" + n + ".err"));
    }
    int failed = 0;
    for (pid_t pid : drivers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    for (pid_t pid : sims) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::printf("soak: %d controllers, %d s, faults %s\n", o.controllers, o.seconds, o.faults.c_str());
    for (int k = 0; k < o.controllers; ++k) {
        const std::string n = std::to_string(k);
        std::string injected = ReadAll(dir + "/zelsim" + n + ".err");
        const size_t at = injected.find("faults injected:");
        injected = at == std::string::npos ? "(no count)\n" : injected.substr(at + 17);
        std::printf("controller %d: %s", k, ReadAll(dir + "/driver" + n + ".out").c_str());
        std::printf("  injected: %s", injected.c_str());
        const std::string problems = ReadAll(dir + "/driver" + n + ".err");
        if (!problems.empty()) std::printf("%s", problems.c_str());
    }
    std::printf("soak: %s (logs in %s)\n", failed ? "FAILED" : "passed", dir.c_str());
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const char* margin = std::getenv("SOAK_MARGIN_MS")) gMarginMs = std::atoi(margin);
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: soak [--seconds N] [--controllers K] [--faults SPEC] [--seed N] --zelsim PATH\n");
        return 2;
    }
    if (o.child >= 0) return Driver(o.child, o.seed).Run(o.seconds);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = '\0';
    return RunParent(o, self);
}

// The library alone on a line, the reference of bench/python_roundtrip.py.
// For every number N read from standard input it opens the controller named
// by ZELCOMM.INI (COM1 by default), times ExecuteCommand(command, 1) N times,
// closes the controller again and prints the N round trips in microseconds,
// one per line, followed by "end". It stays running between blocks, as the
// Python process it is compared with does.
//
//   bench_zelsim_client [--port P] [--command TEXT]
#include <zelcomm/zelcomm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool RunBlock(int port, const std::string& command, int commands) {
    int code = InitController(ZEL_TYPE_DEFAULT, 0, port, 0, 0, 0, ZEL_WAIT_FROM_CONFIG);
    if (code == 0) code = OpenController();
    if (code != 0) {
        std::fprintf(stderr, "bench_zelsim_client: cannot open the controller: %d: %s\n", code, ZelLastErrorText());
        return false;
    }
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(commands));
    char reply[256];
    for (int i = 0; i < commands; ++i) {
        const auto start = std::chrono::steady_clock::now();
        code = ExecuteCommand(command.c_str(), 1, reply);
        const auto end = std::chrono::steady_clock::now();
        if (code != 0) {
            std::fprintf(stderr, "bench_zelsim_client: ExecuteCommand failed: %d: %s\n", code, ZelLastErrorText());
            CloseController();
            return false;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    CloseController();
    for (double us : micros) std::printf("%.3f\n", us);
    std::printf("end\n");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 1;
    std::string command = "st";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--command") == 0) command = argv[i + 1];
    }
    int commands = 0;
    while (std::scanf("%d", &commands) == 1)
        if (commands <= 0 || !RunBlock(port, command, commands)) return 1;
    return 0;
}

// The library alone on a line: opens the controller named by ZELCOMM.INI
// (COM1 by default), times ExecuteCommand(command, 1) again and again and
// prints every round trip in microseconds, one per line. The reference of
// bench/python_roundtrip.py, which runs it on the same zelsim line.
//
//   bench_zelsim_client [--commands N] [--port P] [--command TEXT]
#include <zelcomm/zelcomm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int commands = 500;
    int port = 1;
    std::string command = "st";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--commands") == 0) commands = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--command") == 0) command = argv[i + 1];
    }
    int code = InitController(ZEL_TYPE_DEFAULT, 0, port, 0, 0, 0, ZEL_WAIT_FROM_CONFIG);
    if (code == 0) code = OpenController();
    if (code != 0) {
        std::fprintf(stderr, "bench_zelsim_client: cannot open the controller: %d: %s\n", code, ZelLastErrorText());
        return 1;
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
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    CloseController();
    for (double us : micros) std::printf("%.3f\n", us);
    return 0;
}

/*
 * Answers -h, --help and --version before anything else runs. Arguments are scanned in order; the
 * first matching option prints to stdout and gives 0, and -1 means none was given.
 */
#include "zel_program_options.h"

#include <zelcomm_common/zelcomm_version.h>

#include <cstdio>
#include <cstring>

namespace zelqt {

int answerInfoOptions(int argc, char** argv, const char* program, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program, ZELCOMM_VERSION_STRING);
            return 0;
        }
    }
    return -1;
}

}  // namespace zelqt

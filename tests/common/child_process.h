// Runs a program as a separate process with a prepared environment and
// collects how it ended: exit status, standard output and error, and the
// protocol it wrote.
#pragma once

#include "common/test_util.h"

#include <string>
#include <vector>

namespace zeltest {

struct ChildResult {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // exit status, or the signal number
    std::string out, err;
    long long endMs = 0;  // CLOCK_MONOTONIC when the process had ended
};

// Runs argv[0] with the environment of this process and `env` ("NAME=value",
// replacing inherited variables of the same name),
// standard output and error going to files in `dir`. Kills it after
// timeoutMs.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const TempDir& dir, int timeoutMs = 60000);

long long MonotonicMs();

// The lines of a text (CR LF or LF ended), without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace zeltest

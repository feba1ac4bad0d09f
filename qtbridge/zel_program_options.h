// --help and --version of the Qt programs, answered before the application
// (and its connection to a display) is made: they work without a display.
#pragma once

namespace zelqt {

// Prints `usage` for -h or --help, "<program> <version>" for --version, on
// standard output. Returns the exit status (0) when it printed, -1 when
// the program goes on.
int answerInfoOptions(int argc, char** argv, const char* program, const char* usage);

}  // namespace zelqt

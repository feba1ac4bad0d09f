// The program's own reading of the library's settings file.
#pragma once

#include <QString>

// Key "CMode" of section [Startup] of the settings file at `path`, read
// with the rules the library uses for the same file: section and key names
// without regard to letter case, the first section of a name counts, blanks
// around the value and one pair of surrounding quotes removed, lines
// starting with ';' ignored. "Default" when the file, the section or the
// key is missing.
QString ReadStartupMode(const QString& path);

// Reading one key of a Windows-style profile file (an INI file): the rules
// the controller library follows for its own configuration file.
#pragma once

#include <QString>

namespace zelcommx {

// The value of `key` in `section` of the file at `path`, or `fallback` when
// the file, the section or the key is missing or the value is empty.
// Section and key names are matched without regard to case, blanks around
// the value are dropped, lines starting with ';' are comments. At most
// `maxLength` characters of the value are kept (a profile read into a
// buffer of maxLength + 1 characters).
QString readProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& fallback, int maxLength);

}  // namespace zelcommx

// Reading one key of the library's settings file (ZelConfigPath()) the way
// the library reads it, for the programs that take their own settings
// from the same file.
#pragma once

#include <QString>

namespace zelqt {

// The value of `key` in `section` of the file at `path`: section and key
// names without regard to letter case, only the first section of a name
// counts, blanks around the value and one pair of surrounding quotes
// removed, lines starting with ';' ignored. `fallback` when the file, the
// section or the key is missing; a key without a value gives an empty
// text. At most `maxLength` characters are kept (all when negative).
QString readProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& fallback, int maxLength = -1);

}  // namespace zelqt

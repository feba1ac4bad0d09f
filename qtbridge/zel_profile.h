// Reading one key of the library's settings file (ZelConfigPath()) the way
// the library reads it, for the programs that take their own settings
// from the same file.
#pragma once

#include <QString>

namespace zelqt {

// The value of `key` in `section` of the file at `path`, read with the
// library's settings rules (zelcomm_common/settings_text.h). `fallback` when
// the file, the section or the key is missing; a key without a value gives
// an empty text. At most `maxLength` characters are kept (all when
// negative).
QString readProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& fallback, int maxLength = -1);

}  // namespace zelqt

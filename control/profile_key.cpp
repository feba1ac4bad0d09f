/*
 * Scans a profile file for one key. Each line is trimmed, blank and ';' lines are skipped, every
 * section header decides whether the keys after it count, and the first matching key returns at
 * once. A later header with the same section name turns matching back on.
 */
#include "profile_key.h"

#include <QFile>

namespace zelcommx {

namespace {

// A value in matching double or single quotes loses them, as a profile
// read does.
QString unquoted(const QString& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

}  // namespace

QString readProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& fallback, int maxLength) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return fallback;
    bool inSection = false;
    while (!file.atEnd()) {
        const QString line = QString::fromLocal8Bit(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(';')) continue;
        if (line.startsWith('[')) {
            const int end = line.indexOf(']');
            // A header without ']' switches matching off; "[ Ports ]" matches the section "ports".
            inSection = end > 0 && line.mid(1, end - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const int equals = line.indexOf('=');
        if (!inSection || equals < 0) continue;
        if (line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
        // Quotes go after trimming, then the value is cut to maxLength: "COM12" with maxLength 3
        // gives COM, and an empty value, as in "Port=", yields the fallback.
        const QString value = unquoted(line.mid(equals + 1).trimmed()).left(maxLength);
        return value.isEmpty() ? fallback : value;
    }
    return fallback;
}

}  // namespace zelcommx

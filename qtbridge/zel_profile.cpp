#include "zel_profile.h"

#include <QFile>

namespace zelqt {

namespace {

// A settings file is small; anything beyond this is not one.
constexpr qint64 kMaxSettingsBytes = 1 << 20;

QByteArray unquoted(const QByteArray& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

}  // namespace

QString readProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& fallback, int maxLength) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray content = file.read(kMaxSettingsBytes);
    const QByteArray wantedSection = section.toLocal8Bit().toLower();
    const QByteArray wantedKey = key.toLocal8Bit().toLower();
    bool inSection = false;
    bool sectionSeen = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';')) continue;
        if (line.startsWith('[')) {
            if (inSection) return fallback;  // only the first section of the name counts
            int close = line.indexOf(']');
            if (close < 0) close = line.size();
            inSection = !sectionSeen && line.mid(1, close - 1).trimmed().toLower() == wantedSection;
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        const int equals = line.indexOf('=');
        if (!inSection || equals <= 0 || line.left(equals).trimmed().toLower() != wantedKey) continue;
        const QString value = QString::fromLocal8Bit(unquoted(line.mid(equals + 1).trimmed()));
        return maxLength < 0 ? value : value.left(maxLength);
    }
    return fallback;
}

}  // namespace zelqt

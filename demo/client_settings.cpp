/*
 * Reads at most the first 1 MiB of the file and walks it line by line, tracking whether the
 * current section is the first [Startup]. Returns that section's CMode value with its quotes
 * removed. If the file will not open, or a later section or the end comes before the key, the
 * result is "Default".
 */
#include "client_settings.h"

#include <QFile>

namespace {

// The settings file is small; anything beyond this is not a settings file.
constexpr qint64 kMaxSettingsBytes = 1 << 20;

QByteArray Unquoted(QByteArray value) {
    // Strips one matching pair only: 'abc' gives abc, while "abc' and a lone quote stay as they
    // are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

}  // namespace

QString ReadStartupMode(const QString& path) {
    const QString fallback = "Default";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray content = file.read(kMaxSettingsBytes);
    file.close();

    bool inStartup = false;
    bool startupSeen = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';')) continue;
        if (line.startsWith('[')) {
            if (inStartup) return fallback;  // only the first [Startup] counts
            int close = line.indexOf(']');
            // A header without ']' takes the rest of the line as its name, so "[Startup" still
            // counts.
            if (close < 0) close = line.size();
            inStartup = !startupSeen && line.mid(1, close - 1).trimmed().toLower() == "startup";
            startupSeen = startupSeen || inStartup;
            continue;
        }
        const int equals = line.indexOf('=');
        if (!inStartup || equals <= 0) continue;
        if (line.left(equals).trimmed().toLower() == "cmode")
            return QString::fromLocal8Bit(Unquoted(line.mid(equals + 1).trimmed()));
    }
    return fallback;
}

/*
 * Reads one key of a settings file. It opens the file, reads at most kMaxSettingsBytes, parses
 * them with the library's SettingsText rules and looks up section and key, passing names and value
 * through the local 8-bit encoding. An empty path, a file that will not open or a missing key
 * gives fallback.
 */
#include "zel_profile.h"

#include <zelcomm_common/settings_text.h>

#include <QFile>

namespace zelqt {

namespace {

// A settings file is small; anything beyond this is not one.
constexpr qint64 kMaxSettingsBytes = 1 << 20;

}  // namespace

QString readProfileString(const QString& path, const QString& section, const QString& key,
                          const QString& fallback, int maxLength) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray content = file.read(kMaxSettingsBytes);
    const zelcommon::SettingsText settings = zelcommon::SettingsText::Parse(content.toStdString());
    const std::string* value = settings.Find(section.toLocal8Bit().toStdString(), key.toLocal8Bit().toStdString());
    if (!value) return fallback;
    const QString text = QString::fromLocal8Bit(value->data(), qsizetype(value->size()));
    // For example, the value "abcdef" with maxLength 3 gives "abc".
    return maxLength < 0 ? text : text.left(maxLength);
}

}  // namespace zelqt

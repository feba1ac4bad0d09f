// Reading the library's configuration file: the file is loaded here, its
// text is read with the settings rules of zelcomm_common/settings_text.h.
#pragma once

#include <zelcomm_common/settings_text.h>

#include <cstddef>
#include <string>

namespace zel {

using zelcommon::ProfileInteger;

class Profile : public zelcommon::SettingsText {
public:
    // Only the first kMaxFileSize bytes of a larger file are read.
    static constexpr size_t kMaxFileSize = 16u * 1024u * 1024u;

    Profile() = default;

    // Reads the whole file; a missing or unreadable file is an empty profile.
    static Profile Load(const std::string& path);
    static Profile FromText(const std::string& text) { return Profile(Parse(text)); }

private:
    explicit Profile(zelcommon::SettingsText&& text) : zelcommon::SettingsText(std::move(text)) {}
};

}  // namespace zel

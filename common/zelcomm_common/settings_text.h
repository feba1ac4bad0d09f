// The rules of the settings file (ZELCOMM.INI), as Windows reads profile
// files: section and key names without regard to case, blanks around names
// and values trimmed, ';' comment lines, an integer is its leading decimal
// digits with an optional sign (anything else gives 0), a missing section
// or key gives the default. Lines of any length and binary bytes never
// fault.
//
// Details: lines end with LF or CR LF; one pair of matching double or single
// quotes around a value is removed; a line without '=' inside a section and
// lines before the first section are ignored. The first section of a name
// is the one read (keys under a repeated section header are not seen) and
// within it the first line of a key wins.
//
// Only text is handled here: reading the file is the caller's business.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zelcommon {

// Blanks and tabs, and the other white space a Windows-edited file may carry
// (a stray CR of a broken line end, form feeds).
constexpr bool IsSettingsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// [begin, end) of text without surrounding blanks.
inline std::string TrimmedPart(const std::string& text, size_t begin, size_t end) {
    while (begin < end && IsSettingsBlank(text[begin])) ++begin;
    while (end > begin && IsSettingsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// What one line of a settings file is.
struct SettingsLine {
    enum Kind { Ignored, Section, Key } kind = Ignored;
    std::string name;   // the section name, or the key
    std::string value;  // the key's value
};

// The line text[begin, end) (without its line end).
inline SettingsLine ParseSettingsLine(const std::string& text, size_t begin, size_t end) {
    SettingsLine line;
    while (begin < end && IsSettingsBlank(text[begin])) ++begin;
    if (begin == end || text[begin] == ';') return line;
    if (text[begin] == '[') {
        size_t close = text.find(']', begin + 1);
        if (close == std::string::npos || close > end) close = end;
        line.kind = SettingsLine::Section;
        line.name = TrimmedPart(text, begin + 1, close);
        return line;
    }
    const size_t equals = text.find('=', begin);
    if (equals == std::string::npos || equals >= end) return line;
    line.name = TrimmedPart(text, begin, equals);
    if (line.name.empty()) return line;
    line.kind = SettingsLine::Key;
    line.value = TrimmedPart(text, equals + 1, end);
    const std::string& v = line.value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        line.value = v.substr(1, v.size() - 2);
    return line;
}

// Calls visit(line, lineBegin, lineEnd) for every line of text; lineEnd
// excludes the LF or CR LF.
template <typename Visit>
void ForEachSettingsLine(const std::string& text, Visit&& visit) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t lineEnd = end;
        if (lineEnd > pos && text[lineEnd - 1] == '\r') --lineEnd;
        visit(ParseSettingsLine(text, pos, lineEnd), pos, lineEnd);
        pos = end + 1;
    }
}

// GetPrivateProfileInt's conversion: leading blanks skipped, optional sign,
// decimal digits up to the first other character; "abc" and "0x10" give 0;
// overflow saturates at INT_MAX / INT_MIN.
inline int ProfileInteger(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && IsSettingsBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so INT_MIN is reachable.
    long long result = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        result = result * 10 - (value[i] - '0');
        if (result < static_cast<long long>(INT_MIN)) return negative ? INT_MIN : INT_MAX;
    }
    if (negative) return static_cast<int>(result);
    return result < -static_cast<long long>(INT_MAX) ? INT_MAX : static_cast<int>(-result);
}

// A settings text, parsed.
class SettingsText {
public:
    SettingsText() = default;

    static SettingsText Parse(const std::string& text) {
        SettingsText settings;
        settings.loaded_ = true;
        Section* current = nullptr;
        ForEachSettingsLine(text, [&](SettingsLine&& line, size_t, size_t) {
            if (line.kind == SettingsLine::Section) {
                settings.sections_.push_back(Section{std::move(line.name), {}});
                current = &settings.sections_.back();
            } else if (line.kind == SettingsLine::Key && current) {
                current->keys.emplace_back(std::move(line.name), std::move(line.value));
            }
        });
        return settings;
    }

    // False for a settings text that was never parsed (a file that could
    // not be read).
    bool Loaded() const { return loaded_; }

    // The value of key in the first section of that name, or nullptr.
    const std::string* Find(const std::string& section, const std::string& key) const {
        for (const Section& s : sections_) {
            if (!EqualNoCase(s.name, section)) continue;
            for (const auto& entry : s.keys)
                if (EqualNoCase(entry.first, key)) return &entry.second;
            return nullptr;
        }
        return nullptr;
    }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const {
        const std::string* value = Find(section, key);
        return value ? *value : defaultValue;
    }

    // ProfileInteger of the value; the default when the key is missing or
    // its value is empty (as GetPrivateProfileInt).
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
        const std::string* value = Find(section, key);
        if (!value || value->empty()) return defaultValue;
        return ProfileInteger(*value);
    }

    bool HasKey(const std::string& section, const std::string& key) const { return Find(section, key) != nullptr; }

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;  // key, value
    };
    std::vector<Section> sections_;
    bool loaded_ = false;
};

}  // namespace zelcommon

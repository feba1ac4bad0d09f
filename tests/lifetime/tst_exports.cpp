// What the shared library shows other programs: exactly the calls declared
// in zelcomm.h, no unique symbols (they keep a library loaded after
// dlclose), and no exit handlers (they run before the unload hook in hosts
// that load the library with dlopen, and after dlclose in none at all).
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// The names of `nm -D` lines of the given kinds ("T", "U", ...).
std::set<std::string> DynamicSymbols(const std::string& options) {
    std::set<std::string> names;
    std::istringstream lines(Output("nm -D " + options + " '" ZELCOMM_SHARED_LIBRARY_PATH "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string a, b, c;
        words >> a >> b;
        std::string name = (words >> c) ? c : b;  // undefined symbols have no address
        name = name.substr(0, name.find('@'));
        names.insert(name);
    }
    return names;
}

// "ZELCOMM_API <type> Name(" at the start of a line: the name is the word
// before the parenthesis (the macro's own definition does not start a line).
std::set<std::string> DeclaredCalls() {
    const std::string header = zeltest::ReadWholeFile(ZELCOMM_PUBLIC_HEADER);
    std::set<std::string> names;
    for (size_t at = header.find("\nZELCOMM_API "); at != std::string::npos;
         at = header.find("\nZELCOMM_API ", at + 1)) {
        const size_t open = header.find('(', at);
        if (open == std::string::npos) break;
        size_t begin = open;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(header[begin - 1])) || header[begin - 1] == '_'))
            --begin;
        names.insert(header.substr(begin, open - begin));
    }
    return names;
}

TEST(Exports, AreExactlyTheCallsDeclaredInTheHeader) {
    const std::set<std::string> declared = DeclaredCalls();
    ASSERT_GT(declared.size(), 50u) << "the header was not read";
    std::set<std::string> exported = DynamicSymbols("--defined-only");
    exported.erase("ZELCOMM_1.0");  // the version node itself
    ASSERT_FALSE(exported.empty()) << "nm gave nothing";
    for (const std::string& name : declared) EXPECT_EQ(exported.count(name), 1u) << "declared, not exported: " << name;
    for (const std::string& name : exported) EXPECT_EQ(declared.count(name), 1u) << "exported, not declared: " << name;
}

TEST(Exports, NoUniqueSymbolsAndNoExitHandlers) {
    const std::string table = Output("readelf --dyn-syms -W '" ZELCOMM_SHARED_LIBRARY_PATH "'");
    ASSERT_NE(table.find("Symbol table"), std::string::npos) << "readelf gave nothing";
    EXPECT_EQ(table.find(" UNIQUE "), std::string::npos) << table;
    const std::set<std::string> imported = DynamicSymbols("--undefined-only");
    ASSERT_FALSE(imported.empty());
    EXPECT_EQ(imported.count("__cxa_atexit"), 0u) << "a static object with a destructor";
    EXPECT_EQ(imported.count("atexit"), 0u);
}

}  // namespace

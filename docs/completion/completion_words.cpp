// Writes a bash completion script from its template, with the words that
// come from the model catalogue filled in, so the completion never keeps a
// copy of the model names or line rates of its own.
//
//   completion_words TEMPLATE OUTPUT
//
// Placeholders: @TYPE_NAMES@ (zelcmd --type: names and aliases in lower
// case, as zelcmd takes them in any case), @MODEL_NAMES@ (zelsim --model:
// the exact names and aliases), @BAUD_RATES@ (the line rates the library
// drives).
#include <zelcomm_common/models.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ModelWords(bool lowerCase) {
    std::string words;
    for (const zelcommon::Model& model : zelcommon::kModels) {
        for (const char* name : {model.name, model.alias}) {
            if (!name) continue;
            if (!words.empty()) words += ' ';
            words += lowerCase ? Lower(name) : std::string(name);
        }
    }
    return words;
}

std::string BaudWords() {
    std::string words;
    for (int rate : zelcommon::kLineBaudRates) words += (words.empty() ? "" : " ") + std::to_string(rate);
    return words;
}

void ReplaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: completion_words TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "completion_words: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    ReplaceAll(text, "@TYPE_NAMES@", ModelWords(true));
    ReplaceAll(text, "@MODEL_NAMES@", ModelWords(false));
    ReplaceAll(text, "@BAUD_RATES@", BaudWords());
    std::ofstream out(argv[2]);
    out << text;
    if (!out.flush()) {
        std::cerr << "completion_words: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}

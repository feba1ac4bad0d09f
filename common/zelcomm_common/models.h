// The controller models: one row per model with what the library, the
// programs and the tools know of it.
#pragma once

#include <zelcomm/zelcomm.h>

#include <string_view>

namespace zelcommon {

enum class CommandSet { Multi, Single };

// The baud rates a program's list offers, and the one preselected.
struct BaudOffer {
    int rates[7];
    int count;
    int preselected;  // index into rates
};

constexpr BaudOffer kStandardBauds = {{19200, 9600, 4800, 2400, 1200}, 5, 1};
constexpr BaudOffer kFastBauds = {{115200, 57600, 19200, 9600, 4800, 2400, 1200}, 7, 0};

// The line rates the library drives, by their baud code.
constexpr int kLineBaudRates[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 600, 300};
constexpr int kLineBaudRateCount = int(sizeof kLineBaudRates / sizeof kLineBaudRates[0]);

// The baud-rate setting a controller reports in its identify line (the low
// three bits of switch word 2): setting k runs at kSwitchBaudRates[k];
// setting 7 is none of them.
constexpr int kSwitchBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
constexpr int kSwitchBaudRateCount = int(sizeof kSwitchBaudRates / sizeof kSwitchBaudRates[0]);

// The one rate of a model with a fixed baud rate.
constexpr int kFixedBaudRate = 9600;

struct Model {
    int id;                   // the library's model id
    int type;                 // InitController's type: 1 << id
    const char* name;         // "CMode" value and the library's model name
    const char* alias;        // a second "CMode" name, or nullptr
    const char* listLabel;    // the entry of the Qt programs' model list
    CommandSet commandSet;
    int decimals;             // digits after the point of positions and limits
    int validationMask;       // the model's bit in the command table
    const char* selectTag;    // the library's protocol line on selecting it
    int defaultAxes;          // the axes count the programs and zelcmd start with
    int demoMaxAxes;          // the largest count zeldemo's axes field takes
    int controlMaxAxes;       // the largest count ZelCommX's axes list offers
    bool fixedBaudRate;       // runs at kFixedBaudRate only: the programs lock the rate
    const BaudOffer* bauds;   // the rates the programs offer
    const char* identifyCommand;  // the command the programs put in their command field
};

// Ordered by model id.
constexpr Model kModels[] = {
    {0, ZEL_TYPE_DEFAULT, "Default", nullptr, "RKV, RK7300", CommandSet::Multi, 5, 1,
     "srdIdDefault|Ulmeta", 3, 3, 3, false, &kStandardBauds, "version"},
    {1, ZEL_TYPE_VARNE_PC, "Varne-PC", "Varne", "Varne-PC", CommandSet::Multi, 5, 8, "srdIdVarne", 4, 4, 4, true,
     &kStandardBauds, "version"},
    {2, ZEL_TYPE_PRUSK, "Prusk", nullptr, "Prusk", CommandSet::Single, 6, 2, "srdIdPrusk|Fistra|Wendalo|Jovek", 4,
     100, 16, false, &kStandardBauds, "1 nversion"},
    {3, ZEL_TYPE_FISTRA, "Fistra", nullptr, "Fistra", CommandSet::Single, 6, 2, "srdIdPrusk|Fistra|Wendalo|Jovek",
     1, 1, 1, false, &kStandardBauds, "1 nversion"},
    {4, ZEL_TYPE_WENDALO, "Wendalo", nullptr, "Wendalo", CommandSet::Single, 6, 2,
     "srdIdPrusk|Fistra|Wendalo|Jovek", 4, 100, 16, false, &kStandardBauds, "1 nversion"},
    {5, ZEL_TYPE_JOVEK, "Jovek", nullptr, "Jovek", CommandSet::Single, 6, 2, "srdIdPrusk|Fistra|Wendalo|Jovek", 4,
     100, 16, false, &kStandardBauds, "1 nversion"},
    {6, ZEL_TYPE_ULMETA, "Ulmeta", nullptr, "Ulmeta", CommandSet::Multi, 5, 32, "srdIdUlmeta", 3, 3, 3, false,
     &kFastBauds, "version"},
};
constexpr int kModelCount = int(sizeof kModels / sizeof kModels[0]);

constexpr bool RowsFollowIds() {
    for (int i = 0; i < kModelCount; ++i)
        if (kModels[i].id != i || kModels[i].type != 1 << i) return false;
    return true;
}
static_assert(RowsFollowIds(), "row k is model id k, of type 1 << k");

// The row of a model id; the default model's row for any other id.
constexpr const Model& ModelOfId(int id) { return kModels[(id >= 0 && id < kModelCount) ? id : 0]; }

// The row of an InitController type, or nullptr.
constexpr const Model* ModelOfType(int type) {
    for (const Model& model : kModels)
        if (model.type == type) return &model;
    return nullptr;
}

// The row of an InitController type; the default model's row for any other
// number.
constexpr const Model& ModelOfAnyType(int type) {
    const Model* model = ModelOfType(type);
    return model ? *model : kModels[0];
}

// The row named exactly (letter case counts) by its name or its alias, or
// nullptr.
constexpr const Model* ModelNamed(std::string_view name) {
    for (const Model& model : kModels)
        if (name == model.name || (model.alias && name == model.alias)) return &model;
    return nullptr;
}

// The model a "CMode" value selects: exact names only, the default model for
// anything else.
constexpr const Model& ModelOfCMode(std::string_view value) {
    const Model* model = ModelNamed(value);
    return model ? *model : kModels[0];
}

// A word of an identify line that holds the name (or alias) of a model
// other than the default one.
constexpr bool MentionsAModel(std::string_view word) {
    for (const Model& model : kModels) {
        if (model.id == 0) continue;
        if (word.find(model.name) != std::string_view::npos) return true;
        if (model.alias && word.find(model.alias) != std::string_view::npos) return true;
    }
    return false;
}

// Exactly the name of a model other than the default one.
constexpr bool IsOtherModelName(std::string_view word) {
    for (const Model& model : kModels)
        if (model.id != 0 && word == model.name) return true;
    return false;
}

constexpr bool IsSingleAxis(const Model& model) { return model.commandSet == CommandSet::Single; }

// The first model other than the default one, of the given command set,
// whose name or alias a text (an identify line) holds, or nullptr.
constexpr const Model* ModelMentionedIn(std::string_view text, CommandSet set) {
    for (const Model& model : kModels) {
        if (model.id == 0 || model.commandSet != set) continue;
        if (text.find(model.name) != std::string_view::npos) return &model;
        if (model.alias && text.find(model.alias) != std::string_view::npos) return &model;
    }
    return nullptr;
}

// A model with exactly one axis: the programs lock their axes field.
constexpr bool HasOneAxis(const Model& model) { return model.demoMaxAxes == 1; }

// The largest value of a field over all models (the room a list needs).
constexpr int Largest(int Model::*field) {
    int largest = 0;
    for (const Model& model : kModels)
        if (model.*field > largest) largest = model.*field;
    return largest;
}

}  // namespace zelcommon

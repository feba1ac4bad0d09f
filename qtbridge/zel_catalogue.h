// The model catalogue as the Qt programs show it.
#pragma once

#include <zelcomm_common/models.h>

#include <QString>
#include <QStringList>

namespace zelqt {

// The entries of a model list, in the order of the model ids.
inline QStringList modelListLabels() {
    QStringList labels;
    for (const zelcommon::Model& model : zelcommon::kModels) labels << QString::fromLatin1(model.listLabel);
    return labels;
}

// The commands a command field may be given: every model's identify
// command, each once.
inline QStringList identifyCommands() {
    QStringList commands;
    for (const zelcommon::Model& model : zelcommon::kModels)
        if (!commands.contains(QLatin1String(model.identifyCommand)))
            commands << QString::fromLatin1(model.identifyCommand);
    return commands;
}

// The entries of a baud-rate list.
inline QStringList baudrateTexts(const zelcommon::BaudOffer& offer) {
    QStringList texts;
    for (int i = 0; i < offer.count; ++i) texts << QString::number(offer.rates[i]);
    return texts;
}

}  // namespace zelqt

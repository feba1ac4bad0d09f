// Choosing the controller model: command set, default decimals, the model
// mask of the command table and the default connect texts.
#include "engine/controller.h"
#include "support/protocol_log.h"
#include "validation/kv_val.h"

#include <zelcomm_common/models.h>

namespace zel {

namespace {

const char* const kSingleAxisConnect = "0 %d nmode\r\n%d nclear\r\n-1 %d snv %d gne %d gne %d gne\r\n";
const char* const kVarneConnect = "0 mode\r\nclear\r\nm ge ge ge\r\n";
const char* const kDefaultConnect = "0 mode\r\nclear\r\n0 setioport\r\nm ge ge ge\r\n";
const char* const kDefaultConnectReply = "0\r\n0\r\n";

}  // namespace

bool ModelSpeaksSingleAxis(int modelId) { return zelcommon::IsSingleAxis(zelcommon::ModelOfId(modelId)); }

std::string DefaultConnectString(bool singleAxis, int modelId) {
    if (singleAxis) return kSingleAxisConnect;
    return modelId == kModelVarne ? kVarneConnect : kDefaultConnect;
}

std::string DefaultConnectReply() { return kDefaultConnectReply; }

void TController::KvCSetControllerType(int modelId) {
    KvGProtLog("[TController%d::KvCSetControllerType(), tId=%d]\r\n", nCNumber, modelId, kLogTrace);
    ucCType = static_cast<uint8_t>(modelId);
    // The validator exists once a command table has been seen.
    if (!pCValidator && KvVal::TableFileExists()) pCValidator = std::make_unique<KvVal>();
    // Ids outside the table take the settings of model 0.
    const zelcommon::Model& model = zelcommon::ModelOfId(modelId);
    const uint8_t cmdSet = zelcommon::IsSingleAxis(model) ? kCmdSetSingle : kCmdSetMulti;
    ucCCmdSet = static_cast<uint8_t>((ucCCmdSet & ~(kCmdSetMulti | kCmdSetSingle)) | cmdSet);
    nCDecimals = model.decimals;
    nCModelMask = model.validationMask;
    if (pCValidator) pCValidator->SetModelMask(nCModelMask);
    KvGProtLog("[TController::KvCSetControllerType(), tId==%s]\r\n", model.selectTag, kLogTrace);
    nCPosDecimals = nCDecimals;
    nCLimitDecimals = nCDecimals;
    // The table holds the selected model's commands only: read it again. A
    // table that cannot be opened now leaves the one read before.
    if (pCValidator) {
        if (pCValidator->Load()) bCTableLoaded = true;
        KvGProtLog("[TController::KvCSetControllerType(), using QUBRACOM.DAT]\r\n", kLogTrace);
    }
    KvCBuildGetStatusString();
    KvGProtLog("[TController%d::KvCSetControllerType() done]\r\n", nCNumber, kLogTrace);
}

void TController::KvCSelectModelByName(const std::string& name) {
    // A name the catalogue does not know selects the default model under
    // that name.
    const zelcommon::Model* model = zelcommon::ModelNamed(name);
    sCTypeName = model ? model->name : name;
    KvCSetControllerType(model ? model->id : kModelDefault);
}

void TController::KvCSelectModelByType(int typeBit) {
    const zelcommon::Model* model = zelcommon::ModelOfType(typeBit);
    const zelcommon::Model& selected = model ? *model : zelcommon::ModelOfId(kModelDefault);
    sCTypeName = selected.name;
    KvCSetControllerType(selected.id);
}

bool TController::KvCBuildGetStatusString() {
    KvGProtLog("[TController::KvCBuildGetStatusString()]\r\n", kLogTrace);
    if (bCUseDefaultConnect) {
        sCConnectString = DefaultConnectString((ucCCmdSet & kCmdSetSingle) != 0, ucCType);
        sCConnectReply = kDefaultConnectReply;
    }
    KvGProtLog("[TController::KvCBuildGetStatusString() done]\r\n", kLogTrace);
    return true;
}

std::string TController::KvCExpandAxisNumber(const std::string& templ, int axisIndex) {
    const std::string number = std::to_string(static_cast<long long>(axisIndex) + 1);
    std::string out;
    out.reserve(templ.size() + 8);
    for (size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '%' && i + 1 < templ.size() && templ[i + 1] == 'd') {
            out += number;
            ++i;
        } else {
            out += templ[i];
        }
    }
    return out;
}

}  // namespace zel

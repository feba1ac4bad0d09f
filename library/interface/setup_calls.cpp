// The set-up calls of the exported interface.
#include "interface/export_frame.h"
#include "interface/failure_reasons.h"
#include "interface/library_frame.h"

#include "support/library_state.h"
#include "support/protocol_log.h"

#include <zelcomm/zelcomm.h>
#include <zelcomm_common/models.h>

#include <cstdio>
#include <string>

using namespace zel;

namespace {

// "115200, 57600, ..., 600 or 300": the rates the library drives.
std::string SupportedBaudRates() {
    // Joins the rate table: ", " between entries and " or " before the last. For example, 9600,
    // 4800 and 2400 give "9600, 4800 or 2400"; a one-entry table gives just that number.
    std::string text;
    for (int i = 0; i < zelcommon::kLineBaudRateCount; ++i) {
        if (i > 0) text += (i + 1 == zelcommon::kLineBaudRateCount) ? " or " : ", ";
        text += std::to_string(zelcommon::kLineBaudRates[i]);
    }
    return text;
}

// ZEL_TYPE_KEEP counts as known, so "keep the current model" passes the type check.
bool KnownType(int type) { return type == ZEL_TYPE_KEEP || zelcommon::ModelOfType(type) != nullptr; }

// While connected, only the wait mode, window and message change, and type, axes, port and baud
// rate are ignored. While disconnected, the checks run in order: axes for the type, then the type
// itself, the port, the baud rate, and the model's fixed rate.
int InitControllerImpl(int type, int axes, int port, int baudRate, ZelWindow window,
                       unsigned message, unsigned waitMode) {
    LibraryState& s = State();
    char line[512];
    if (ProtocolOn()) {
        std::snprintf(line, sizeof line, "[InitController(%d,%d,%d,%d,0x%08x)]\r\n", type, axes, port,
                      baudRate, waitMode);
        KvGProtLog(line, kLogTrace);
    }
    // The diagnostics test point runs the diagnostics and returns 0 without touching the
    // controller.
    if (TestPointSet(kTpDiagnostics)) {
        RunProcessDiagnostics();
        return 0;
    }
    TController* c = Controller();
    if (!c) return ZEL_ERR_NO_CONTROLLER;
    if (c->bCConnected) {
        // While connected only the wait mode, window and message change.
        if (!c->bCWaitingForReply) c->KvCSetWaitMode(waitMode);
        RequestedWaitMode() = waitMode;
    } else {
        if (type == ZEL_TYPE_FISTRA && axes != 1) return ZEL_ERR_AXES_FOR_TYPE;
        if (!KnownType(type)) {
            SetFailureReason("unknown controller type " + std::to_string(type) +
                             ": use 1, 2, 4, 8, 16, 32 or 64 (0 keeps the current one)");
            return ZEL_ERR_NO_CONTROLLER;
        }
        // The model is selected before the port and baud checks, so a call that then fails on
        // those checks still leaves the new model selected.
        if (type != ZEL_TYPE_KEEP) c->KvCSelectModelByType(type);
        // The unsigned cast makes negative ports fail too. For example, -1 becomes a huge value
        // above 8. 0 passes and selects the default port.
        if (static_cast<unsigned>(port) > 8) return ZEL_ERR_PORT;
        if (port == 0) port = s.defaultPort;
        if (baudRate == 0) baudRate = s.defaultBaudRate;
        const int code = CodeOfBaudRate(baudRate);
        if (code < 0) {
            SetFailureReason("baud rate " + std::to_string(baudRate) + " not supported: use " + SupportedBaudRates());
            return ZEL_ERR_BAUDRATE;
        }
        // The baud code is stored before the fixed-rate check, so it stays set even when that
        // check fails.
        c->ucCBaudCode = static_cast<uint8_t>(code);
        // The model is looked up from ucCType after selection, so ZEL_TYPE_KEEP checks against the
        // current model.
        const zelcommon::Model& model = zelcommon::ModelOfId(c->ucCType);
        if (model.fixedBaudRate && baudRate != zelcommon::kFixedBaudRate) {
            SetFailureReason(std::string("the ") + model.name + " controller runs at " +
                             std::to_string(zelcommon::kFixedBaudRate) + " baud only");
            return ZEL_ERR_BAUDRATE;
        }
        c->nCPort = port - 1;
        c->KvCSetWaitMode(waitMode);
        RequestedWaitMode() = waitMode;
        c->sCName = "Controller" + std::to_string(port);
        // The axis list and its simulated state are rebuilt from scratch. An axes value of 0 takes
        // the default, values above 255 are cut to 255, and a negative count creates no axes.
        c->pCAxes.clear();
        c->demoState.axes.clear();  // the new axes' simulated state starts fresh
        if (axes == 0) axes = s.defaultAxes;
        // Guard against absurd counts from a bad configuration: the axis list
        // is bounded so that a typo cannot exhaust memory.
        constexpr int kMaxAxes = 255;
        if (axes > kMaxAxes) axes = kMaxAxes;
        for (int i = 0; i < axes; ++i) c->pCAxes.push_back(std::make_unique<TAxis>());
    }
    // Reached in both branches, so the window and message always change.
    c->hCWnd = window;
    c->unCMessage = message;
    if (ProtocolOn()) {
        std::snprintf(line, sizeof line, "[Controller=%.200s,Axes=%d,Port=COM%d,Baudrate=%d,0x%08x)]\r\n",
                      c->sCTypeName.c_str(), c->AxesCount(), c->nCPort + 1,
                      BaudRateOfCode(c->ucCBaudCode), waitMode);
        KvGProtLog(line, kLogTrace);
        KvGProtLog("[InitController() done]\r\n", kLogTrace);
    }
    return 0;
}

int OpenControllerImpl() {
    KvGProtLog("[OpenController()]\r\n", kLogTrace);
    // With this test point set, the call reports success without connecting.
    if (TestPointSet(kTpOpenReturns)) return 0;
    TController* c = Controller();
    if (!c) return ZEL_ERR_NO_CONTROLLER;
    // The last error is cleared first so that a code left by an earlier call cannot be reported as
    // this connect's failure. A failed connect without a code of its own returns
    // ZEL_ERR_NOT_CONNECTED.
    c->nCLastError = 0;
    c->KvCConnect(0);
    KvGProtLog("[OpenController() done, Connected=%d, LastError=%d]\r\n", c->bCConnected ? 1 : 0,
               c->nCLastError.load(), kLogTrace);
    if (c->bCConnected) return ZEL_OK;
    const int code = c->nCLastError != 0 ? c->nCLastError.load() : ZEL_ERR_NOT_CONNECTED;
    SuggestFailureReason(ConnectFailureReason(*c, code));
    return code;
}

int CloseControllerImpl() {
    KvGProtLog("[CloseController()]\r\n", kLogTrace);
    if (TestPointSet(kTpDiagnostics)) return 0;
    TController* c = Controller();
    if (!c) return ZEL_ERR_NO_CONTROLLER;
    if (!c->bCConnected) return ZEL_ERR_NOT_CONNECTED;
    // Applies any wait mode that InitController stored while a reply was awaited, so the
    // disconnect runs in the requested mode.
    const unsigned waitMode = RequestedWaitMode();
    if (c->unCWaitMode != waitMode) c->KvCSetWaitMode(waitMode);
    // Cleared so that only an error raised by this disconnect is returned.
    c->nCLastError = 0;
    c->KvCDisconnect(0);
    KvGProtLog("[CloseController() done, Error=0x%x]\r\n", c->nCLastError.load(), kLogTrace);
    const int code = c->nCLastError;
    if (code != ZEL_OK)
        SuggestFailureReason("disconnecting from " + ControllerPlace(*c) + ": " + CodeReason(code));
    return code;
}

}  // namespace

extern "C" {

// The set-up calls change what every command call relies on: they pass the
// line gate, so none runs while a command waits for its reply.
ZELCOMM_API int OpenController(void) {
    return RunLineExport(ZEL_ERR_NOT_CONNECTED, [] { return OpenControllerImpl(); });
}

ZELCOMM_API int CloseController(void) {
    return RunLineExport(ZEL_ERR_NOT_CONNECTED, [] { return CloseControllerImpl(); });
}

ZELCOMM_API int InitController(int type, int axes, int port, int baudRate, ZelWindow window, unsigned message,
                               unsigned waitMode) {
    return RunLineExport(ZEL_ERR_NO_MEMORY, [&] {
        return InitControllerImpl(type, axes, port, baudRate, window, message, waitMode);
    });
}

}  // extern "C"

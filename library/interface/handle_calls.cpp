// The handle forms of the exported calls: each runs the flat call on the
// controller of its handle (export_frame.h, RunOnHandle).
#include "interface/export_frame.h"
#include "interface/library_frame.h"

#include "serial/kv_serial.h"
#include "support/number_text.h"

#include <zelcomm/zelcomm.h>

#include <mutex>
#include <string>

using namespace zel;

namespace {

// The settings of the connection change only while it is closed.
int RefuseWhileConnected(const TController& c, const char* what) {
    // The reason names the controller number and the setting. For controller 2 it reads
    // "controller 2 is connected: close it before changing its line". Callers return this code, so
    // the setting stays as it was.
    SetFailureReason("controller " + std::to_string(c.nCNumber) + " is connected: close it before changing " +
                     what);
    return ZEL_ERR_BUSY;
}

}  // namespace

extern "C" {

ZELCOMM_API int ZelCreateController(ZelController** controller) {
    return RunExport(ZEL_ERR_NO_MEMORY, [&] { return CreateControllerHandle(controller); });
}

ZELCOMM_API int ZelDestroyController(ZelController* controller) {
    return RunExport(ZEL_ERR_HANDLE, [&] { return DestroyControllerHandle(controller); });
}

ZELCOMM_API int ZelControllerNumberH(ZelController* controller, int* number) {
    // ZelControllerNumberH has no other code path; the number is read from the handle's slot
    // inside the handle frame.
    return RunHandleExport(controller, ZEL_ERR_HANDLE, [&] {
        // A null output pointer is refused before the slot is touched, and *number is left
        // unwritten.
        if (!number) return ZEL_ERR_NULL_POINTER;
        *number = CurrentSlot()->number;
        return ZEL_OK;
    });
}

// Both pass the line gate: they never change a connection that a command
// of another thread is opening or using.
ZELCOMM_API int ZelSetDemoH(ZelController* controller, int demo) {
    return RunHandleLineExport(controller, ZEL_ERR_PARAMETER, [&] {
        TController& c = *Controller();
        // The connected test and the change both happen inside the same gated body, so no connect
        // of another thread can land between them.
        if (c.bCConnected) return RefuseWhileConnected(c, "its demo mode");
        // Any nonzero demo selects the demo interface, and 0 selects serial. ControllerPlace then
        // names it "the demo controller" in every later reason.
        c.KvCSetInterfaceKind(demo ? kInterfaceDemo : kInterfaceSerial);
        return ZEL_OK;
    });
}

ZELCOMM_API int ZelSetPortH(ZelController* controller, const char* line) {
    return RunHandleLineExport(controller, ZEL_ERR_PARAMETER, [&] {
        TController& c = *Controller();
        // A connected controller keeps its path. The caller gets ZEL_ERR_BUSY and a reason naming
        // "its line".
        if (c.bCConnected) return RefuseWhileConnected(c, "its line");
        // A null line is stored as an empty path. ControllerPlace and the connect reasons then
        // fall back to the numbered port, e.g. "COM3 (...)", and the presence-flag check applies
        // again.
        c.pCSerial->SetPortPath(line ? line : "");
        return ZEL_OK;
    });
}

// Reads under the reply lock only: the reply and the wait stay as they are.
ZELCOMM_API int ZelGetRawReplyH(ZelController* controller, char* reply, size_t replySize) {
    return RunHandleLineExport(controller, ZEL_ERR_COMMAND_FAILED, [&] {
        // A zero size is refused like a null buffer: there would be no room even for the
        // terminator.
        if (!reply || replySize == 0) return ZEL_ERR_NULL_POINTER;
        TController& c = *Controller();
        // Without a connection the raw reply is never read, whatever it still holds from an
        // earlier session.
        if (!c.bCConnected) return ZEL_ERR_NOT_CONNECTED;
        std::string text;
        {
            // The reply is copied under mCReplyLock, and the lock is released at the closing
            // brace. The application's buffer is therefore written by CopyToBuffer without holding
            // the lock that the reply's writer takes.
            std::lock_guard<std::mutex> lock(c.mCReplyLock);
            text = c.sCRawReply;
        }
        CopyToBuffer(reply, replySize, text);
        return ZEL_OK;
    });
}

ZELCOMM_API int InitControllerH(ZelController* controller, int type, int axes, int port, int baudRate, ZelWindow window, unsigned message, unsigned waitMode) {
    // The flat InitController runs on this handle's controller. RequestedWaitMode() resolves to
    // the handle's slot while a slot is current, so the wait mode given here is kept per handle,
    // not in the library-wide state.
    return RunOnHandle(controller, [&] { return InitController(type, axes, port, baudRate, window, message, waitMode); });
}

ZELCOMM_API int OpenControllerH(ZelController* controller) {
    // ZelSetDemoH and ZelSetPortH must be called before this. Once the controller is connected
    // they return ZEL_ERR_BUSY until CloseControllerH.
    return RunOnHandle(controller, [&] { return OpenController(); });
}

ZELCOMM_API int CloseControllerH(ZelController* controller) {
    // After closing, the demo mode and line of this handle can be changed again through
    // ZelSetDemoH and ZelSetPortH.
    return RunOnHandle(controller, [&] { return CloseController(); });
}

ZELCOMM_API int ZelCommInfoH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return ZelCommInfo(); });
}

ZELCOMM_API int ZelCommTestH(ZelController* controller, int reserved, int test, int confirm) {
    return RunOnHandle(controller, [&] { return ZelCommTest(reserved, test, confirm); });
}

ZELCOMM_API int ResetCommH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return ResetComm(); });
}

ZELCOMM_API int ExecuteCommandH(ZelController* controller, const char* command, int lines, char* reply) {
    // The size-less form leaves the reply length to the flat ExecuteCommand. The Ex form below
    // passes the caller's replySize through unchanged.
    return RunOnHandle(controller, [&] { return ExecuteCommand(command, lines, reply); });
}

ZELCOMM_API int ExecuteCommandExH(ZelController* controller, const char* command, int lines, char* reply, size_t replySize) {
    return RunOnHandle(controller, [&] { return ExecuteCommandEx(command, lines, reply, replySize); });
}

ZELCOMM_API int GetReplyH(ZelController* controller, char* reply) {
    // GetReplyH, like the other size-less readers, passes only the pointer. The Ex variant
    // alongside each one adds the caller's buffer size.
    return RunOnHandle(controller, [&] { return GetReply(reply); });
}

ZELCOMM_API int GetReplyExH(ZelController* controller, char* reply, size_t replySize) {
    return RunOnHandle(controller, [&] { return GetReplyEx(reply, replySize); });
}

ZELCOMM_API int AbortCommandH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return AbortCommand(); });
}

ZELCOMM_API int QCValidateH(ZelController* controller, char* command, int size, int axes, int* replyLines, char* errorToken, int* errorIndex) {
    // The command is passed as a writable buffer of size bytes, together with the error outputs,
    // straight to the flat QCValidate.
    return RunOnHandle(controller, [&] { return QCValidate(command, size, axes, replyLines, errorToken, errorIndex); });
}

ZELCOMM_API int QCValidateExH(ZelController* controller, char* command, int size, int axes, int* replyLines, char* errorToken, int* errorIndex, size_t errorTokenSize) {
    // errorTokenSize bounds errorToken only; command keeps its own size argument.
    return RunOnHandle(controller, [&] { return QCValidateEx(command, size, axes, replyLines, errorToken, errorIndex, errorTokenSize); });
}

ZELCOMM_API int IdentifyH(ZelController* controller, char* reply) {
    return RunOnHandle(controller, [&] { return Identify(reply); });
}

ZELCOMM_API int IdentifyExH(ZelController* controller, char* reply, size_t replySize) {
    return RunOnHandle(controller, [&] { return IdentifyEx(reply, replySize); });
}

ZELCOMM_API int GetStatusH(ZelController* controller, int* status) {
    return RunOnHandle(controller, [&] { return GetStatus(status); });
}

ZELCOMM_API int GetErrorH(ZelController* controller, int* error) {
    return RunOnHandle(controller, [&] { return GetError(error); });
}

ZELCOMM_API int SetAxisModeH(ZelController* controller, int mode1, int mode2, int mode3, int mode4) {
    return RunOnHandle(controller, [&] { return SetAxisMode(mode1, mode2, mode3, mode4); });
}

ZELCOMM_API int GetAxisModeH(ZelController* controller, int* mode1, int* mode2, int* mode3, int* mode4) {
    return RunOnHandle(controller, [&] { return GetAxisMode(mode1, mode2, mode3, mode4); });
}

ZELCOMM_API int SetVelocityH(ZelController* controller, const char* velocity) {
    // Typed calls such as this one work in CommandBuffer() and ReplyScratch(). While a handle's
    // slot is current these are the slot's own kWorkBufferSize buffers, so handles do not share
    // them with the flat calls or with each other.
    return RunOnHandle(controller, [&] { return SetVelocity(velocity); });
}

ZELCOMM_API int GetVelocityH(ZelController* controller, char* reply) {
    return RunOnHandle(controller, [&] { return GetVelocity(reply); });
}

ZELCOMM_API int GetVelocityExH(ZelController* controller, char* reply, size_t replySize) {
    return RunOnHandle(controller, [&] { return GetVelocityEx(reply, replySize); });
}

ZELCOMM_API int SetAccelerationH(ZelController* controller, const char* acceleration) {
    return RunOnHandle(controller, [&] { return SetAcceleration(acceleration); });
}

ZELCOMM_API int GetAccelerationH(ZelController* controller, char* reply) {
    return RunOnHandle(controller, [&] { return GetAcceleration(reply); });
}

ZELCOMM_API int GetAccelerationExH(ZelController* controller, char* reply, size_t replySize) {
    return RunOnHandle(controller, [&] { return GetAccelerationEx(reply, replySize); });
}

ZELCOMM_API int JoystickEnableH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return JoystickEnable(); });
}

ZELCOMM_API int JoystickDisableH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return JoystickDisable(); });
}

ZELCOMM_API int SetJoystickVelocityH(ZelController* controller, const char* velocity) {
    return RunOnHandle(controller, [&] { return SetJoystickVelocity(velocity); });
}

ZELCOMM_API int GetJoystickVelocityH(ZelController* controller, char* reply) {
    return RunOnHandle(controller, [&] { return GetJoystickVelocity(reply); });
}

ZELCOMM_API int GetJoystickVelocityExH(ZelController* controller, char* reply, size_t replySize) {
    return RunOnHandle(controller, [&] { return GetJoystickVelocityEx(reply, replySize); });
}

ZELCOMM_API int SetOriginH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return SetOrigin(); });
}

ZELCOMM_API int MoveAbsoluteH(ZelController* controller, const char* pos1, const char* pos2, const char* pos3, const char* pos4) {
    return RunOnHandle(controller, [&] { return MoveAbsolute(pos1, pos2, pos3, pos4); });
}

ZELCOMM_API int MoveRelativeH(ZelController* controller, const char* dist1, const char* dist2, const char* dist3, const char* dist4) {
    return RunOnHandle(controller, [&] { return MoveRelative(dist1, dist2, dist3, dist4); });
}

ZELCOMM_API int MoveAbsoluteAutoReplyH(ZelController* controller, const char* pos1, const char* pos2, const char* pos3, const char* pos4) {
    return RunOnHandle(controller, [&] { return MoveAbsoluteAutoReply(pos1, pos2, pos3, pos4); });
}

ZELCOMM_API int MoveRelativeAutoReplyH(ZelController* controller, const char* dist1, const char* dist2, const char* dist3, const char* dist4) {
    return RunOnHandle(controller, [&] { return MoveRelativeAutoReply(dist1, dist2, dist3, dist4); });
}

ZELCOMM_API int GetPosAxisH(ZelController* controller, int axis, char* pos) {
    // In the axis forms the axis is passed through to the pre-check (KvReadyToExecuteCommand).
    // There, when the controller takes single-axis commands, an axis outside 1..AxesCount yields
    // ZEL_ERR_AXIS, overriding busy or not connected.
    return RunOnHandle(controller, [&] { return GetPosAxis(axis, pos); });
}

ZELCOMM_API int GetPosAxisExH(ZelController* controller, int axis, char* pos, size_t posSize) {
    return RunOnHandle(controller, [&] { return GetPosAxisEx(axis, pos, posSize); });
}

ZELCOMM_API int GetPosH(ZelController* controller, char* pos1, char* pos2, char* pos3, char* pos4) {
    return RunOnHandle(controller, [&] { return GetPos(pos1, pos2, pos3, pos4); });
}

ZELCOMM_API int GetPosExH(ZelController* controller, char* pos1, char* pos2, char* pos3, char* pos4, size_t posSize) {
    // One posSize is passed for all four position buffers, so each must hold at least posSize
    // bytes.
    return RunOnHandle(controller, [&] { return GetPosEx(pos1, pos2, pos3, pos4, posSize); });
}

ZELCOMM_API int ClearParameterStackH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return ClearParameterStack(); });
}

ZELCOMM_API int GetParamsOnStackH(ZelController* controller, int* count) {
    return RunOnHandle(controller, [&] { return GetParamsOnStack(count); });
}

ZELCOMM_API int CalibrateH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return Calibrate(); });
}

ZELCOMM_API int RangeMeasureH(ZelController* controller) {
    return RunOnHandle(controller, [&] { return RangeMeasure(); });
}

ZELCOMM_API int GetLimitsH(ZelController* controller, char* low1, char* high1, char* low2, char* high2, char* low3, char* high3, char* low4, char* high4) {
    // The eight limit buffers pair up as low and high for axes 1 to 4, in that order.
    return RunOnHandle(controller, [&] { return GetLimits(low1, high1, low2, high2, low3, high3, low4, high4); });
}

ZELCOMM_API int GetLimitsExH(ZelController* controller, char* low1, char* high1, char* low2, char* high2, char* low3, char* high3, char* low4, char* high4, size_t limitSize) {
    // The single limitSize applies to each of the eight buffers.
    return RunOnHandle(controller, [&] { return GetLimitsEx(low1, high1, low2, high2, low3, high3, low4, high4, limitSize); });
}

ZELCOMM_API int IdentifyAH(ZelController* controller, char* reply, int axis) {
    return RunOnHandle(controller, [&] { return IdentifyA(reply, axis); });
}

ZELCOMM_API int IdentifyAExH(ZelController* controller, char* reply, int axis, size_t replySize) {
    return RunOnHandle(controller, [&] { return IdentifyAEx(reply, axis, replySize); });
}

ZELCOMM_API int GetStatusAH(ZelController* controller, int* status, int axis) {
    // As with every A form, the axis comes last in the argument list and is handed on unchanged
    // after the outputs.
    return RunOnHandle(controller, [&] { return GetStatusA(status, axis); });
}

ZELCOMM_API int GetErrorAH(ZelController* controller, int* error, int axis) {
    return RunOnHandle(controller, [&] { return GetErrorA(error, axis); });
}

ZELCOMM_API int SetAxisModeAH(ZelController* controller, int mode, int axis) {
    return RunOnHandle(controller, [&] { return SetAxisModeA(mode, axis); });
}

ZELCOMM_API int GetAxisModeAH(ZelController* controller, int* mode, int axis) {
    return RunOnHandle(controller, [&] { return GetAxisModeA(mode, axis); });
}

ZELCOMM_API int SetVelocityAH(ZelController* controller, const char* velocity, int axis) {
    return RunOnHandle(controller, [&] { return SetVelocityA(velocity, axis); });
}

ZELCOMM_API int GetVelocityAH(ZelController* controller, char* reply, int axis) {
    return RunOnHandle(controller, [&] { return GetVelocityA(reply, axis); });
}

ZELCOMM_API int GetVelocityAExH(ZelController* controller, char* reply, int axis, size_t replySize) {
    return RunOnHandle(controller, [&] { return GetVelocityAEx(reply, axis, replySize); });
}

ZELCOMM_API int SetAccelerationAH(ZelController* controller, const char* acceleration, int axis) {
    return RunOnHandle(controller, [&] { return SetAccelerationA(acceleration, axis); });
}

ZELCOMM_API int GetAccelerationAH(ZelController* controller, char* reply, int axis) {
    return RunOnHandle(controller, [&] { return GetAccelerationA(reply, axis); });
}

ZELCOMM_API int GetAccelerationAExH(ZelController* controller, char* reply, int axis, size_t replySize) {
    return RunOnHandle(controller, [&] { return GetAccelerationAEx(reply, axis, replySize); });
}

ZELCOMM_API int JoystickEnableAH(ZelController* controller, int axis) {
    return RunOnHandle(controller, [&] { return JoystickEnableA(axis); });
}

ZELCOMM_API int JoystickDisableAH(ZelController* controller, int axis) {
    return RunOnHandle(controller, [&] { return JoystickDisableA(axis); });
}

ZELCOMM_API int SetJoystickVelocityAH(ZelController* controller, const char* velocity, int axis) {
    return RunOnHandle(controller, [&] { return SetJoystickVelocityA(velocity, axis); });
}

ZELCOMM_API int GetJoystickVelocityAH(ZelController* controller, char* reply, int axis) {
    return RunOnHandle(controller, [&] { return GetJoystickVelocityA(reply, axis); });
}

ZELCOMM_API int GetJoystickVelocityAExH(ZelController* controller, char* reply, int axis, size_t replySize) {
    return RunOnHandle(controller, [&] { return GetJoystickVelocityAEx(reply, axis, replySize); });
}

ZELCOMM_API int SetOriginAH(ZelController* controller, int axis) {
    return RunOnHandle(controller, [&] { return SetOriginA(axis); });
}

ZELCOMM_API int MoveAbsoluteAH(ZelController* controller, const char* pos, int axis) {
    return RunOnHandle(controller, [&] { return MoveAbsoluteA(pos, axis); });
}

ZELCOMM_API int MoveRelativeAH(ZelController* controller, const char* dist, int axis) {
    return RunOnHandle(controller, [&] { return MoveRelativeA(dist, axis); });
}

ZELCOMM_API int MoveAbsoluteAutoReplyAH(ZelController* controller, const char* pos, int axis) {
    return RunOnHandle(controller, [&] { return MoveAbsoluteAutoReplyA(pos, axis); });
}

ZELCOMM_API int MoveRelativeAutoReplyAH(ZelController* controller, const char* dist, int axis) {
    return RunOnHandle(controller, [&] { return MoveRelativeAutoReplyA(dist, axis); });
}

ZELCOMM_API int GetPosAH(ZelController* controller, char* pos, int axis) {
    return RunOnHandle(controller, [&] { return GetPosA(pos, axis); });
}

ZELCOMM_API int GetPosAExH(ZelController* controller, char* pos, int axis, size_t posSize) {
    // posSize bounds the one position buffer of the chosen axis.
    return RunOnHandle(controller, [&] { return GetPosAEx(pos, axis, posSize); });
}

ZELCOMM_API int ClearParameterStackAH(ZelController* controller, int axis) {
    return RunOnHandle(controller, [&] { return ClearParameterStackA(axis); });
}

ZELCOMM_API int GetParamsOnStackAH(ZelController* controller, int* count, int axis) {
    return RunOnHandle(controller, [&] { return GetParamsOnStackA(count, axis); });
}

ZELCOMM_API int CalibrateAH(ZelController* controller, int axis) {
    return RunOnHandle(controller, [&] { return CalibrateA(axis); });
}

ZELCOMM_API int RangeMeasureAH(ZelController* controller, int axis) {
    return RunOnHandle(controller, [&] { return RangeMeasureA(axis); });
}

ZELCOMM_API int GetLimitsAH(ZelController* controller, char* low, char* high, int axis) {
    return RunOnHandle(controller, [&] { return GetLimitsA(low, high, axis); });
}

ZELCOMM_API int GetLimitsAExH(ZelController* controller, char* low, char* high, int axis, size_t limitSize) {
    // The single limitSize applies to both low and high.
    return RunOnHandle(controller, [&] { return GetLimitsAEx(low, high, axis, limitSize); });
}

}  // extern "C"

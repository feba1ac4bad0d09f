/*
 * Converts between baud rates and line baud codes, builds and tears down a controller, and resets
 * its connection flags and axis values. The constructor creates the events, the serial port object
 * and the last-command record, then clears the data; the destructor stops the port first. Reply()
 * and RawReply() hand out copies taken under mCReplyLock, the lock KvCConnect also holds when it
 * writes sCReply.
 */
#include "engine/controller.h"

#include "serial/kv_serial.h"
#include "support/error_report.h"
#include "support/protocol_log.h"
#include "validation/kv_val.h"

#include <zelcomm_common/models.h>

namespace zel {

int BaudRateOfCode(int code) {
    // Codes outside the line baud table give 0.
    if (code < 0 || code >= zelcommon::kLineBaudRateCount) return 0;
    return zelcommon::kLineBaudRates[code];
}

int CodeOfBaudRate(int baudRate) {
    // Returns the first code with that rate, or -1 when the rate is not in the table.
    for (int code = 0; code < zelcommon::kLineBaudRateCount; ++code)
        if (zelcommon::kLineBaudRates[code] == baudRate) return code;
    return -1;
}

TController::TController(int number) {
    KvGProtLog("[TController::TController(%d,%d)]\r\n", number, 0, kLogTrace);
    nCNumber = number;
    try {
        // If this event cannot be created, hCEvent stays empty and construction goes on.
        hCEvent = std::make_unique<Event>(true, false);
    } catch (...) {
        // Without the event the controller still works in the flag-polling
        // modes; waits on the event then fail.
        KvShowLastError("CreateEvent()-Error", nullptr);
    }
    pCTEvent = std::make_unique<Event>(true, false);
    pCWakeup = std::make_unique<Event>(true, false);
    pCSerial = std::make_unique<TKvSerial>(this);
    // Line feed (10) is set as the serial object's event character.
    pCSerial->ucEventChar = 10;
    // pCAxes is still empty here, so only the flags and deadline are reset.
    ZelClearData();
    pCLastCommand = std::make_unique<TCommand>();
    KvGProtLog("[TController%d::TController() done]\r\n", nCNumber, kLogTrace);
}

TController::~TController() {
    KvGProtLog("[TController%d::~TController()]\r\n", nCNumber, kLogTrace);
    // Stop the port's threads while the serial object is still reachable
    // through pCSerial: the event thread reads it until it has ended.
    if (pCSerial) pCSerial->CloseIt();
    pCSerial.reset();
    pCLastCommand.reset();
    // Axes are dropped only after the serial object is gone.
    pCAxes.clear();
    pCTEvent.reset();
    hCEvent.reset();
    KvGProtLog("[TController%d::~TController() done]\r\n", nCNumber, kLogTrace);
}

// Identify texts, replies and port settings are left untouched; only connection flags, the timeout
// and the axis positions and limits are reset.
void TController::ZelClearData() {
    KvGProtLog("[TController%d::ZelClearData()]\r\n", nCNumber, kLogTrace);
    bCConnected = false;
    bCWaitingForReply = false;
    KvGProtLog("[ZelClearData: bCWaitingForReply=false]\r\n", kLogTrace);
    KvGProtLog("[ZelClearData: bCWaitForStatusOK=true]\r\n", kLogTrace);
    bCTimeoutArmed = false;
    dwCDeadline = 0;
    for (auto& axis : pCAxes) {
        axis->dAPos = 0;
        axis->dALowLimit = 0;
        axis->dAHighLimit = 0;
        axis->sAPos.clear();
        axis->sALowLimit.clear();
        axis->sAHighLimit.clear();
    }
    KvGProtLog("[TController%d::ZelClearData done]\r\n", nCNumber, kLogTrace);
}

std::string TController::Reply() {
    std::lock_guard<std::mutex> lock(mCReplyLock);
    return sCReply;
}

std::string TController::RawReply() {
    std::lock_guard<std::mutex> lock(mCReplyLock);
    return sCRawReply;
}

bool TController::IsVReplyComplete() {
    KvGProtLog("[TController%d::IsVReplyComplete()]\r\n", nCNumber, kLogTrace);
    // An atomic load, so no lock is needed.
    bool complete = bCReplyComplete.load();
    KvGProtLog("[TController%d::IsVReplyComplete() done, returning %d]\r\n", nCNumber,
               complete ? 1 : 0, kLogTrace);
    return complete;
}

}  // namespace zel

// Hostile arguments at the exported interface. Every call of zelcomm.h gets
// null pointers, empty texts, 10,000-character texts, texts whose zero is
// the last readable byte before an inaccessible page, and the integers 0,
// -1, INT_MIN, INT_MAX and 5, in each state a process reaches without a
// serial line: no controller, initialised, connected in demo mode (both
// command sets), asynchronous with a reply pending on a silent line, and
// connected to a scripted line whose replies are longer than any buffer.
// Each call must return one of the header's codes without faulting, and
// write at most 256 bytes into a caller's buffer (an Ex form at most the
// size it is given, QCValidate's error token at most 64 bytes).
//
// Also a whole demo session, load to unload, that must leave nothing
// allocated: the AddressSanitizer suite checks it with LeakSanitizer, and
//   valgrind --leak-check=full tests/tst_hostile_input --gtest_filter='DemoSession.*'
// checks it on the plain build.
#include "common/fake_serial.h"
#include "common/library_fixture.h"
#include "engine/demo_simulator_internal.h"
#include "platform/zel_clock.h"
#include "platform/zel_messages.h"
#include "support/library_state.h"
#include "support/protocol_log.h"
#include "validation/validation_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using zeltest::LibraryFixture;

namespace {

// Each output buffer holds 512 bytes, twice the 256-byte limit of the plain forms, so a write past
// 256 still lands inside the buffer where it can be seen. It is also the largest size handed to an
// Ex form.
constexpr size_t kBufferSize = 512;
// Every output buffer is filled with this byte before each call. Any byte at or beyond a call's
// write limit that no longer equals it counts as a write past the limit.
constexpr unsigned char kCanary = 0xCD;
// Eight output texts is the widest call in the table, GetLimits, so eight buffers serve every
// call.
constexpr int kOutputs = 8;

// A text whose terminating zero is the last byte of a readable page; the
// page after it is inaccessible, so any read past the zero faults.
class PageEndText {
public:
    // The mapping is the text's own pages plus one guard page. With a 4096-byte page, "12.5" needs
    // (5 + 4095) / 4096 = 1 page, so 2 pages are mapped. A 10,000-character text needs (10001 +
    // 4095) / 4096 = 3 pages, so 4 are mapped.
    explicit PageEndText(std::string text) : text_(std::move(text)) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t pages = (text_.size() + 1 + page - 1) / page;
        length_ = (pages + 1) * page;
        // An anonymous private mapping, not the heap, so the page after the text can be made
        // inaccessible without touching memory owned by anyone else.
        void* base = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<char*>(base);
        // Only the last mapped page loses its access. Every byte before it stays readable and
        // writable.
        if (::mprotect(base_ + pages * page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        // The text is placed so its zero sits on the last byte before the guard page. For 10,000
        // characters on 4096-byte pages it starts at offset 3 * 4096 - 10001 = 2287.
        data_ = base_ + pages * page - (text_.size() + 1);
        Restore();
    }
    // One unmap releases the text pages and the guard page together.
    ~PageEndText() { ::munmap(base_, length_); }
    // Copying is deleted because two copies would unmap the same region twice.
    PageEndText(const PageEndText&) = delete;
    PageEndText& operator=(const PageEndText&) = delete;
    // QCValidate rewrites its command in place: every call gets the text anew.
    void Restore() { std::memcpy(data_, text_.c_str(), text_.size() + 1); }
    // The pointer is writable, so a call that rewrites its command in place works on the page
    // itself. The guard stays right after the zero.
    char* data() { return data_; }

private:
    // The original text is kept so that Restore can undo whatever a call wrote into the mapped
    // copy.
    std::string text_;
    char* base_ = nullptr;
    size_t length_ = 0;
    char* data_ = nullptr;
};

// One set of hostile arguments: a text (or null), an integer for every int
// argument, a size for the Ex forms, and output buffers (some or all null).
struct Args {
    // Text name and number joined, for example "page end, -1". It is used only in failure
    // messages.
    std::string name;
    // Points at one of the test's texts or is null. The memory is owned by the test body, not by
    // the set.
    char* text;
    // Every int argument of a call gets this same value, including axis numbers and line counts.
    int number;
    // Paired by index with the number, so each set has exactly one Ex size.
    size_t size;
    // Each entry is either a 512-byte canary buffer or null, as the test body decides per text.
    char* out[kOutputs];
    // The four int outputs cover GetAxisMode, which has the most of them.
    int* intOut[4];
};

// What a call hands back, and how far it may write into the buffers.
enum class Returns { Code, Validation, ValidationOrHandle, Count, Descriptor };
// Nothing checks from byte 0, Up256 from byte 256, UpToSize from the set's size, and Token64 from
// byte 64. Bytes below the limit are never checked.
enum class Writes { Nothing, Up256, UpToSize, Token64 };

// The name up to any '(' must be the exported function name. The coverage test strips the rest and
// compares against the header.
struct Call {
    const char* name;
    Returns returns;
    Writes writes;
    std::function<int(Args&)> run;
};

// A handle made for each state: destroyed when the library's own
// controller has none, initialised or connected in demo mode otherwise.
ZelController* gHostileHandle = nullptr;
// The handle forms all go through this, so they always receive the handle EnterHandle left. In
// NoController that handle has already been passed to ZelDestroyController.
ZelController* HostileHandle() { return gHostileHandle; }

// A callback that does nothing. Its address only serves as a non-null function pointer.
intptr_t IgnoreMessage(void*, ZelWindow, unsigned, intptr_t, intptr_t) { return 0; }
// An event pump that reports nothing to do.
int NoEvents(void*, ZelWindow*) { return 0; }
// Keeps message boxes from showing during the test. Its result is returned as the box's answer.
int QuietBox(void*, ZelWindow, const char*, const char*, unsigned) { return 0; }

// The table: every exported call, its arguments taken from one set.
const std::vector<Call>& Calls() {
    using R = Returns;
    using W = Writes;
    // Built once and kept for the process. Both parameterised tests and the coverage test read the
    // same table.
    static const std::vector<Call> calls = {
        {"ZelSetWindowProc", R::Code, W::Nothing,
         [](Args& a) {
             // The callback is installed only when the set has a text, and that text doubles as
             // the user data. The call is then undone at once so no callback stays registered with
             // a pointer into the test's texts. Only the first call's code is judged.
             const int code = ZelSetWindowProc(a.number, a.text ? IgnoreMessage : nullptr, a.text);
             ZelSetWindowProc(a.number, nullptr, nullptr);
             return code;
         }},
        {"ZelDispatchMessages", R::Count, W::Nothing, [](Args&) { return ZelDispatchMessages(); }},
        {"ZelMessageFd", R::Descriptor, W::Nothing, [](Args&) { return ZelMessageFd(); }},
        {"ZelSetEventPump", R::Code, W::Nothing,
         [](Args& a) {
             // Returns 0 whatever the pump setter does, so this entry only checks that the call
             // does not crash. The second call removes the pump again.
             ZelSetEventPump(a.text ? NoEvents : nullptr, a.text);
             ZelSetEventPump(nullptr, nullptr);
             return 0;
         }},
        {"ZelSetMessageBoxHandler", R::Code, W::Nothing,
         [](Args& a) {
             // Passes a null handler with hostile user data, then puts QuietBox back so later
             // calls still show no boxes.
             ZelSetMessageBoxHandler(nullptr, a.text);
             ZelSetMessageBoxHandler(QuietBox, nullptr);
             return 0;
         }},
        {"ZelConfigPath", R::Code, W::Nothing, [](Args&) { return ZelConfigPath() ? 0 : -99; }},
        {"ZelProtocolPath", R::Code, W::Nothing, [](Args&) { return ZelProtocolPath() ? 0 : -99; }},
        {"ZelLibraryVersion", R::Code, W::Nothing, [](Args&) { return ZelLibraryVersion() ? 0 : -99; }},
        {"ZelLastErrorText", R::Code, W::Nothing, [](Args&) { return ZelLastErrorText() ? 0 : -99; }},
        {"ZelSetPortName", R::Code, W::Nothing,
         [](Args& a) {
             // The name is cleared with null afterwards so a hostile port name does not carry over
             // to later calls.
             const int code = ZelSetPortName(a.number, a.text);
             ZelSetPortName(a.number, nullptr);
             return code;
         }},
        {"ZelListPorts", R::Code, W::Nothing, [](Args& a) { return ZelListPorts(nullptr, a.number, a.intOut[0]); }},
        // A deadline of 1 ms: the probes open and give back the ports at once.
        {"ZelFindControllers", R::Code, W::UpToSize,
         [](Args& a) {
             // A one-entry name list. The count is clamped so the call is never told of more names
             // than the array holds: 5 and INT_MAX become 1, while 0, -1 and INT_MIN pass through
             // unchanged.
             const char* names[] = {a.text};
             return ZelFindControllers(a.text ? names : nullptr, a.number < 1 ? a.number : 1, 1, nullptr, 0, a.intOut[0], a.out[0],
                                       a.size);
         }},
        {"InitController", R::Code, W::Nothing,
         [](Args& a) {
             // Every argument gets the same hostile value. The unsigned casts turn -1 into
             // UINT_MAX and INT_MIN into 2147483648.
             const int n = a.number;
             return InitController(n, n, n, n, n, static_cast<unsigned>(n), static_cast<unsigned>(n));
         }},
        {"InitController(with a known type)", R::Code, W::Nothing,
         [](Args& a) {
             // A valid type, one port and 9600 baud let the call get past its first checks, so the
             // hostile values reach the later arguments.
             const int n = a.number;
             return InitController(ZEL_TYPE_DEFAULT, n, 1, 9600, n, static_cast<unsigned>(n), static_cast<unsigned>(n));
         }},
        {"OpenController", R::Code, W::Nothing, [](Args&) { return OpenController(); }},
        {"CloseController", R::Code, W::Nothing, [](Args&) { return CloseController(); }},
        {"ZelCommInfo", R::Code, W::Nothing, [](Args&) { return ZelCommInfo(); }},
        {"ZelCommTest", R::Code, W::Nothing, [](Args& a) { return ZelCommTest(a.number, a.number, a.number); }},
        {"ResetComm", R::Code, W::Nothing, [](Args&) { return ResetComm(); }},
        {"ExecuteCommand", R::Code, W::Up256, [](Args& a) { return ExecuteCommand(a.text, a.number, a.out[0]); }},
        {"ExecuteCommandEx", R::Code, W::UpToSize,
         [](Args& a) { return ExecuteCommandEx(a.text, a.number, a.out[0], a.size); }},
        {"GetReply", R::Code, W::Up256, [](Args& a) { return GetReply(a.out[0]); }},
        {"GetReplyEx", R::Code, W::UpToSize, [](Args& a) { return GetReplyEx(a.out[0], a.size); }},
        {"PreprocessReply", R::Code, W::Nothing, [](Args& a) { return PreprocessReply(a.number); }},
        {"SetDecimalSeparator", R::Code, W::Nothing, [](Args& a) { return SetDecimalSeparator(a.number); }},
        {"AbortCommand", R::Code, W::Nothing, [](Args&) { return AbortCommand(); }},
        {"QCValidate", R::Validation, W::Token64,
         [](Args& a) { return QCValidate(a.text, a.number, a.number, a.intOut[0], a.out[0], a.intOut[1]); }},
        {"QCValidateEx", R::Validation, W::UpToSize,
         [](Args& a) {
             return QCValidateEx(a.text, a.number, a.number, a.intOut[0], a.out[0], a.intOut[1], a.size);
         }},
        {"Identify", R::Code, W::Up256, [](Args& a) { return Identify(a.out[0]); }},
        {"IdentifyEx", R::Code, W::UpToSize, [](Args& a) { return IdentifyEx(a.out[0], a.size); }},
        {"GetStatus", R::Code, W::Nothing, [](Args& a) { return GetStatus(a.intOut[0]); }},
        {"GetError", R::Code, W::Nothing, [](Args& a) { return GetError(a.intOut[0]); }},
        {"SetAxisMode", R::Code, W::Nothing,
         [](Args& a) { return SetAxisMode(a.number, a.number, a.number, a.number); }},
        {"GetAxisMode", R::Code, W::Nothing,
         [](Args& a) { return GetAxisMode(a.intOut[0], a.intOut[1], a.intOut[2], a.intOut[3]); }},
        {"SetVelocity", R::Code, W::Nothing, [](Args& a) { return SetVelocity(a.text); }},
        {"GetVelocity", R::Code, W::Up256, [](Args& a) { return GetVelocity(a.out[0]); }},
        {"GetVelocityEx", R::Code, W::UpToSize, [](Args& a) { return GetVelocityEx(a.out[0], a.size); }},
        {"SetAcceleration", R::Code, W::Nothing, [](Args& a) { return SetAcceleration(a.text); }},
        {"GetAcceleration", R::Code, W::Up256, [](Args& a) { return GetAcceleration(a.out[0]); }},
        {"GetAccelerationEx", R::Code, W::UpToSize, [](Args& a) { return GetAccelerationEx(a.out[0], a.size); }},
        {"JoystickEnable", R::Code, W::Nothing, [](Args&) { return JoystickEnable(); }},
        {"JoystickDisable", R::Code, W::Nothing, [](Args&) { return JoystickDisable(); }},
        {"SetJoystickVelocity", R::Code, W::Nothing, [](Args& a) { return SetJoystickVelocity(a.text); }},
        {"GetJoystickVelocity", R::Code, W::Up256, [](Args& a) { return GetJoystickVelocity(a.out[0]); }},
        {"GetJoystickVelocityEx", R::Code, W::UpToSize,
         [](Args& a) { return GetJoystickVelocityEx(a.out[0], a.size); }},
        {"SetOrigin", R::Code, W::Nothing, [](Args&) { return SetOrigin(); }},
        {"MoveAbsolute", R::Code, W::Nothing, [](Args& a) { return MoveAbsolute(a.text, a.text, a.text, a.text); }},
        {"MoveRelative", R::Code, W::Nothing, [](Args& a) { return MoveRelative(a.text, a.text, a.text, a.text); }},
        {"MoveAbsoluteAutoReply", R::Code, W::Nothing,
         [](Args& a) { return MoveAbsoluteAutoReply(a.text, a.text, a.text, a.text); }},
        {"MoveRelativeAutoReply", R::Code, W::Nothing,
         [](Args& a) { return MoveRelativeAutoReply(a.text, a.text, a.text, a.text); }},
        {"GetPosAxis", R::Code, W::Up256, [](Args& a) { return GetPosAxis(a.number, a.out[0]); }},
        {"GetPosAxisEx", R::Code, W::UpToSize, [](Args& a) { return GetPosAxisEx(a.number, a.out[0], a.size); }},
        {"GetPos", R::Code, W::Up256, [](Args& a) { return GetPos(a.out[0], a.out[1], a.out[2], a.out[3]); }},
        {"GetPosEx", R::Code, W::UpToSize,
         [](Args& a) { return GetPosEx(a.out[0], a.out[1], a.out[2], a.out[3], a.size); }},
        {"ClearParameterStack", R::Code, W::Nothing, [](Args&) { return ClearParameterStack(); }},
        {"GetParamsOnStack", R::Code, W::Nothing, [](Args& a) { return GetParamsOnStack(a.intOut[0]); }},
        {"Calibrate", R::Code, W::Nothing, [](Args&) { return Calibrate(); }},
        {"RangeMeasure", R::Code, W::Nothing, [](Args&) { return RangeMeasure(); }},
        {"GetLimits", R::Code, W::Up256,
         [](Args& a) {
             // Eight outputs in the same pairing DemoSession uses: low then high for each of four
             // axes.
             return GetLimits(a.out[0], a.out[1], a.out[2], a.out[3], a.out[4], a.out[5], a.out[6], a.out[7]);
         }},
        {"GetLimitsEx", R::Code, W::UpToSize,
         [](Args& a) {
             return GetLimitsEx(a.out[0], a.out[1], a.out[2], a.out[3], a.out[4], a.out[5], a.out[6], a.out[7],
                                a.size);
         }},
        {"IdentifyA", R::Code, W::Up256, [](Args& a) { return IdentifyA(a.out[0], a.number); }},
        {"IdentifyAEx", R::Code, W::UpToSize, [](Args& a) { return IdentifyAEx(a.out[0], a.number, a.size); }},
        {"GetStatusA", R::Code, W::Nothing, [](Args& a) { return GetStatusA(a.intOut[0], a.number); }},
        {"GetErrorA", R::Code, W::Nothing, [](Args& a) { return GetErrorA(a.intOut[0], a.number); }},
        {"SetAxisModeA", R::Code, W::Nothing, [](Args& a) { return SetAxisModeA(a.number, a.number); }},
        {"GetAxisModeA", R::Code, W::Nothing, [](Args& a) { return GetAxisModeA(a.intOut[0], a.number); }},
        {"SetVelocityA", R::Code, W::Nothing, [](Args& a) { return SetVelocityA(a.text, a.number); }},
        {"GetVelocityA", R::Code, W::Up256, [](Args& a) { return GetVelocityA(a.out[0], a.number); }},
        {"GetVelocityAEx", R::Code, W::UpToSize,
         [](Args& a) { return GetVelocityAEx(a.out[0], a.number, a.size); }},
        {"SetAccelerationA", R::Code, W::Nothing, [](Args& a) { return SetAccelerationA(a.text, a.number); }},
        {"GetAccelerationA", R::Code, W::Up256, [](Args& a) { return GetAccelerationA(a.out[0], a.number); }},
        {"GetAccelerationAEx", R::Code, W::UpToSize,
         [](Args& a) { return GetAccelerationAEx(a.out[0], a.number, a.size); }},
        {"JoystickEnableA", R::Code, W::Nothing, [](Args& a) { return JoystickEnableA(a.number); }},
        {"JoystickDisableA", R::Code, W::Nothing, [](Args& a) { return JoystickDisableA(a.number); }},
        {"SetJoystickVelocityA", R::Code, W::Nothing,
         [](Args& a) { return SetJoystickVelocityA(a.text, a.number); }},
        {"GetJoystickVelocityA", R::Code, W::Up256,
         [](Args& a) { return GetJoystickVelocityA(a.out[0], a.number); }},
        {"GetJoystickVelocityAEx", R::Code, W::UpToSize,
         [](Args& a) { return GetJoystickVelocityAEx(a.out[0], a.number, a.size); }},
        {"SetOriginA", R::Code, W::Nothing, [](Args& a) { return SetOriginA(a.number); }},
        {"MoveAbsoluteA", R::Code, W::Nothing, [](Args& a) { return MoveAbsoluteA(a.text, a.number); }},
        {"MoveRelativeA", R::Code, W::Nothing, [](Args& a) { return MoveRelativeA(a.text, a.number); }},
        {"MoveAbsoluteAutoReplyA", R::Code, W::Nothing,
         [](Args& a) { return MoveAbsoluteAutoReplyA(a.text, a.number); }},
        {"MoveRelativeAutoReplyA", R::Code, W::Nothing,
         [](Args& a) { return MoveRelativeAutoReplyA(a.text, a.number); }},
        {"GetPosA", R::Code, W::Up256, [](Args& a) { return GetPosA(a.out[0], a.number); }},
        {"GetPosAEx", R::Code, W::UpToSize, [](Args& a) { return GetPosAEx(a.out[0], a.number, a.size); }},
        {"ClearParameterStackA", R::Code, W::Nothing, [](Args& a) { return ClearParameterStackA(a.number); }},
        {"GetParamsOnStackA", R::Code, W::Nothing, [](Args& a) { return GetParamsOnStackA(a.intOut[0], a.number); }},
        {"CalibrateA", R::Code, W::Nothing, [](Args& a) { return CalibrateA(a.number); }},
        {"RangeMeasureA", R::Code, W::Nothing, [](Args& a) { return RangeMeasureA(a.number); }},
        {"GetLimitsA", R::Code, W::Up256, [](Args& a) { return GetLimitsA(a.out[0], a.out[1], a.number); }},
        {"GetLimitsAEx", R::Code, W::UpToSize,
         [](Args& a) { return GetLimitsAEx(a.out[0], a.out[1], a.number, a.size); }},
        // The calls that exist in a handle form only.
        {"ZelCreateController", R::Code, W::Nothing,
         [](Args& a) {
             // A null text stands for passing a null out pointer. Any controller actually made is
             // destroyed at once so the call leaves nothing behind.
             ZelController* made = nullptr;
             const int code = ZelCreateController(a.text ? &made : nullptr);
             if (made) ZelDestroyController(made);
             return code;
         }},
        {"ZelDestroyController", R::Code, W::Nothing,
         [](Args& a) {
             ZelController* made = nullptr;
             ZelCreateController(&made);
             // With a text, the fresh handle is destroyed through the call under test. Without
             // one, the call gets null, and the fresh handle is destroyed afterwards so it does
             // not outlive the entry.
             const int code = ZelDestroyController(a.text ? made : nullptr);
             if (!a.text) ZelDestroyController(made);
             return code;
         }},
        {"ZelControllerNumberH", R::Code, W::Nothing,
         [](Args& a) { return ZelControllerNumberH(HostileHandle(), a.intOut[0]); }},
        {"ZelSetDemoH", R::Code, W::Nothing, [](Args& a) { return ZelSetDemoH(HostileHandle(), a.number); }},
        {"ZelSetPortH", R::Code, W::Nothing, [](Args& a) { return ZelSetPortH(HostileHandle(), a.text); }},
        {"ZelGetRawReplyH", R::Code, W::UpToSize,
         [](Args& a) { return ZelGetRawReplyH(HostileHandle(), a.out[0], a.size); }},
        // The handle forms, on a handle of the test's state.
        {"InitControllerH", R::Code, W::Nothing,
         [](Args& a) {
             const int n = a.number;
             return InitControllerH(HostileHandle(), n, n, n, n, n, static_cast<unsigned>(n), static_cast<unsigned>(n));
         }},
        {"InitControllerH(with a known type)", R::Code, W::Nothing,
         [](Args& a) {
             const int n = a.number;
             return InitControllerH(HostileHandle(), ZEL_TYPE_DEFAULT, n, 1, 9600, n, static_cast<unsigned>(n), static_cast<unsigned>(n));
         }},
        {"OpenControllerH", R::Code, W::Nothing, [](Args&) { return OpenControllerH(HostileHandle()); }},
        {"CloseControllerH", R::Code, W::Nothing, [](Args&) { return CloseControllerH(HostileHandle()); }},
        {"ZelCommInfoH", R::Code, W::Nothing, [](Args&) { return ZelCommInfoH(HostileHandle()); }},
        {"ZelCommTestH", R::Code, W::Nothing, [](Args& a) { return ZelCommTestH(HostileHandle(), a.number, a.number, a.number); }},
        {"ResetCommH", R::Code, W::Nothing, [](Args&) { return ResetCommH(HostileHandle()); }},
        {"ExecuteCommandH", R::Code, W::Up256, [](Args& a) { return ExecuteCommandH(HostileHandle(), a.text, a.number, a.out[0]); }},
        {"ExecuteCommandExH", R::Code, W::UpToSize,
         [](Args& a) { return ExecuteCommandExH(HostileHandle(), a.text, a.number, a.out[0], a.size); }},
        {"GetReplyH", R::Code, W::Up256, [](Args& a) { return GetReplyH(HostileHandle(), a.out[0]); }},
        {"GetReplyExH", R::Code, W::UpToSize, [](Args& a) { return GetReplyExH(HostileHandle(), a.out[0], a.size); }},
        {"AbortCommandH", R::Code, W::Nothing, [](Args&) { return AbortCommandH(HostileHandle()); }},
        {"QCValidateH", R::ValidationOrHandle, W::Token64,
         [](Args& a) { return QCValidateH(HostileHandle(), a.text, a.number, a.number, a.intOut[0], a.out[0], a.intOut[1]); }},
        {"QCValidateExH", R::ValidationOrHandle, W::UpToSize,
         [](Args& a) {
             return QCValidateExH(HostileHandle(), a.text, a.number, a.number, a.intOut[0], a.out[0], a.intOut[1], a.size);
         }},
        {"IdentifyH", R::Code, W::Up256, [](Args& a) { return IdentifyH(HostileHandle(), a.out[0]); }},
        {"IdentifyExH", R::Code, W::UpToSize, [](Args& a) { return IdentifyExH(HostileHandle(), a.out[0], a.size); }},
        {"GetStatusH", R::Code, W::Nothing, [](Args& a) { return GetStatusH(HostileHandle(), a.intOut[0]); }},
        {"GetErrorH", R::Code, W::Nothing, [](Args& a) { return GetErrorH(HostileHandle(), a.intOut[0]); }},
        {"SetAxisModeH", R::Code, W::Nothing,
         [](Args& a) { return SetAxisModeH(HostileHandle(), a.number, a.number, a.number, a.number); }},
        {"GetAxisModeH", R::Code, W::Nothing,
         [](Args& a) { return GetAxisModeH(HostileHandle(), a.intOut[0], a.intOut[1], a.intOut[2], a.intOut[3]); }},
        {"SetVelocityH", R::Code, W::Nothing, [](Args& a) { return SetVelocityH(HostileHandle(), a.text); }},
        {"GetVelocityH", R::Code, W::Up256, [](Args& a) { return GetVelocityH(HostileHandle(), a.out[0]); }},
        {"GetVelocityExH", R::Code, W::UpToSize, [](Args& a) { return GetVelocityExH(HostileHandle(), a.out[0], a.size); }},
        {"SetAccelerationH", R::Code, W::Nothing, [](Args& a) { return SetAccelerationH(HostileHandle(), a.text); }},
        {"GetAccelerationH", R::Code, W::Up256, [](Args& a) { return GetAccelerationH(HostileHandle(), a.out[0]); }},
        {"GetAccelerationExH", R::Code, W::UpToSize, [](Args& a) { return GetAccelerationExH(HostileHandle(), a.out[0], a.size); }},
        {"JoystickEnableH", R::Code, W::Nothing, [](Args&) { return JoystickEnableH(HostileHandle()); }},
        {"JoystickDisableH", R::Code, W::Nothing, [](Args&) { return JoystickDisableH(HostileHandle()); }},
        {"SetJoystickVelocityH", R::Code, W::Nothing, [](Args& a) { return SetJoystickVelocityH(HostileHandle(), a.text); }},
        {"GetJoystickVelocityH", R::Code, W::Up256, [](Args& a) { return GetJoystickVelocityH(HostileHandle(), a.out[0]); }},
        {"GetJoystickVelocityExH", R::Code, W::UpToSize,
         [](Args& a) { return GetJoystickVelocityExH(HostileHandle(), a.out[0], a.size); }},
        {"SetOriginH", R::Code, W::Nothing, [](Args&) { return SetOriginH(HostileHandle()); }},
        {"MoveAbsoluteH", R::Code, W::Nothing, [](Args& a) { return MoveAbsoluteH(HostileHandle(), a.text, a.text, a.text, a.text); }},
        {"MoveRelativeH", R::Code, W::Nothing, [](Args& a) { return MoveRelativeH(HostileHandle(), a.text, a.text, a.text, a.text); }},
        {"MoveAbsoluteAutoReplyH", R::Code, W::Nothing,
         [](Args& a) { return MoveAbsoluteAutoReplyH(HostileHandle(), a.text, a.text, a.text, a.text); }},
        {"MoveRelativeAutoReplyH", R::Code, W::Nothing,
         [](Args& a) { return MoveRelativeAutoReplyH(HostileHandle(), a.text, a.text, a.text, a.text); }},
        {"GetPosAxisH", R::Code, W::Up256, [](Args& a) { return GetPosAxisH(HostileHandle(), a.number, a.out[0]); }},
        {"GetPosAxisExH", R::Code, W::UpToSize, [](Args& a) { return GetPosAxisExH(HostileHandle(), a.number, a.out[0], a.size); }},
        {"GetPosH", R::Code, W::Up256, [](Args& a) { return GetPosH(HostileHandle(), a.out[0], a.out[1], a.out[2], a.out[3]); }},
        {"GetPosExH", R::Code, W::UpToSize,
         [](Args& a) { return GetPosExH(HostileHandle(), a.out[0], a.out[1], a.out[2], a.out[3], a.size); }},
        {"ClearParameterStackH", R::Code, W::Nothing, [](Args&) { return ClearParameterStackH(HostileHandle()); }},
        {"GetParamsOnStackH", R::Code, W::Nothing, [](Args& a) { return GetParamsOnStackH(HostileHandle(), a.intOut[0]); }},
        {"CalibrateH", R::Code, W::Nothing, [](Args&) { return CalibrateH(HostileHandle()); }},
        {"RangeMeasureH", R::Code, W::Nothing, [](Args&) { return RangeMeasureH(HostileHandle()); }},
        {"GetLimitsH", R::Code, W::Up256,
         [](Args& a) {
             return GetLimitsH(HostileHandle(), a.out[0], a.out[1], a.out[2], a.out[3], a.out[4], a.out[5], a.out[6], a.out[7]);
         }},
        {"GetLimitsExH", R::Code, W::UpToSize,
         [](Args& a) {
             return GetLimitsExH(HostileHandle(), a.out[0], a.out[1], a.out[2], a.out[3], a.out[4], a.out[5], a.out[6], a.out[7],
                                a.size);
         }},
        {"IdentifyAH", R::Code, W::Up256, [](Args& a) { return IdentifyAH(HostileHandle(), a.out[0], a.number); }},
        {"IdentifyAExH", R::Code, W::UpToSize, [](Args& a) { return IdentifyAExH(HostileHandle(), a.out[0], a.number, a.size); }},
        {"GetStatusAH", R::Code, W::Nothing, [](Args& a) { return GetStatusAH(HostileHandle(), a.intOut[0], a.number); }},
        {"GetErrorAH", R::Code, W::Nothing, [](Args& a) { return GetErrorAH(HostileHandle(), a.intOut[0], a.number); }},
        {"SetAxisModeAH", R::Code, W::Nothing, [](Args& a) { return SetAxisModeAH(HostileHandle(), a.number, a.number); }},
        {"GetAxisModeAH", R::Code, W::Nothing, [](Args& a) { return GetAxisModeAH(HostileHandle(), a.intOut[0], a.number); }},
        {"SetVelocityAH", R::Code, W::Nothing, [](Args& a) { return SetVelocityAH(HostileHandle(), a.text, a.number); }},
        {"GetVelocityAH", R::Code, W::Up256, [](Args& a) { return GetVelocityAH(HostileHandle(), a.out[0], a.number); }},
        {"GetVelocityAExH", R::Code, W::UpToSize,
         [](Args& a) { return GetVelocityAExH(HostileHandle(), a.out[0], a.number, a.size); }},
        {"SetAccelerationAH", R::Code, W::Nothing, [](Args& a) { return SetAccelerationAH(HostileHandle(), a.text, a.number); }},
        {"GetAccelerationAH", R::Code, W::Up256, [](Args& a) { return GetAccelerationAH(HostileHandle(), a.out[0], a.number); }},
        {"GetAccelerationAExH", R::Code, W::UpToSize,
         [](Args& a) { return GetAccelerationAExH(HostileHandle(), a.out[0], a.number, a.size); }},
        {"JoystickEnableAH", R::Code, W::Nothing, [](Args& a) { return JoystickEnableAH(HostileHandle(), a.number); }},
        {"JoystickDisableAH", R::Code, W::Nothing, [](Args& a) { return JoystickDisableAH(HostileHandle(), a.number); }},
        {"SetJoystickVelocityAH", R::Code, W::Nothing,
         [](Args& a) { return SetJoystickVelocityAH(HostileHandle(), a.text, a.number); }},
        {"GetJoystickVelocityAH", R::Code, W::Up256,
         [](Args& a) { return GetJoystickVelocityAH(HostileHandle(), a.out[0], a.number); }},
        {"GetJoystickVelocityAExH", R::Code, W::UpToSize,
         [](Args& a) { return GetJoystickVelocityAExH(HostileHandle(), a.out[0], a.number, a.size); }},
        {"SetOriginAH", R::Code, W::Nothing, [](Args& a) { return SetOriginAH(HostileHandle(), a.number); }},
        {"MoveAbsoluteAH", R::Code, W::Nothing, [](Args& a) { return MoveAbsoluteAH(HostileHandle(), a.text, a.number); }},
        {"MoveRelativeAH", R::Code, W::Nothing, [](Args& a) { return MoveRelativeAH(HostileHandle(), a.text, a.number); }},
        {"MoveAbsoluteAutoReplyAH", R::Code, W::Nothing,
         [](Args& a) { return MoveAbsoluteAutoReplyAH(HostileHandle(), a.text, a.number); }},
        {"MoveRelativeAutoReplyAH", R::Code, W::Nothing,
         [](Args& a) { return MoveRelativeAutoReplyAH(HostileHandle(), a.text, a.number); }},
        {"GetPosAH", R::Code, W::Up256, [](Args& a) { return GetPosAH(HostileHandle(), a.out[0], a.number); }},
        {"GetPosAExH", R::Code, W::UpToSize, [](Args& a) { return GetPosAExH(HostileHandle(), a.out[0], a.number, a.size); }},
        {"ClearParameterStackAH", R::Code, W::Nothing, [](Args& a) { return ClearParameterStackAH(HostileHandle(), a.number); }},
        {"GetParamsOnStackAH", R::Code, W::Nothing, [](Args& a) { return GetParamsOnStackAH(HostileHandle(), a.intOut[0], a.number); }},
        {"CalibrateAH", R::Code, W::Nothing, [](Args& a) { return CalibrateAH(HostileHandle(), a.number); }},
        {"RangeMeasureAH", R::Code, W::Nothing, [](Args& a) { return RangeMeasureAH(HostileHandle(), a.number); }},
        {"GetLimitsAH", R::Code, W::Up256, [](Args& a) { return GetLimitsAH(HostileHandle(), a.out[0], a.out[1], a.number); }},
        {"GetLimitsAExH", R::Code, W::UpToSize,
         [](Args& a) { return GetLimitsAExH(HostileHandle(), a.out[0], a.out[1], a.number, a.size); }},
    };
    // Seen by the test loop and the coverage test as one list in one fixed order.
    return calls;
}

// The accepted validation results are exactly 1 to 8, 24 and 26. Any other value fails a
// Validation entry.
bool ValidationResult(int r) { return (r >= 1 && r <= 8) || r == 24 || r == 26; }

// The range check assumes ZEL_ERR_NO_MEMORY is numerically no greater than ZEL_ERR_HANDLE. A
// validation result arrives offset by ZEL_ERR_VALIDATION, so ZEL_ERR_VALIDATION + 3 passes while
// ZEL_ERR_VALIDATION + 9 does not.
bool HeaderCode(int code) {
    return code == ZEL_OK || code == ZEL_ERR_TERMINATING || (code >= ZEL_ERR_NO_MEMORY && code <= ZEL_ERR_HANDLE) ||
           (code > ZEL_ERR_VALIDATION && ValidationResult(code - ZEL_ERR_VALIDATION));
}

// Chooses the rule by the table entry's kind, not by the call's name.
bool Acceptable(Returns kind, int value) {
    switch (kind) {
    case Returns::Code: return HeaderCode(value);
    case Returns::Validation: return ValidationResult(value);
    case Returns::ValidationOrHandle: return ValidationResult(value) || value == ZEL_ERR_HANDLE;
    // Dispatch calls may return any count from zero upward.
    case Returns::Count: return value >= 0;
    // -1 is allowed for a message descriptor, besides any valid descriptor.
    case Returns::Descriptor: return value >= -1;
    }
    // Reached only for a value outside the enum, which then fails.
    return false;
}

// The states a process reaches without a serial line.
enum class State { NoController, Initialised, DemoMultiAxis, DemoSingleAxis, AsyncReplyPending, LongReplies };

// Every name is made of letters only, so it can serve as a test name suffix in
// INSTANTIATE_TEST_SUITE_P.
const char* Name(State s) {
    switch (s) {
    case State::NoController: return "NoController";
    case State::Initialised: return "Initialised";
    case State::DemoMultiAxis: return "DemoMultiAxis";
    case State::DemoSingleAxis: return "DemoSingleAxis";
    case State::AsyncReplyPending: return "AsyncReplyPending";
    case State::LongReplies: return "LongReplies";
    }
    return "?";
}

// GoogleTest finds this by argument lookup when it prints a State in failure output.
void PrintTo(State s, std::ostream* out) { *out << Name(s); }

// A line that answers every command at once with as many 600-character
// lines as the command expects, so that every text output has more to hand
// out than a caller's buffer holds.
class FloodingLine : public zeltest::FakeSerial {
public:
    using FakeSerial::FakeSerial;
    // The base class sends and records first. If it fails, nothing is delivered and the failure is
    // passed on. For two expected lines the reply is 2 * (600 + 2) = 1204 characters. A zero or
    // negative count builds an empty reply, so nothing is delivered.
    bool TransmitText(const std::string& text, int expectedLines, int& written) override {
        if (!FakeSerial::TransmitText(text, expectedLines, written)) return false;
        std::string reply;
        for (int i = 0; i < expectedLines; ++i) reply += std::string(600, '7') + "\r\n";
        if (!reply.empty()) Deliver(reply);
        return true;
    }
};

// What a call may change about the state; when it did, the state is set up
// again before the next call.
struct Snapshot {
    // The fields a hostile call can disturb. When any of them differs from the entry values, the
    // whole state is rebuilt before the next call.
    bool controller = false, connected = false, waiting = false;
    int axes = 0, type = 0, signalMode = 0, interfaceKind = 0;
    // Compared only by address, so a replaced line object counts as a change even when every flag
    // matches.
    const void* serial = nullptr;
    bool operator==(const Snapshot& o) const {
        return controller == o.controller && connected == o.connected && waiting == o.waiting && axes == o.axes &&
               type == o.type && signalMode == o.signalMode && interfaceKind == o.interfaceKind &&
               serial == o.serial;
    }
};

// Reads the library's controller directly rather than through the exported calls, so taking a
// snapshot changes nothing.
Snapshot Take() {
    Snapshot s;
    const zel::TController* c = zel::Controller();
    // Without a controller every field keeps its default, which is how NoController is recognised.
    if (!c) return s;
    s.controller = true;
    s.connected = c->bCConnected;
    s.waiting = c->bCWaitingForReply;
    s.axes = c->AxesCount();
    s.type = c->ucCType;
    s.signalMode = c->ucCSignalMode;
    s.interfaceKind = c->nCInterface;
    s.serial = c->pCSerial.get();
    return s;
}

class HostileInput : public LibraryFixture, public ::testing::WithParamInterface<State> {
protected:
    // The table file must be in place and the directory current before Load, since Enter runs the
    // library right after.
    void SetUp() override {
        // A command table, so that ExecuteCommand with -1 lines validates.
        dir_.Write("QUBRACOM.DAT", zeltest::SampleTable());
        cwd_ = std::make_unique<zeltest::ScopedCurrentDirectory>(dir_.path());
        Load("[Startup]\nMode=DEMO\n");
        Enter();
    }
    // Leave runs first so a moved-out controller goes back into the library before the fixture's
    // own teardown. The process-wide handlers and the demo error flag are reset so they cannot
    // affect the next test. The directory is restored only after that teardown.
    void TearDown() override {
        Leave();
        ZelSetMessageBoxHandler(nullptr, nullptr);
        ZelSetEventPump(nullptr, nullptr);
        zel::demo::SetDemoErrorPending(false);
        LibraryFixture::TearDown();
        cwd_.reset();
    }

    // A fresh library in the state of the test.
    void Enter() {
        // Tears down whatever the previous call left and attaches anew. The same Enter serves both
        // the first setup and every rebuild inside the test loop.
        zel::KvCleanupDll();
        ASSERT_TRUE(zel::ZelLibraryAttach());
        // The protocol on for every line class, so that hostile texts go
        // through its formatting too; output flag 2 writes the lines nowhere.
        zel::KvDiagProtSetupFile(true,
                                 zel::kLogEnd | zel::kLogData | zel::kLogDefault16 | zel::kLogError |
                                     zel::kLogTrace | zel::kLogTickPrefix,
                                 2);
        ASSERT_TRUE(zel::ProtocolOn());
        // Clears message state left by earlier calls, so the new state starts with none pending.
        zel::ResetMessageState();
        ZelSetMessageBoxHandler(QuietBox, nullptr);
        const State state = GetParam();
        if (state == State::NoController) {
            // The library's controller is moved into the fixture, which leaves the interface with
            // none. Leave is the only place that moves it back.
            saved_ = std::move(zel::Interface().controller);
        } else if (state == State::DemoSingleAxis) {
            // Five axes, so that axis number 5 of the hostile set is valid.
            ASSERT_EQ(InitController(ZEL_TYPE_PRUSK, 5, 1, 9600, 0, 0, 0), 0);
            ASSERT_EQ(OpenController(), 0);
        } else if (state == State::AsyncReplyPending) {
            // The fake serial line is put in place by hand and marked connected, without going
            // through OpenController. Because it sends no answer, the "p" command returns 0 with
            // the controller still waiting for its reply.
            ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, ZEL_MSG_DEFAULT, 0x100A04), 0);
            zel::TController& c = C();
            c.nCInterface = zel::kInterfaceSerial;
            zeltest::FakeSerial& line = zeltest::InstallFakeSerial(c);
            line.SetActive(true);
            c.bCConnected = true;
            char reply[256];
            ASSERT_EQ(ExecuteCommand("p", 1, reply), 0);
            ASSERT_TRUE(c.bCWaitingForReply);
        } else if (state == State::LongReplies) {
            // The flooding line is handed to the controller's unique_ptr, so the controller owns
            // it and frees it when it goes.
            ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), 0);
            zel::TController& c = C();
            c.nCInterface = zel::kInterfaceSerial;
            auto line = std::make_unique<FloodingLine>(&c);
            line->SetActive(true);
            c.pCSerial = std::move(line);
            c.bCConnected = true;
        } else {
            // Covers Initialised and DemoMultiAxis. Only DemoMultiAxis goes on to open.
            ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0), 0);
            if (state == State::DemoMultiAxis) {
                ASSERT_EQ(OpenController(), 0);
            }
        }
        // The handle is set up before the snapshot is taken, and the snapshot is what every later
        // call is compared against.
        EnterHandle(state);
        entered_ = Take();
    }
    void EnterHandle(State state) {
        // A reference to the global, so ZelCreateController stores the new handle where
        // HostileHandle reads it.
        ZelController*& h = gHostileHandle;
        ASSERT_EQ(ZelCreateController(&h), ZEL_OK) << ZelLastErrorText();
        if (state == State::NoController) {
            // The handle is created and then destroyed, so in this state the handle forms always
            // receive one that is already destroyed.
            ASSERT_EQ(ZelDestroyController(h), ZEL_OK);
            return;
        }
        // Every other state gets a demo handle with three axes. It stays only initialised in
        // Initialised and is opened in all the others, including AsyncReplyPending and
        // LongReplies.
        ASSERT_EQ(ZelSetDemoH(h, 1), ZEL_OK);
        ASSERT_EQ(InitControllerH(h, ZEL_TYPE_DEFAULT, 3, 0, 0, 0, 0, 0), ZEL_OK) << ZelLastErrorText();
        if (state != State::Initialised) {
            ASSERT_EQ(OpenControllerH(h), ZEL_OK) << ZelLastErrorText();
        }
    }
    void Leave() {
        // Only NoController fills saved_, so every other state leaves the library's controller
        // untouched here.
        if (saved_) zel::Interface().controller = std::move(saved_);
    }

    std::unique_ptr<zeltest::ScopedCurrentDirectory> cwd_;
    std::unique_ptr<zel::TController> saved_;
    Snapshot entered_;
    // Declared before the ScopedClock that takes it, so the clock is built first and removed last.
    zel::VirtualClock clock_{5000};
    zel::ScopedClock scoped_{clock_};
};

TEST_P(HostileInput, EveryCallReturnsAHeaderCodeAndStaysInsideItsBuffers) {
    // Texts: null, empty, 10,000 characters (a number, and a command of many
    // words at a page end), and a short number at a page end.
    std::string longNumber = "0." + std::string(9997, '0') + "1";
    std::string manyWords;
    while (manyWords.size() < 10000) manyWords += "1 ";
    manyWords.resize(10000);
    PageEndText shortAtPageEnd("12.5"), longAtPageEnd(manyWords);
    // A writable heap copy, since a call may rewrite its command text in place.
    std::vector<char> longText(longNumber.begin(), longNumber.end());
    longText.push_back('\0');
    char empty[1] = "";
    char* const texts[] = {nullptr, empty, longText.data(), shortAtPageEnd.data(), longAtPageEnd.data()};
    const char* const textNames[] = {"null", "empty", "10000 characters", "page end", "10000 at page end"};
    // Paired by index with sizes: 0 with 0, -1 with 1, INT_MIN with 7, INT_MAX with 256 and 5 with
    // 512.
    const int numbers[] = {0, -1, INT_MIN, INT_MAX, 5};
    const size_t sizes[] = {0, 1, 7, 256, kBufferSize};

    // All eight buffers and the four ints are shared by every set. Only which pointers are passed
    // changes between sets.
    std::vector<std::vector<unsigned char>> buffers(kOutputs, std::vector<unsigned char>(kBufferSize));
    int ints[4] = {};
    std::vector<Args> sets;
    // Five texts times five numbers make 25 sets for every call.
    for (size_t t = 0; t < 5; ++t) {
        for (size_t n = 0; n < 5; ++n) {
            Args a{std::string(textNames[t]) + ", " + std::to_string(numbers[n]), texts[t], numbers[n], sizes[n], {},
                   {}};
            for (int k = 0; k < kOutputs; ++k) {
                // Null text: all outputs null; long text: only the first
                // given; page end, many words: every other one.
                const bool given = t == 1 || t == 3 || (t == 2 && k == 0) || (t == 4 && k % 2 == 0);
                a.out[k] = given ? reinterpret_cast<char*>(buffers[static_cast<size_t>(k)].data()) : nullptr;
                if (k < 4) a.intOut[k] = given ? &ints[k] : nullptr;
            }
            sets.push_back(a);
        }
    }

    // Every bad result and every overrun is counted, but only the first 20 are reported, so one
    // broken call cannot bury the output.
    int failures = 0;
    for (const Call& call : Calls()) {
        for (Args& a : sets) {
            // Canaries and texts are renewed before each call, so one call's writes can never hide
            // another call's overrun.
            for (auto& b : buffers) std::memset(b.data(), kCanary, b.size());
            std::memcpy(longText.data(), longNumber.c_str(), longNumber.size() + 1);
            shortAtPageEnd.Restore();
            longAtPageEnd.Restore();
            empty[0] = '\0';

            // A call that crashes stops the whole test process. That is how the "without faulting"
            // requirement is enforced.
            const int result = call.run(a);
            if (!Acceptable(call.returns, result) && ++failures <= 20)
                ADD_FAILURE() << call.name << " (" << a.name << ") in " << Name(GetParam()) << " returned "
                              << result;
            // With UpToSize and a size of 512 the limit equals the buffer length, so nothing in
            // the buffer is checked.
            size_t limit = 0;
            switch (call.writes) {
            case Writes::Nothing: limit = 0; break;
            case Writes::Up256: limit = 256; break;
            case Writes::UpToSize: limit = a.size; break;
            case Writes::Token64: limit = 64; break;
            }
            // Buffers that were passed as null are checked too, and must still hold only canaries.
            for (int k = 0; k < kOutputs; ++k) {
                const auto& b = buffers[static_cast<size_t>(k)];
                for (size_t i = limit; i < b.size(); ++i) {
                    if (b[i] == kCanary) continue;
                    if (++failures <= 20)
                        ADD_FAILURE() << call.name << " (" << a.name << ") in " << Name(GetParam())
                                      << " wrote byte " << i << " of buffer " << k << " (limit " << limit << ")";
                    // Only the first changed byte in a buffer is reported. With an Up256 call that
                    // wrote 300 bytes, the message names byte 256.
                    break;
                }
            }
            // Leave comes before Enter, so NoController gets its controller back before Enter
            // moves it out again into a fresh library.
            if (!(Take() == entered_)) {
                Leave();
                Enter();
                // An assertion inside Enter only leaves Enter itself, so the test stops here
                // instead of calling into a half-built state.
                if (HasFatalFailure()) return;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Test names end in the state's name, for example
// States/HostileInput.EveryCallReturnsAHeaderCodeAndStaysInsideItsBuffers/NoController.
INSTANTIATE_TEST_SUITE_P(States, HostileInput,
                         ::testing::Values(State::NoController, State::Initialised, State::DemoMultiAxis,
                                           State::DemoSingleAxis, State::AsyncReplyPending, State::LongReplies),
                         [](const ::testing::TestParamInfo<State>& info) { return std::string(Name(info.param)); });

// The table above holds every call the header exports.
TEST(HostileInputTable, CoversEveryExportedCall) {
    // The header is read from the source tree at run time, so adding a declaration to it makes
    // this test fail until the table has an entry for it.
    std::ifstream in(std::string(ZELCOMM_TEST_SOURCE_DIR) + "/../include/zelcomm/zelcomm.h");
    std::stringstream header;
    header << in.rdbuf();
    const std::string text = header.str();
    // An empty text here means the file could not be read.
    ASSERT_FALSE(text.empty());
    std::set<std::string> exported, covered;
    // Lines "ZELCOMM_API <type> Name(": the name is the word before the parenthesis.
    for (size_t at = text.find("ZELCOMM_API "); at != std::string::npos; at = text.find("ZELCOMM_API ", at + 1)) {
        // Only an occurrence that begins a line counts as a declaration. An occurrence at the very
        // start of the file is skipped too.
        if (at == 0 || text[at - 1] != '\n') continue;  // the macro's own definition
        // Takes the first '(' after the macro, so the declaration's name must come before any
        // parenthesis on that line.
        size_t end = text.find('(', at);
        if (end == std::string::npos) break;
        // Walks back over letters, digits and '_'. From "ZELCOMM_API int ZelCommTest(" it stops at
        // the space and keeps "ZelCommTest".
        size_t begin = end;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_'))
            --begin;
        exported.insert(text.substr(begin, end - begin));
    }
    for (const Call& call : Calls()) {
        std::string name = call.name;
        // Cutting at '(' merges "InitController(with a known type)" with "InitController", so two
        // table entries may cover one exported name.
        covered.insert(name.substr(0, name.find('(')));
    }
    // Guards against a parse that silently finds too few names and would then compare two nearly
    // empty sets.
    EXPECT_GT(exported.size(), 80u);
    // Set equality fails both when an exported call has no entry and when an entry names something
    // the header does not export.
    EXPECT_EQ(exported, covered);

}

// ---- A whole demo session ----------------------------------------------------

class DemoSession : public LibraryFixture {
protected:
    // The same virtual clock as the parameterised fixture, installed for the session's whole life.
    zel::VirtualClock clock_{5000};
    zel::ScopedClock scoped_{clock_};
};

// The session passes only under the leak checkers named above. Without them it just checks the
// results of each call.
TEST_F(DemoSession, LoadToUnloadLeavesNothingAllocated) {
    ZelSetMessageBoxHandler(QuietBox, nullptr);
    Load("[Startup]\nMode=DEMO\n");
    // The same 0x51 is later given to ZelSetWindowProc, so the two refer to the same value.
    ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0x51, ZEL_MSG_DEFAULT, 0), 0);
    ASSERT_EQ(OpenController(), 0);
    char reply[256], pos[4][256], low[4][256], high[4][256];
    int status = -1;
    EXPECT_EQ(ExecuteCommand("identify", 1, reply), 0);
    EXPECT_EQ(SetVelocity("20"), 0);
    // The fourth axis gets a null text.
    EXPECT_EQ(MoveAbsoluteAutoReply("10", "20,5", "-3", nullptr), 0);
    EXPECT_EQ(GetPos(pos[0], pos[1], pos[2], pos[3]), 0);
    // Low and high limits are read in pairs, one pair per axis.
    EXPECT_EQ(GetLimits(low[0], high[0], low[1], high[1], low[2], high[2], low[3], high[3]), 0);
    EXPECT_EQ(Calibrate(), 0);
    EXPECT_EQ(GetStatus(&status), 0);
    EXPECT_EQ(CloseController(), 0);
    // Asynchronous replies to a window: posted messages are freed as well.
    EXPECT_EQ(ZelSetWindowProc(0x51, IgnoreMessage, nullptr), 0);
    // Reinitialises the controller in asynchronous mode with two axes, after the first one was
    // closed.
    EXPECT_EQ(InitController(ZEL_TYPE_PRUSK, 2, 1, 9600, 0x51, ZEL_MSG_DEFAULT, ZEL_WAIT_SIGNAL_ASYNC), 0);
    EXPECT_EQ(OpenController(), 0);
    // No reply buffer is passed, and the demo reply is expected to come back as a posted message
    // instead.
    EXPECT_EQ(ExecuteCommand("1 nversion", 1, nullptr), 0);
    // Dispatching hands out at least one posted message, so its memory goes through the normal
    // path before the library is unloaded.
    EXPECT_GE(ZelDispatchMessages(), 1);
    EXPECT_EQ(CloseController(), 0);
    // Unloads before the process-wide callbacks are cleared, so nothing registered by the session
    // outlives the test.
    Unload();
    ZelSetWindowProc(0x51, nullptr, nullptr);
    ZelSetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace

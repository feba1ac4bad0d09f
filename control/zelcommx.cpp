// The ZelCommX widget: construction, the properties, the four methods for
// the host and the keyboard (Enter presses the default button).
#include "zelcommx_p.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>

#include <array>

using namespace zelcommx;

namespace {

// Only a key press counts. The keypad flag is masked off, so keypad Enter matches like Return,
// while Enter held with Shift, Ctrl or Alt does not match.
bool isEnterKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// Sets a property's value and announces a change.
template <class T, class Signal>
void assign(ZelCommX* control, T& field, const T& value, Signal changed) {
    // An equal value returns before the signal, so setting a property to its current value
    // announces nothing; for example, setPort(2) twice emits portChanged once.
    if (field == value) return;
    field = value;
    emit(control->*changed)(value);
}

}  // namespace

ZelCommXPrivate::ZelCommXPrivate(ZelCommX* owner) : q(owner) {}

ZelCommXPrivate::~ZelCommXPrivate() = default;

// The private part is made first because buildSurface and layoutSurface reach the owner through q.
// The event-filter loop below runs after buildSurface so that every child already exists and gets
// the filter.
ZelCommX::ZelCommX(QWidget* parent) : QWidget(parent), d(std::make_unique<ZelCommXPrivate>(this)) {
    setObjectName("ZelCommX");
    d->buildSurface();
    d->layoutSurface();
    // Enter anywhere in the control presses its default button.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // activated comes only from a choice by the user. The setCurrentIndex calls in
    // userControlInitialize therefore do not pass through comboControllerClick.
    connect(d->comboController, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { d->comboControllerClick(index); });
    connect(d->buttonInit, &QPushButton::clicked, this, [this] { d->buttonInitClick(); });
    connect(d->buttonOpen, &QPushButton::clicked, this, [this] { d->buttonOpenClick(); });
    connect(d->buttonClose, &QPushButton::clicked, this, [this] { d->buttonCloseClick(); });
    connect(d->buttonExecute, &QPushButton::clicked, this, [this] { d->buttonExecuteClick(); });
    connect(d->buttonTest, &QPushButton::clicked, this, [this] { d->buttonTestClick(); });

    // This runs last because it needs the built children and hooks the reply handler, which the
    // destructor unhooks.
    d->userControlInitialize();
}

// A message for this control that is still queued, or comes later, goes
// nowhere once the control is gone.
ZelCommX::~ZelCommX() { d->unhookReplyWindow(); }

// ---- Methods ----------------------------------------------------------------

int ZelCommX::ZelInit(int lControllerMode, int lAxes, int lPort, int lBaudrate) {
    // Connected drops before any attempt, so a failed init or open leaves it false and the port
    // property unchanged.
    setConnected(false);
    if (InitController(lControllerMode, lAxes, lPort, lBaudrate, d->controlWindow(), kReplyMessage,
                       kSynchronousWaitMode) != ZEL_OK) {
        d->showMessage("Init failed");
        return -1;
    }
    // OpenController may run the event loop, and the host may delete the control meanwhile.
    const QPointer<ZelCommX> alive(this);
    const int result = OpenController();
    // When the control is gone, this returns -1 without touching d.
    if (!alive) return -1;
    if (result != ZEL_OK) {
        d->showMessage(QString("OpenController failed, Error %1").arg(result));
        return -1;
    }
    // Only full success gets here. For example, ZelInit(mode, 3, 2, 9600) sets connected and port
    // to 2 and returns 2.
    setConnected(true);
    setPort(lPort);
    return lPort;
}

int ZelCommX::ZelGetPos() {
    // While not connected, this returns 1 without calling the library, and the positions keep
    // their values.
    if (!d->connected) return 1;
    // Four zero-filled buffers, so a buffer the library leaves untouched reads as empty text.
    std::array<std::array<char, kReplyBufferSize>, 4> buffers{};
    const QPointer<ZelCommX> alive(this);
    const int result =
        GetPosEx(buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data(), kReplyBufferSize);
    if (!alive) return 1;
    // On failure all four positions become empty strings. On success leading blanks go, so "
    // 12.5" becomes "12.5".
    const bool ok = result == ZEL_OK;
    setPos1(ok ? withoutLeadingBlanks(buffers[0].data()) : QString());
    setPos2(ok ? withoutLeadingBlanks(buffers[1].data()) : QString());
    setPos3(ok ? withoutLeadingBlanks(buffers[2].data()) : QString());
    setPos4(ok ? withoutLeadingBlanks(buffers[3].data()) : QString());
    return ok ? 0 : 1;
}

int ZelCommX::ZelGetPosA(int Axis) {
    // The same rules as ZelGetPos apply, but only pos1 receives the result, whichever Axis is
    // asked for.
    if (!d->connected) return 1;
    std::array<char, kReplyBufferSize> buffer{};
    const QPointer<ZelCommX> alive(this);
    const int result = GetPosAEx(buffer.data(), Axis, buffer.size());
    if (!alive) return 1;
    const bool ok = result == ZEL_OK;
    setPos1(ok ? withoutLeadingBlanks(buffer.data()) : QString());
    return ok ? 0 : 1;
}

// There is no connected check here. The reply text is dropped, and the library's result is
// returned unchanged.
int ZelCommX::ZelExecuteCommand(const QString& MyCommand, int nLinesToReply) {
    std::array<char, kReplyBufferSize> reply{};
    return ExecuteCommandEx(MyCommand.toLocal8Bit().constData(), nLinesToReply, reply.data(), reply.size());
}

// ---- Properties -------------------------------------------------------------

int ZelCommX::port() const { return d->port; }
// Each setter goes through assign, so its signal fires only on a real change.
void ZelCommX::setPort(int value) { assign(this, d->port, value, &ZelCommX::portChanged); }
int ZelCommX::baudrate() const { return d->baudrate; }
void ZelCommX::setBaudrate(int value) { assign(this, d->baudrate, value, &ZelCommX::baudrateChanged); }
int ZelCommX::axes() const { return d->axes; }
void ZelCommX::setAxes(int value) { assign(this, d->axes, value, &ZelCommX::axesChanged); }
QString ZelCommX::pos1() const { return d->pos[0]; }
void ZelCommX::setPos1(const QString& value) { assign(this, d->pos[0], value, &ZelCommX::pos1Changed); }
QString ZelCommX::pos2() const { return d->pos[1]; }
void ZelCommX::setPos2(const QString& value) { assign(this, d->pos[1], value, &ZelCommX::pos2Changed); }
QString ZelCommX::pos3() const { return d->pos[2]; }
void ZelCommX::setPos3(const QString& value) { assign(this, d->pos[2], value, &ZelCommX::pos3Changed); }
QString ZelCommX::pos4() const { return d->pos[3]; }
void ZelCommX::setPos4(const QString& value) { assign(this, d->pos[3], value, &ZelCommX::pos4Changed); }
bool ZelCommX::connected() const { return d->connected; }
void ZelCommX::setConnected(bool value) { assign(this, d->connected, value, &ZelCommX::connectedChanged); }

// ---- Size and events ----------------------------------------------------------

QSize ZelCommX::sizeHint() const { return d->surfaceSize(); }

// This equals sizeHint, so a layout never squeezes the parts below their scaled twip places.
QSize ZelCommX::minimumSizeHint() const { return d->surfaceSize(); }

// Every child carries this filter, and Enter is consumed here, so a focused child such as a line
// edit or an editable list never sees it.
bool ZelCommX::eventFilter(QObject* watched, QEvent* event) {
    if (!isEnterKey(event)) return QWidget::eventFilter(watched, event);
    d->pressDefaultButton();
    return true;
}

// This covers Enter while the control itself has focus. Any other key goes to the base class.
void ZelCommX::keyPressEvent(QKeyEvent* event) {
    if (!isEnterKey(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    d->pressDefaultButton();
}

// The base class runs first. A new font or style changes text sizes, so the scale factors and
// every place are worked out again.
void ZelCommX::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) d->layoutSurface();
}

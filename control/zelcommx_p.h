// The inside of the ZelCommX widget: its child controls, its private state
// and the procedures behind the buttons, lists and methods.
#pragma once

#include <zelcomm/zelcomm.h>
#include <zelcomm/zelcommx.h>
#include <zelcomm_common/wait_modes.h>

#include "zel_qt_bridge.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zelcommx {

// The notification message and the two wait-mode words the control uses.
constexpr unsigned kReplyMessage = ZEL_MSG_DEFAULT;
constexpr unsigned kSynchronousWaitMode = zelcommon::kWaitModeSync;
constexpr unsigned kAsynchronousWaitMode = zelcommon::kWaitModeAsync;
// Text results come back in buffers of these sizes.
constexpr size_t kReplyBufferSize = 128;
constexpr size_t kGetReplyBufferSize = 256;

const char* const kBoxTitle = "ZelCommX";

// A text result without the blanks in front of it.
QString withoutLeadingBlanks(const char* buffer);

// A whole number typed as text (blanks around it allowed), or nothing.
std::optional<int> wholeNumber(const QString& text);

// One library call of the test walk-through: sets the entry to list on
// success (none: nothing is listed) and returns the library's result.
using WalkCall = std::function<int(std::optional<QString>& entry)>;
// When a step of the walk-through scrolls ListData.
enum class Scroll { Never, AfterLabel, AfterEntry };

// One of the control's parts and its place in twips (left, top, width,
// height).
struct ChildPlace {
    QWidget* widget;
    int left;
    int top;
    int width;
    int height;
};

}  // namespace zelcommx

class ZelCommXPrivate {
public:
    explicit ZelCommXPrivate(ZelCommX* owner);
    ~ZelCommXPrivate();

    // Surface (zelcommx_surface.cpp)
    void buildSurface();
    void layoutSurface();
    QSize surfaceSize() const;

    // Procedures (zelcommx_procedures.cpp)
    void userControlInitialize();
    void comboControllerClick(int index);
    void applyControllerType();
    void hookReplyWindow();
    void unhookReplyWindow();
    bool replyMessageProc(const zelqt::WindowMessage& message);
    void buttonInitClick();
    void buttonOpenClick();
    void buttonCloseClick();
    void buttonExecuteClick();
    void buttonTestClick();

    void setDefaultButton(QPushButton* button);
    void pressDefaultButton();
    void showMessage(const QString& text);
    ZelWindow controlWindow() const { return zelqt::LibraryBridge::handleOf(q); }

    ZelCommX* q;

    QGroupBox* frame1 = nullptr;
    QLabel* label1 = nullptr;
    QLabel* label2 = nullptr;
    QLabel* label3 = nullptr;
    QLabel* label4 = nullptr;
    QComboBox* comboController = nullptr;
    QComboBox* comboAxes = nullptr;
    QComboBox* comboPort = nullptr;
    QComboBox* comboBaudrate = nullptr;
    QPushButton* buttonInit = nullptr;
    QPushButton* buttonOpen = nullptr;
    QPushButton* buttonClose = nullptr;
    QPushButton* buttonTest = nullptr;
    QGroupBox* frameQubraCommand = nullptr;
    QLineEdit* textCommand = nullptr;
    QLineEdit* textLines = nullptr;
    QPushButton* buttonExecute = nullptr;
    QListWidget* listData = nullptr;
    std::vector<zelcommx::ChildPlace> places;
    double scaleX = 1.0;
    double scaleY = 1.0;

    // Private state
    int controllerMode = ZEL_TYPE_DEFAULT;
    int replyHandlerId = 0;

    // Properties
    int port = 0;
    int baudrate = 0;
    int axes = 0;
    QString pos[4];
    bool connected = false;

private:
    void enableSettingsAfterClose();
    void disableSettings();
    std::optional<int> axesOfComboAxes();
    std::optional<int> linesOfTextLines();
    void addEntry(const QString& text);
    void scrollListData();
    bool walkStep(const char* label, const char* failure, zelcommx::Scroll scroll, const zelcommx::WalkCall& call);
    bool testIdentification();
    bool testSettings();
    bool testMotion();
    void testAsynchronousReply();
    int initController(unsigned waitMode);
};

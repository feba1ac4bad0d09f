// The main window of the demonstration program: settings, open and close,
// the test walk-through of the library's calls and raw command entry.
#pragma once

#include <zelcomm/zelcomm.h>
#include <zelcomm_common/wait_modes.h>

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace zelqt {
struct WindowMessage;
}

// Wait-mode words passed to InitController, and the notification message.
constexpr unsigned kSyncWaitMode = zelcommon::kWaitModeSync;
constexpr unsigned kAsyncWaitMode = zelcommon::kWaitModeAsync;
constexpr unsigned kReplyMessage = ZEL_MSG_DEFAULT;

class TFormZelDemo : public QWidget {
    Q_OBJECT
public:
    explicit TFormZelDemo(QWidget* parent = nullptr);
    ~TFormZelDemo() override;

    // The library's handle of this window.
    ZelWindow Handle() const;
    // Milliseconds of the pause before a single-axis test.
    static constexpr int kAxisTestPauseMs = 1000;

    // Event handlers (public so that the program's own code paths and the
    // tests name the same entry points).
    void ComboBoxControllerChange();
    void ButtonInitClick();
    void ButtonOpenClick();
    void ButtonCloseClick();
    void ButtonTestClick();
    // Returns true when the key was used (swallowed).
    bool EditCommandKeyPress(int key);
    bool Dispatch(const zelqt::WindowMessage& message);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Buffer = std::array<char, 256>;
    using CallResult = std::function<int()>;

    // Construction (form_layout.cpp).
    void CreateControls();
    void PlaceControls();
    void SetTabOrder();
    void ConnectHandlers();

    // The window's own events.
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void FillBaudrateList(int type);
    void ApplyControllerRow(int index);
    void EnableSettings(bool enable);
    void ShowClosedState();
    int SelectedType() const;
    int SelectedBaudrate() const;
    int SelectedPort() const;

    // Test routines (test_routines.cpp).
    bool RunTest();
    bool TestAllAxes();
    bool TestOneAxis(int axis);
    bool TestAllAxesSettings(int axes);
    bool TestAllAxesMoves(int axes);
    bool TestAllAxesEnd(int axes);
    bool TestOneAxisMoves(int axis);
    bool AsynchronousCheck(int axes, const char* line, const CallResult& query);
    bool Run(const QString& before, const CallResult& call);
    bool ReadPositions();
    bool WaitForStandstill();
    bool ReadPositionA(int axis);
    bool WaitForStandstillA(int axis);
    bool Calibrating(const char* calibrateLine, const CallResult& calibrate, const char* rangeLine,
                     const CallResult& range);
    void PauseWithoutInput(int ms);
    void PumpBetweenSteps();
    void SetTestAxis(int axis);

    // Messages and boxes.
    void Line(const QString& text);
    void AppendEntry(const char* text);
    // `details`: the library's reason for a failure, shown below the text.
    void ShowMessage(const QString& text, const QString& details = QString());
    static QString FailureReason();
    void ReportInitError(int axes, unsigned waitMode, int result);
    void MoveFocusAfterReply();
    // True (with a beep) while a library call waits and runs the window's
    // events: user input must not start another call then.
    bool RefusedDuringLibraryWait() const;

    char* ReplyText(int number) { return (*ReplyBuffer)[static_cast<size_t>(number - 1)].data(); }
    void EmptyBuffers(int count);

public:
    // Controls, named as their objects.
    QPushButton* ButtonOpen = nullptr;
    QPushButton* ButtonClose = nullptr;
    QPushButton* ButtonTest = nullptr;
    QCheckBox* CheckBoxCalibrate = nullptr;
    QGroupBox* GroupBoxQubraCommand = nullptr;
    QCheckBox* CheckBoxAsyncMode = nullptr;
    QLineEdit* EditCommand = nullptr;
    QLabel* Label2 = nullptr;
    QSpinBox* CSpinEditLinesExpected = nullptr;
    QLabel* Label3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QGroupBox* GroupBoxInit = nullptr;
    QLabel* Label6 = nullptr;
    QComboBox* ComboBoxController = nullptr;
    QLabel* Label5 = nullptr;
    QSpinBox* CSpinEditAxes = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBoxPort = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* ComboBoxBaudrate = nullptr;
    QPushButton* ButtonInit = nullptr;

    // State shared by the handlers.
    int ControllerType = 1;
    int InitAxes = 0;
    int InitBaudrate = 0;
    int TestAxis = 1;

private:
    std::unique_ptr<std::array<Buffer, 8>> ReplyBuffer;
    std::array<int, 4> ResultValue{};

    int handlerId_ = 0;
    bool testRunning_ = false;  // a test routine is on the stack
    bool stopTest_ = false;     // the controller was closed while it ran
    bool closing_ = false;      // the window is closing
    bool memoHasLines_ = false;     // Memo1's first line is an entry
    bool appendingToMemo_ = false;
};

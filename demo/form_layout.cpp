// The controls of the main window, their places and their tab order.
//
// Places and sizes are pixels at 96 dpi for a small 8-point font. Where the
// system font needs more room, every place is scaled by the same factor in
// that direction, so the arrangement stays and no text is clipped.
#include "form_zel_demo.h"

#include "zel_catalogue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// One row of the layout table: a rectangle in design pixels, relative to the window or to the
// group box that is the widget's parent. Rows with width 0 are labels, which keep their own size
// and are measured against room instead.
struct Place {
    QWidget* widget;
    int left, top, width, height;  // width 0: sized to its text (labels)
    int room = 0;  // a label's room: the width of the control below it
};

// A label stands this far above the control it names.
constexpr int kLabelRoom = 16;

// Room the text of a control needs beside what the style draws around it.
constexpr int kTextSlack = 4;

int TextWidth(const QWidget* w, const QString& text) { return w->fontMetrics().horizontalAdvance(text); }

// The width and height a control needs so that none of its texts is cut.
QSize NeededSize(QWidget* w, const QStringList& texts) {
    // Takes the widest of the given texts, then adds what the style draws around text for that
    // kind of control; the first matching cast decides the kind.
    const QFontMetrics fm = w->fontMetrics();
    QStyle* style = w->style();
    int textWidth = 0;
    for (const QString& text : texts) textWidth = std::max(textWidth, fm.horizontalAdvance(text));
    // Frame width counted once per side.
    const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
    if (qobject_cast<QPushButton*>(w))
        return {textWidth + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) + frame,
                fm.height() + frame + kTextSlack};
    if (qobject_cast<QCheckBox*>(w))
        return {style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                    style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w) + textWidth + kTextSlack,
                std::max(fm.height(), style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, w))};
    // A combo box takes the width of its own size hint; only its height comes from the font.
    if (auto* combo = qobject_cast<QComboBox*>(w)) return {combo->sizeHint().width(), fm.height() + kTextSlack};
    if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        // Room for three digits and a sign beside the arrows.
        QStyleOptionSpinBox option;
        option.initFrom(spin);
        option.rect = QRect(0, 0, 100, fm.height() + kTextSlack);
        option.subControls = QStyle::SC_All;
        // The arrows' width is found by asking the style for the edit field inside a
        // 100-pixel-wide probe. If the field is 80 wide, 20 pixels go to arrows and frame, plus
        // the width of "-100" and the slack.
        const QRect field = style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, spin);
        return {option.rect.width() - field.width() + TextWidth(spin, "-100") + kTextSlack,
                fm.height() + kTextSlack};
    }
    // A group box contributes width only; height 0 keeps it out of the vertical factor.
    if (qobject_cast<QGroupBox*>(w)) return {textWidth + 4 * kTextSlack, 0};
    return {textWidth + frame + kTextSlack, fm.height() + kTextSlack};
}

}  // namespace

void TFormZelDemo::CreateControls() {
    // Sets each object's name to its member name and hands the widget back, so creation, naming
    // and the cast fit on one line.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    GroupBoxInit = static_cast<QGroupBox*>(named(new QGroupBox("Settings", this), "GroupBoxInit"));
    Label6 = static_cast<QLabel*>(named(new QLabel("Type of controller", GroupBoxInit), "Label6"));
    ComboBoxController = static_cast<QComboBox*>(named(new QComboBox(GroupBoxInit), "ComboBoxController"));
    // One entry per model in model id order, as ApplyControllerRow sets the index from the model
    // id.
    ComboBoxController->addItems(zelqt::modelListLabels());
    Label5 = static_cast<QLabel*>(named(new QLabel("Axes", GroupBoxInit), "Label5"));
    CSpinEditAxes = static_cast<QSpinBox*>(named(new QSpinBox(GroupBoxInit), "CSpinEditAxes"));
    CSpinEditAxes->setRange(1, 100);
    CSpinEditAxes->setValue(3);
    Label1 = static_cast<QLabel*>(named(new QLabel("Port", GroupBoxInit), "Label1"));
    ComboBoxPort = static_cast<QComboBox*>(named(new QComboBox(GroupBoxInit), "ComboBoxPort"));
    ComboBoxPort->addItems({"COM1", "COM2", "COM3", "COM4"});
    Label4 = static_cast<QLabel*>(named(new QLabel("Baudrate", GroupBoxInit), "Label4"));
    ComboBoxBaudrate = static_cast<QComboBox*>(named(new QComboBox(GroupBoxInit), "ComboBoxBaudrate"));
    // A first list; FillBaudrateList replaces it with the chosen type's rates.
    ComboBoxBaudrate->addItems(zelqt::baudrateTexts(zelcommon::kStandardBauds));
    ButtonInit = static_cast<QPushButton*>(named(new QPushButton("Init controller", GroupBoxInit), "ButtonInit"));

    ButtonOpen = static_cast<QPushButton*>(named(new QPushButton("Open controller", this), "ButtonOpen"));
    ButtonClose = static_cast<QPushButton*>(named(new QPushButton("Close controller", this), "ButtonClose"));
    ButtonTest = static_cast<QPushButton*>(named(new QPushButton("Test", this), "ButtonTest"));
    ButtonTest->setToolTip("Start test routine");
    CheckBoxCalibrate = static_cast<QCheckBox*>(named(new QCheckBox("Calibrate", this), "CheckBoxCalibrate"));
    CheckBoxCalibrate->setToolTip("Calibrate during test routine");

    GroupBoxQubraCommand =
        static_cast<QGroupBox*>(named(new QGroupBox("QubraCommand", this), "GroupBoxQubraCommand"));
    CheckBoxAsyncMode =
        static_cast<QCheckBox*>(named(new QCheckBox("Asynchronous mode", GroupBoxQubraCommand), "CheckBoxAsyncMode"));
    // Starts with the first model's identify command; ApplyControllerRow later sets the chosen
    // model's.
    EditCommand = static_cast<QLineEdit*>(named(new QLineEdit(zelcommon::kModels[0].identifyCommand, GroupBoxQubraCommand), "EditCommand"));
    EditCommand->setToolTip("Enter Qubra command; Press enter to execute command");
    Label2 = static_cast<QLabel*>(named(new QLabel("Lines", GroupBoxQubraCommand), "Label2"));
    CSpinEditLinesExpected =
        static_cast<QSpinBox*>(named(new QSpinBox(GroupBoxQubraCommand), "CSpinEditLinesExpected"));
    // The whole int range, so any line count can be passed on to ExecuteCommand unchecked.
    CSpinEditLinesExpected->setRange(INT_MIN, INT_MAX);
    CSpinEditLinesExpected->setValue(1);

    Label3 = static_cast<QLabel*>(named(new QLabel("Status", this), "Label3"));
    Memo1 = static_cast<QPlainTextEdit*>(named(new QPlainTextEdit(this), "Memo1"));
    Memo1->setReadOnly(true);
    // Tab moves focus on rather than being taken by the list.
    Memo1->setTabChangesFocus(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Finds one factor per direction from every row first and only then moves anything, so row order
// does not matter. Children of a group box are placed relative to it.
void TFormZelDemo::PlaceControls() {
    // left, top, width, height in the window or in the group box
    const std::vector<Place> places = {
        {ButtonOpen, 8, 152, 89, 25},
        {ButtonClose, 104, 152, 89, 25},
        {ButtonTest, 8, 184, 89, 25},
        {CheckBoxCalibrate, 104, 184, 73, 17},
        {GroupBoxQubraCommand, 8, 216, 185, 73},
        {CheckBoxAsyncMode, 8, 16, 121, 17},
        {EditCommand, 8, 40, 121, 21},
        {Label2, 136, 24, 0, 0, 41},
        {CSpinEditLinesExpected, 136, 40, 41, 22},
        {Label3, 8, 296, 0, 0, 185},
        {Memo1, 8, 312, 185, 121},
        {GroupBoxInit, 8, 8, 185, 137},
        {Label6, 8, 16, 0, 0, 121},
        {ComboBoxController, 8, 32, 121, 21},
        {Label5, 136, 16, 0, 0, 41},
        {CSpinEditAxes, 136, 32, 41, 22},
        {Label1, 8, 56, 0, 0, 81},
        {ComboBoxPort, 8, 72, 81, 21},
        {Label4, 96, 56, 0, 0, 81},
        {ComboBoxBaudrate, 96, 72, 81, 21},
        {ButtonInit, 48, 104, 89, 25},
    };
    // Every caption a control can show.
    auto texts = [this](QWidget* w) -> QStringList {
        // The open button must also fit the caption shown while a connect runs.
        if (w == ButtonOpen) return {ButtonOpen->text(), "Please wait..."};
        // The test button is sized for the caption with the largest axis count of any model.
        if (w == ButtonTest)
            return {"Test", QString("Test axis %1").arg(zelcommon::Largest(&zelcommon::Model::demoMaxAxes))};
        // The command edit is measured against all identify commands.
        if (w == EditCommand) return zelqt::identifyCommands();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return {b->text()};
        if (auto* l = qobject_cast<QLabel*>(w)) return {l->text()};
        if (auto* g = qobject_cast<QGroupBox*>(w)) return {g->title()};
        return {};
    };
    // Both factors start at 1, so the layout only grows and never shrinks.
    double fx = 1.0, fy = 1.0;
    for (const Place& p : places) {
        const QSize need = NeededSize(p.widget, texts(p.widget));
        if (p.width == 0) {
            // A label needing 50 pixels over a room of 41 gives fx about 1.22. Its height is set
            // against the 16-pixel gap above its control.
            fx = std::max(fx, double(need.width()) / p.room);
            fy = std::max(fy, double(p.widget->fontMetrics().height()) / kLabelRoom);
            continue;
        }
        // Example: the open button needing 110 pixels against 89 gives fx 1.236, and every place
        // and width is then widened by that factor.
        fx = std::max(fx, double(need.width()) / p.width);
        if (need.height() > 0) fy = std::max(fy, double(need.height()) / p.height);
    }
    // A group box's title sits above its first row (16 pixels down).
    fy = std::max(fy, double(GroupBoxInit->fontMetrics().height() + kTextSlack) / kLabelRoom);

    // Rounds to the nearest pixel: 89 × 1.236 = 110.004 gives 110.
    auto sx = [fx](int v) { return int(v * fx + 0.5); };
    auto sy = [fy](int v) { return int(v * fy + 0.5); };
    for (const Place& p : places) {
        // Labels are only moved and then size themselves to their text.
        if (p.width == 0) {
            p.widget->move(sx(p.left), sy(p.top));
            p.widget->adjustSize();
        } else {
            p.widget->setGeometry(sx(p.left), sy(p.top), sx(p.width), sy(p.height));
        }
    }
}

void TFormZelDemo::SetTabOrder() {
    const std::vector<QWidget*> order = {ButtonOpen,   ButtonClose, ButtonTest,   CheckBoxCalibrate,
                                         EditCommand,  CSpinEditLinesExpected,    CheckBoxAsyncMode,
                                         Memo1,        ComboBoxController,        ComboBoxPort,
                                         ComboBoxBaudrate, CSpinEditAxes,         ButtonInit};
    // Links each control to the next in the list, giving one chain from the open button to the
    // Init button.
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// The control's parts and their places. Places are given in twips (15 a
// pixel at 96 dpi); where the font needs more room than a part has, every
// place is stretched by one factor across and one down, so that no text is
// cut and the parts keep their arrangement.
#include "zelcommx_p.h"

#include "zel_catalogue.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>

using namespace zelcommx;

namespace {

// At this rate, pixels(2760) is 184.
constexpr int kTwipsPerPixel = 15;
// The unscaled control is 2760 by 6495 twips, which is 184 by 433 pixels.
constexpr int kControlWidthTwips = 2760;
constexpr int kControlHeightTwips = 6495;
// The first part inside a frame starts this far below the frame's top: the
// frame's caption must fit above it.
constexpr int kFrameCaptionTwips = 240;
// Room a framed text needs beyond the text itself (frame and inner margin).
constexpr int kFramedTextPadding = 6;
// Button text needs this many pixels beyond its width, for the button's frame.
constexpr int kButtonTextPadding = 12;
// The caption indent is counted on both sides of a frame's title.
constexpr int kFrameCaptionIndent = 16;

// Every text a list may show, so that the room does not depend on the entries
// of the moment.
const QStringList kControllerEntries = zelqt::modelListLabels();
// The widest axis count over all models, written as text.
const QStringList kWidestAxes = {QString::number(zelcommon::Largest(&zelcommon::Model::controlMaxAxes))};
const QStringList kPortEntries = {"COM1", "COM2", "COM3", "COM4"};
const QStringList kWidestBaudrates = zelqt::baudrateTexts(zelcommon::kFastBauds);  // the longest list
const QStringList kCommandTexts = zelqt::identifyCommands();
const QStringList kLinesTexts = {"-1"};

// The result is a double to keep fractions, so 255 twips give 17 pixels and 1215 give 81.
double pixels(int twips) { return double(twips) / kTwipsPerPixel; }

// An empty list gives 0.
int widestText(const QFontMetrics& metrics, const QStringList& texts) {
    int widest = 0;
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest;
}

// The size a part needs to show its texts in full.
QSize neededSize(QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    const int framedHeight = metrics.height() + kFramedTextPadding;
    if (auto* label = qobject_cast<QLabel*>(widget))
        return QSize(metrics.horizontalAdvance(label->text()), metrics.height());
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return QSize(metrics.horizontalAdvance(button->text()) + kButtonTextPadding, framedHeight);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // The zelcommxTexts property is set by makeCombo. The style then adds the arrow and frame
        // around the widest text.
        const QStringList texts = combo->property("zelcommxTexts").toStringList();
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const QSize contents(widestText(metrics, texts), metrics.height());
        const QSize styled = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, combo);
        return QSize(styled.width(), framedHeight);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // For line edits the property is set in buildSurface; without it the width would be the
        // padding alone.
        const QStringList texts = edit->property("zelcommxTexts").toStringList();
        return QSize(widestText(metrics, texts) + kFramedTextPadding, framedHeight);
    }
    if (auto* frame = qobject_cast<QGroupBox*>(widget))
        return QSize(metrics.horizontalAdvance(frame->title()) + 2 * kFrameCaptionIndent, 0);
    // Other parts, such as ListData, never raise the scale.
    return QSize(0, 0);
}

template <class W>
W* makePart(QWidget* parent, const char* name) {
    // The parent owns the new part and deletes it with itself.
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = makePart<QLabel>(parent, name);
    label->setText(QString::fromLatin1(text));
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, bool enabled) {
    auto* button = makePart<QPushButton>(parent, name);
    button->setText(QString::fromLatin1(text));
    button->setEnabled(enabled);
    // Only the control's own default button is pressed by Enter.
    button->setAutoDefault(false);
    return button;
}

QComboBox* makeCombo(QWidget* parent, const char* name, bool editable, const QStringList& items,
                     const QStringList& roomFor) {
    auto* combo = makePart<QComboBox>(parent, name);
    combo->setEditable(editable);
    // Typed text never becomes a new entry.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    // Room is kept for the current items plus any extra texts the list may show later.
    combo->setProperty("zelcommxTexts", items + roomFor);
    return combo;
}

}  // namespace

void ZelCommXPrivate::buildSurface() {
    // Parts made with a frame as parent are placed in that frame's coordinates.
    frame1 = makePart<QGroupBox>(q, "Frame1");
    frame1->setTitle("Settings");
    label4 = makeLabel(frame1, "Label4", "Type of controller");
    comboController = makeCombo(frame1, "ComboController", true, kControllerEntries, {});
    // This edit text is replaced once userControlInitialize selects an entry.
    comboController->setEditText("Combo1");
    label3 = makeLabel(frame1, "Label3", "Axes");
    // applyControllerType rebuilds these starting items for each model.
    comboAxes = makeCombo(frame1, "ComboAxes", true, {"4", "3", "2", "1"}, kWidestAxes);
    comboAxes->setEditText("ComboAxes");
    label1 = makeLabel(frame1, "Label1", "Port");
    comboPort = makeCombo(frame1, "ComboPort", false, kPortEntries, {});
    label2 = makeLabel(frame1, "Label2", "Baudrate");
    comboBaudrate = makeCombo(frame1, "ComboBaudrate", false, zelqt::baudrateTexts(zelcommon::kStandardBauds),
                              kWidestBaudrates);
    buttonInit = makeButton(frame1, "ButtonInit", "Init controller", true);
    buttonOpen = makeButton(q, "ButtonOpen", "Open controller", false);
    buttonClose = makeButton(q, "ButtonClose", "Close controller", false);
    buttonTest = makeButton(q, "ButtonTest", "Test", false);
    frameQubraCommand = makePart<QGroupBox>(q, "FrameQubraCommand");
    frameQubraCommand->setTitle("Qubra command");
    textCommand = makePart<QLineEdit>(frameQubraCommand, "TextCommand");
    // applyControllerType replaces this with the chosen model's identify command.
    textCommand->setText(zelcommon::kModels[0].identifyCommand);
    textCommand->setProperty("zelcommxTexts", kCommandTexts);
    textLines = makePart<QLineEdit>(frameQubraCommand, "TextLines");
    textLines->setText("1");
    textLines->setProperty("zelcommxTexts", kLinesTexts);
    buttonExecute = makeButton(frameQubraCommand, "ButtonExecute", "Execute", false);
    listData = makePart<QListWidget>(q, "ListData");

    // Each place is left, top, width and height in twips. Parts inside a frame are measured from
    // the frame's corner; for example, TextCommand sits 360 twips below the top of
    // FrameQubraCommand.
    places = {
        {frame1, 120, 0, 2535, 2055},         {label4, 120, 240, 1455, 255},
        {comboController, 120, 480, 1575, 315}, {label3, 1800, 240, 615, 255},
        {comboAxes, 1800, 480, 615, 315},     {label1, 120, 840, 615, 255},
        {comboPort, 120, 1080, 1095, 315},    {label2, 1320, 840, 735, 255},
        {comboBaudrate, 1320, 1080, 1095, 315}, {buttonInit, 600, 1560, 1215, 375},
        {buttonOpen, 120, 2160, 1215, 375},   {buttonClose, 1440, 2160, 1215, 375},
        {buttonTest, 120, 2640, 1215, 375},   {frameQubraCommand, 120, 3120, 2535, 1335},
        {textCommand, 120, 360, 1695, 375},   {textLines, 1920, 360, 495, 375},
        {buttonExecute, 600, 840, 1215, 375}, {listData, 120, 4560, 2535, 1815},
    };
}

void ZelCommXPrivate::layoutSurface() {
    // The factors restart from 1, so a smaller font brings them back to the unscaled places.
    scaleX = 1.0;
    scaleY = 1.0;
    for (const ChildPlace& place : places) {
        const QSize needed = neededSize(place.widget);
        // The largest need over all parts wins. For example, Init controller is 1215 twips, or 81
        // pixels, wide; if its text needs 97 pixels, scaleX becomes about 1.198 for every place.
        scaleX = std::max(scaleX, needed.width() / pixels(place.width));
        scaleY = std::max(scaleY, needed.height() / pixels(place.height));
        if (qobject_cast<QGroupBox*>(place.widget))
            scaleY = std::max(scaleY, place.widget->fontMetrics().height() / pixels(kFrameCaptionTwips));
    }
    for (const ChildPlace& place : places) {
        // Edges are rounded on their own and sizes taken as the difference, so two parts that
        // share an edge still share it after rounding.
        const int left = int(std::lround(pixels(place.left) * scaleX));
        const int top = int(std::lround(pixels(place.top) * scaleY));
        const int right = int(std::lround(pixels(place.left + place.width) * scaleX));
        const int bottom = int(std::lround(pixels(place.top + place.height) * scaleY));
        place.widget->setGeometry(left, top, right - left, bottom - top);
    }
    // This tells layouts that the size hint changed with the new factors.
    q->updateGeometry();
}

QSize ZelCommXPrivate::surfaceSize() const {
    // The control grows by the same two factors as its parts.
    return QSize(int(std::lround(pixels(kControlWidthTwips) * scaleX)),
                 int(std::lround(pixels(kControlHeightTwips) * scaleY)));
}

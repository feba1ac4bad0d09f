// Answers the message boxes a test provokes: every box that opens is
// recorded and closed with its OK button (or handed to a test's own
// action), as a user would.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

struct SeenBox {
    QString title;
    QString text;
    int buttonCount = 0;
    bool hasOk = false;
    QString owner;  // objectName of the box's parent
};

class BoxWatcher : public QObject {
public:
    // Called instead of pressing OK; the box is closed afterwards if it is
    // still there.
    using Action = std::function<void(QMessageBox*)>;

    BoxWatcher() {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, &BoxWatcher::answer);
        timer_.start();
    }

    QList<SeenBox> boxes;
    Action action;

    QStringList texts() const {
        QStringList result;
        for (const SeenBox& box : boxes) result << box.text;
        return result;
    }

private:
    void answer() {
        // An action may destroy windows: hold each one by a guard.
        QList<QPointer<QMessageBox>> open;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QMessageBox*>(widget)) open.append(found);
        for (QPointer<QMessageBox> box : open) {
            if (!box || !box->isVisible()) continue;
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            boxes.append({box->windowTitle(), box->text(), int(box->buttons().size()), ok != nullptr,
                          box->parentWidget() ? box->parentWidget()->objectName() : QString()});
            if (action) action(box);
            if (box) box->done(QMessageBox::Ok);
        }
    }

    QTimer timer_;
};

// Looking at a ZelCommX the way a user sees it: its parts by object name,
// their entries, and which buttons are enabled and which is the default.
#pragma once

#include <zelcomm/zelcommx.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTest>

template <class T>
T* part(const QWidget* control, const char* name) {
    T* found = control->findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("ZelCommX has no part %s", name);
    return found;
}

inline QStringList itemsOf(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

inline QStringList entriesOf(const QWidget* control) {
    const auto* list = part<QListWidget>(control, "ListData");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
}

inline void click(const QWidget* control, const char* button) { part<QPushButton>(control, button)->click(); }

// "lists: <enabled settings lists> | enabled: <enabled buttons> | default:
// <default buttons>", with the parts' names shortened.
inline QString stateOf(const QWidget* control) {
    QStringList lists, enabled, defaults;
    for (const char* name : {"ComboController", "ComboAxes", "ComboPort", "ComboBaudrate"})
        if (part<QComboBox>(control, name)->isEnabled()) lists << QString(name).mid(5);
    for (const char* name : {"ButtonInit", "ButtonOpen", "ButtonClose", "ButtonTest", "ButtonExecute"}) {
        const auto* button = part<QPushButton>(control, name);
        if (button->isEnabled()) enabled << QString(name).mid(6);
        if (button->isDefault()) defaults << QString(name).mid(6);
    }
    return QString("lists: %1 | enabled: %2 | default: %3")
        .arg(lists.join(' '), enabled.join(' '), defaults.join(' '));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

class QObject;

class QWidget;

// The display language: which one, whether it is written right to left, and the
// translation of whole windows by label. The dictionary itself is mdlDB::DictRs.
namespace mdlLang
{

// langId of the display language.
extern qint16 DefaultLang;
// The display language is written right to left.
extern bool IsRTL;
// The locale of the display language, for month and day names (the system's locale when
// Qt does not know the language's English name).
extern QLocale DisplayLocale;

// First character upper-cased, the rest unchanged.
QString UCaseFirst(const QString& text);

// The label of a control: window name + control name with its first character upper-cased.
QString ControlLabel(const QString& windowName, const QString& controlName);

// Loads DefaultLang, IsRTL and the dictionary, in that order, from the database (statements
// 1 to 3). Returns the SETTINGS row's holdTime so the caller need not read it again.
// Database errors reach the caller, and the current language stays as it was.
qint32 LoadLanguage();

// The shipped language (langId) of the first of uiLanguages (BCP 47 names, most wanted first,
// as QLocale::uiLanguages gives them) that is shipped; English when none of them is.
// Reads LANGS; database errors reach the caller.
int SystemLanguage(const QStringList& uiLanguages);

// The first run's display language: SystemLanguage of the system locale, written to the
// SETTINGS row. Database errors reach the caller.
void PickSystemLanguage();

// The window's controls in creation order: named widgets and menu actions, without the
// inner parts of Qt's own widgets and without the windows it owns (its pop-up menus are
// its own).
QList<QObject*> Controls(QWidget* window);

// Translates and mirrors a whole window: its caption from the window name (empty when the
// label is missing), then every named control in creation order, menu actions included.
// Text boxes and combo boxes keep their text. Reports no errors.
void TranslateForm(QWidget* window);

// Mirrors the x position of absolutely placed controls so that the window reads from the
// right when rtl is true; calling it again with false restores the positions exactly.
void MirrorControls(QWidget* window, bool rtl);

// Places an absolutely placed control x pixels from its parent's leading edge: the left edge,
// or the right edge while its window is mirrored. Layout rules written for left to right
// use this so that they hold in both directions.
void SetLeft(QWidget* control, int x);

} // namespace mdlLang

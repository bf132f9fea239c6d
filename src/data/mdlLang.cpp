// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/mdlLang.h"

#include "data/mdlDB.h"
#include "platform/Dialogs.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace mdlLang
{

qint16 DefaultLang = 1;
bool IsRTL = false;
QLocale DisplayLocale = QLocale::system();

namespace
{

// The language whose English name Qt gives as englishName ("Hebrew", "German").
QLocale LocaleOf(const QString& englishName)
{
    for (int l = QLocale::AnyLanguage + 1; l <= QLocale::LastLanguage; ++l) {
        const auto language = QLocale::Language(l);
        if (QLocale::languageToString(language).compare(englishName, Qt::CaseInsensitive) == 0) {
            return QLocale(language);
        }
    }
    return QLocale::system();
}

// The language of a shipped row, by its English name as Qt spells it.
QLocale::Language LanguageOf(const QString& englishName)
{
    for (int l = QLocale::AnyLanguage + 1; l <= QLocale::LastLanguage; ++l) {
        const auto language = QLocale::Language(l);
        if (QLocale::languageToString(language).compare(englishName, Qt::CaseInsensitive) == 0) {
            return language;
        }
    }
    return QLocale::AnyLanguage;
}

// Marks a window whose absolutely placed controls are currently mirrored.
constexpr const char* MirroredProperty = "zaftMirrored";

// The window's own controls: named by us. Qt names some inner parts of its widgets
// ("qt_scrollarea_viewport" ...); those belong to their widget, not to the window.
bool IsControl(const QObject* object)
{
    const QString name = object->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// A window given a parent (the about window of the settings window) is still a window of its
// own: it translates and mirrors itself. A pop-up menu is part of the window that owns it.
bool InOtherWindow(const QObject* object, const QWidget* window)
{
    for (const QObject* o = object; o && o != window; o = o->parent()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (w && w->isWindow() && !qobject_cast<const QMenu*>(w)) {
            return true;
        }
    }
    return false;
}

bool IsTextEntry(const QObject* control)
{
    return qobject_cast<const QLineEdit*>(control) || qobject_cast<const QComboBox*>(control) ||
           qobject_cast<const QTextEdit*>(control) ||
           qobject_cast<const QPlainTextEdit*>(control) ||
           qobject_cast<const QAbstractSpinBox*>(control);
}

void SetAlignment(QObject* control)
{
    const QMetaObject* meta = control->metaObject();
    const int index = meta->indexOfProperty("alignment");
    if (index < 0 || !meta->property(index).isWritable()) {
        return;
    }
    QMetaProperty property = meta->property(index);
    const auto current = Qt::Alignment(property.read(control).toInt());
    const Qt::Alignment horizontal = IsRTL ? Qt::AlignRight : Qt::AlignLeft;
    property.write(control, QVariant::fromValue(int((current & ~Qt::AlignHorizontal_Mask) |
                                                    horizontal | Qt::AlignAbsolute)));
}

void SetCaption(QObject* control, const QString& text)
{
    // Drawn controls carry their text in "Caption"; Qt's own in "text" or "title".
    for (const char* name : {"Caption", "text", "title"}) {
        const int index = control->metaObject()->indexOfProperty(name);
        if (index >= 0 && control->metaObject()->property(index).isWritable()) {
            control->metaObject()->property(index).write(control, text);
            return;
        }
    }
}

bool IsPlacedByHand(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    if (!parent || w->isWindow()) {
        return false;
    }
    return !parent->layout() || parent->layout()->indexOf(const_cast<QWidget*>(w)) < 0;
}

// Qt's own texts (a message box's Yes and No, an input box's Cancel, a text field's context
// menu, the calendar's tips) in the display language, from Qt's catalogues where they are
// installed (qt6-translations-l10n), else Qt's English. Only a change of language touches the
// catalogue: installing one sends every widget a language change.
void UseQtTexts(const QLocale& locale, bool rtl)
{
    if (!QCoreApplication::instance()) {
        return;
    }
    static QTranslator* loaded = nullptr;
    static QLocale::Language loadedFor = QLocale::English;
    const QLocale::Language language = locale.language();
    if (language != loadedFor) {
        delete loaded; // removes it from the application
        loaded = nullptr;
        loadedFor = language;
        if (language != QLocale::English && language != QLocale::C) {
            auto* translator = new QTranslator(QCoreApplication::instance());
            if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
                QCoreApplication::installTranslator(translator);
                loaded = translator;
            } else {
                delete translator;
            }
        }
    }
    // The application stays left to right, though Qt's Hebrew catalogue would turn it: in a
    // right-to-left application Qt writes every date and time field's parts backwards
    // (12:00:24 as 24:00:12). Our windows set their own direction, and what Qt makes for
    // them (context menus, owned message boxes) follows theirs; a box without an owner is
    // told by Dialogs.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
    Dialogs::SetRightToLeft(rtl);
}

} // namespace

QString UCaseFirst(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    return text.left(1).toUpper() + text.mid(1);
}

QString ControlLabel(const QString& windowName, const QString& controlName)
{
    return windowName + UCaseFirst(controlName);
}

int SystemLanguage(const QStringList& uiLanguages)
{
    QList<std::pair<QLocale::Language, int>> shipped;
    int english = 1;
    QSqlQuery langs = mdlDB::ExecuteSQL(mdlDB::Sql::SelectLangs());
    while (langs.next()) {
        const int id = langs.value(QStringLiteral("langId")).toInt();
        const QLocale::Language language =
            LanguageOf(langs.value(QStringLiteral("langEngName")).toString());
        shipped.append({language, id});
        if (language == QLocale::English) {
            english = id;
        }
    }
    for (const QString& name : uiLanguages) {
        const QLocale::Language wanted = QLocale(name).language();
        for (const auto& [language, id] : shipped) {
            if (language == wanted && language != QLocale::AnyLanguage) {
                return id;
            }
        }
    }
    return english;
}

void PickSystemLanguage()
{
    mdlDB::ExecuteCommit(
        mdlDB::Sql::UpdateDefaultLang(SystemLanguage(QLocale::system().uiLanguages())));
}

qint32 LoadLanguage()
{
    QSqlQuery settings = mdlDB::ExecuteSQL(mdlDB::Sql::SelectSettings());
    if (!settings.next()) {
        throw mdlDB::DbError("the SETTINGS row is missing");
    }
    const auto langId = qint16(settings.value(QStringLiteral("defaultLang")).toInt());
    const qint32 holdTime = settings.value(QStringLiteral("holdTime")).toInt();

    QSqlQuery lang = mdlDB::ExecuteSQL(mdlDB::Sql::SelectLang(langId));
    if (!lang.next()) {
        throw mdlDB::DbError("the display language has no LANGS row");
    }
    const bool rtl = lang.value(QStringLiteral("isRTL")).toBool();
    const QLocale locale = LocaleOf(lang.value(QStringLiteral("langEngName")).toString());

    QSqlQuery dict = mdlDB::ExecuteSQL(mdlDB::Sql::SelectDict(langId));
    mdlDB::LoadDict(dict);
    // Only a language read whole replaces the current one: a failed load leaves every
    // window in the language it shows.
    DefaultLang = langId;
    IsRTL = rtl;
    DisplayLocale = locale;
    UseQtTexts(locale, rtl);
    return holdTime;
}

void MirrorControls(QWidget* window, bool rtl)
{
    if (window->property(MirroredProperty).toBool() == rtl) {
        return;
    }
    // Mirroring about the parent's width is its own inverse, so switching back restores
    // every position exactly. Controls inside layouts are mirrored by Qt itself.
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!IsControl(w) || !IsPlacedByHand(w) || InOtherWindow(w, window)) {
            continue;
        }
        const int parentWidth = w->parentWidget()->width();
        w->move(parentWidth - w->x() - w->width(), w->y());
    }
    window->setProperty(MirroredProperty, rtl);
}

void SetLeft(QWidget* control, int x)
{
    const QWidget* parent = control->parentWidget();
    if (parent && control->window()->property(MirroredProperty).toBool()) {
        x = parent->width() - x - control->width();
    }
    control->move(x, control->y());
}

QList<QObject*> Controls(QWidget* window)
{
    QList<QObject*> controls;
    for (QObject* object : window->findChildren<QObject*>()) {
        if (IsControl(object) && (object->isWidgetType() || qobject_cast<QAction*>(object)) &&
            !InOtherWindow(object, window)) {
            controls << object;
        }
    }
    return controls;
}

void TranslateForm(QWidget* window)
{
    const Qt::LayoutDirection direction = IsRTL ? Qt::RightToLeft : Qt::LeftToRight;
    window->setLayoutDirection(direction);
    MirrorControls(window, IsRTL);

    const QString windowName = window->objectName();
    try {
        window->setWindowTitle(mdlDB::GetWord(windowName));
    } catch (const mdlDB::DbError&) {
        // No dictionary yet: the caption stays as it is.
    }

    for (QObject* control : Controls(window)) {
        auto* widget = qobject_cast<QWidget*>(control);
        SetAlignment(control);
        if (widget) {
            widget->setLayoutDirection(direction);
        }
        if (IsTextEntry(control) || !mdlDB::DictRs) {
            continue;
        }
        if (const auto text = mdlDB::FindWord(ControlLabel(windowName, control->objectName()))) {
            SetCaption(control, *text);
        }
    }
}

} // namespace mdlLang

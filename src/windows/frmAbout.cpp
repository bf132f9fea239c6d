// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/frmAbout.h"

#include "chrome/GraphicButton.h"
#include "chrome/LinkLabel.h"
#include "chrome/RoundedCorners.h"
#include "chrome/TitleBand.h"
#include "chrome/Twips.h"
#include "chrome/WindowKeys.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "platform/Dialogs.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QUrl>
#include <QVersionNumber>

frmAbout::frmAbout(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(437, 313);

    auto label = [this](const char* name, const QString& text, QRect geometry) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        return l;
    };
    auto picture = [this](const char* name, int index, QPoint at) {
        return ::picClose::Place(this, name, index, at);
    };

    const TitleBand band = TitleBand::Place(this, QRect(600, 75, 5000, 270));
    lblCaption = band.lblCaption;
    picLogo = band.picLogo;
    picClose = band.picClose;

    picBigLogo = picture("picBigLogo", 1, Twips::toPixels(QPoint(360, 720)));
    lblDescription =
        label("lblDescription", QStringLiteral("Hold email after sending, schedule your emails"),
              Twips::rect(2520, 720, 3840, 540));
    lblDescription->setWordWrap(true);
    lblVersion = label("lblVersion", QStringLiteral("Version"), Twips::rect(2520, 1320, 3840, 255));
    lblVisit = label("lblVisit", QStringLiteral("Visit us at:"), Twips::rect(360, 1800, 6000, 255));
    lblLink = new LinkLabel(QStringLiteral("https://zaft.example.org/"), this);
    lblLink->setObjectName(QStringLiteral("lblLink"));
    lblLink->setGeometry(Twips::rect(360, 2100, 6000, 255));
    connect(lblLink, &LinkLabel::Click, this, &frmAbout::lblLink_Click);

    // An etched separator: a grey line with a white one just below it.
    Line1 = new QFrame(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Sunken);
    Line1->setGeometry(Twips::rect(120, 3060, 6400 - 120, 30));
    QPalette etch = Line1->palette();
    etch.setColor(QPalette::Dark, QColor(128, 128, 128));
    etch.setColor(QPalette::Light, Qt::white);
    Line1->setPalette(etch);

    lblDisclaimer = label("lblDisclaimer", QString(), Twips::rect(360, 3180, 4400, 1200));
    QFont small = lblDisclaimer->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lblDisclaimer->setFont(small);
    lblDisclaimer->setWordWrap(true);

    cmdOK = new GraphicButton(this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setUpDown(0);
    cmdOK->setCaption(QStringLiteral("OK"));
    cmdOK->move(Twips::toPixels(QPoint(5160, 3960)));
    connect(cmdOK, &GraphicButton::Click, this, &frmAbout::UnloadMe);

    RoundedCorners = new ::RoundedCorners(this);
    RoundedCorners->setGeometry(8, 32, 421, 273);
    RoundedCorners->setTitleSpace(0);

    // The keyboard: the link, OK, the close picture; OK is the default and has the focus,
    // and Escape closes the window as OK does.
    WindowKeys::OrderTabs(this);
    WindowKeys::SetDialogButtons(this, cmdOK, cmdOK);
    cmdOK->setFocus();

    // Load: the designer takes the window over, then the texts of the current language.
    fd = new frmDesigner(this);
    fd->setClient(this);
    connect(fd, &frmDesigner::Quit, this, &frmAbout::fd_Quit);
    lblCaption->setText(windowTitle());
    ReDesign();
}

frmAbout::~frmAbout() = default;

QString frmAbout::VersionText()
{
    const QVersionNumber v = QVersionNumber::fromString(QStringLiteral(ZAFT_VERSION));
    return QStringLiteral("%1.%2.%3")
        .arg(v.majorVersion())
        .arg(v.minorVersion())
        .arg(v.microVersion());
}

void frmAbout::set_opener(QWidget* op)
{
    mOpener = op;
    if (op) {
        setWindowIcon(op->windowIcon());
    }
}

void frmAbout::ReDesign()
{
    mdlLang::TranslateForm(this);
    const QString about = mdlDB::WordOrEmpty(QStringLiteral("About"));
    const QString version = mdlDB::WordOrEmpty(QStringLiteral("Version"));
    const QString caption = about + QLatin1Char(' ') + Dialogs::AppTitle;
    lblCaption->setText(caption);
    setWindowTitle(caption);
    lblVersion->setText(version + QLatin1Char(' ') + VersionText());
    setLayoutDirection(mdlLang::IsRTL ? Qt::RightToLeft : Qt::LeftToRight);
    lblDisclaimer->setWordWrap(true);
    // For assistive technology: the link is described by the line above it, the logos carry
    // the program's name.
    lblLink->setAccessibleDescription(lblVisit->text());
    picLogo->setAccessibleName(Dialogs::AppTitle);
    picBigLogo->setAccessibleName(Dialogs::AppTitle);
}

void frmAbout::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The display language changed while the window is open.
    if (event->type() == QEvent::LanguageChange) {
        ReDesign();
    }
}

void frmAbout::UnloadMe()
{
    close();
}

void frmAbout::fd_Quit()
{
    close();
}

void frmAbout::lblLink_Click()
{
    // Whether the desktop could open it is not examined: a link that cannot be opened
    // simply opens nothing.
    QDesktopServices::openUrl(QUrl::fromUserInput(lblLink->text()));
}

-- SPDX-License-Identifier: GPL-3.0-or-later
-- The pristine Zaft database. The build turns this into data77.mdb beside the program;
-- the first start of each user copies that file into the user's data folder.
-- Text columns compare without regard to case, as the program's look-ups expect.
PRAGMA encoding = 'UTF-8';
-- The version of LANGS and DICT. Raise it with every change to either: a user's database made
-- from an older pristine copy gets both tables replaced at the next start (SETTINGS, EXCLUDE
-- and MSGQUEUE stay).
PRAGMA user_version = 4;
BEGIN TRANSACTION;

CREATE TABLE SETTINGS (
    ID          INTEGER PRIMARY KEY,
    defaultLang INTEGER NOT NULL,
    holdTime    INTEGER NOT NULL
);

CREATE TABLE LANGS (
    langId      INTEGER PRIMARY KEY,
    langName    TEXT COLLATE NOCASE NOT NULL,
    langEngName TEXT COLLATE NOCASE NOT NULL,
    isRTL       INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE DICT (
    langId    INTEGER NOT NULL REFERENCES LANGS (langId),
    wordLabel TEXT COLLATE NOCASE NOT NULL,
    wordText  TEXT COLLATE NOCASE NOT NULL,
    PRIMARY KEY (langId, wordLabel)
);

CREATE TABLE EXCLUDE (
    email TEXT COLLATE NOCASE NOT NULL
);

-- One row per held mail. MSGID: where the mail was last seen (its entry id); HOLDMARK: the
-- mark Zaft sets on the mail, which survives its moves; INTENT: what it is on its way to.
CREATE TABLE MSGQUEUE (
    MSGID    TEXT COLLATE NOCASE NOT NULL,
    SUBJ     TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    HOLDMARK TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    INTENT   INTEGER NOT NULL DEFAULT 0
);

-- English, two minutes of grace.
INSERT INTO SETTINGS (ID, defaultLang, holdTime) VALUES (1, 1, 120);

INSERT INTO LANGS (langId, langName, langEngName, isRTL) VALUES (1, 'English', 'English', 0);
INSERT INTO LANGS (langId, langName, langEngName, isRTL) VALUES (2, 'עברית', 'Hebrew', 1);
INSERT INTO LANGS (langId, langName, langEngName, isRTL) VALUES (3, 'Deutsch', 'German', 0);
INSERT INTO LANGS (langId, langName, langEngName, isRTL) VALUES (4, 'Français', 'French', 0);
INSERT INTO LANGS (langId, langName, langEngName, isRTL) VALUES (5, 'Español', 'Spanish', 0);

-- English
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettings', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsFrmDelay', 'Delay settings');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblDelay', 'Delay messages for');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblPeriod_0', 'days');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblPeriod_1', 'hours');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblPeriod_2', 'minutes');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblPeriod_3', 'seconds');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsFrmDispLang', 'Display language');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblSelLang', 'Select display language');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsFrmExcludeList', 'Exclude list');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsLblExcludeList', 'Recipients to send to immediately');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsCmdAdd', 'Add');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsCmdEdit', 'Edit');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsCmdRemove', 'Remove');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsCmdSave', 'Save');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsCmdCancel', 'Cancel');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsChkAutostart', 'Start Zaft when I log in');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsMPopupSys', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsMRestore', 'Settings');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsMShowAll', 'Show all');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsMExit', 'Exit');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsMAbout', 'About');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSettingsPicClose', 'Close');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ReqExclude', 'E-mail address to send to immediately:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'REQSURE', 'Remove the selected addresses?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ReqKeepRunning', 'This desktop has no notification area. Keep Zaft running in the background? It goes on holding your outgoing mail, and starting Zaft again brings this window back. Otherwise Zaft exits.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ZaftMenu', 'Zaft - mail on hold');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'TrayTipHolding', 'Zaft - mails held: %1');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'TrayTipIdle', 'Zaft - nothing held');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'TrayTipOff', 'Zaft - not holding: no mail client running');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ReqExitHeld', 'Mails held and waiting to be sent: %1. They stay unsent in your mail client and are held again when Zaft starts next time. Mail you send from now on is not held. Exit Zaft?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ErrSave', 'The settings could not be saved. Your changes are still in the window.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ErrLoad', 'The settings could not be read from the database.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ErrSaveBusy', 'Another program is using Zaft''s data file. Please try again in a moment.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ErrSaveReadOnly', 'Zaft''s data file cannot be written. Please ask your system administrator.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'txtToolTipTo', 'To:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'txtToolTipSubject', 'Subject:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonlblMsgTxt', 'Sending in');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTimeErr1', 'The chosen time has already passed. Please choose a later time.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'About', 'About');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'Version', 'Version');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloon', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonCmdHold', '     Hold');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonCmdSendNow', 'Send Now');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonLblSetDelTime', 'Set delivery time');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonLblAttach', 'Attachment?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonLblMsgInfo', 'Message Info');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonLblMsg', 'Sending in');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmBaloonPicClose', 'Close');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTime', 'Select Time');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTimeLblCaption', 'Select Time');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTimeCmdOk', 'OK');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTimeCmdCancel', 'Cancel');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTimePicClose', 'Close');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTimeDatePicker', 'Delivery date');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmSelTimeTimePicker', 'Delivery time');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAbout', 'About Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutLblCaption', 'About Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutLblDescription', 'Hold email after sending, schedule your emails');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutLblVersion', 'Version');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutLblVisit', 'Visit us at:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutLblLink', 'https://zaft.example.org/');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutLblDisclaimer', 'This program is free software: you may copy, change and share it under the GNU General Public License, version 3 or later. It comes with no warranty.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutCmdOK', 'OK');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'frmAboutPicClose', 'Close');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ErrDbRebuilt', 'Zaft''s database was damaged. It was set aside as "%1" and a new one was made; your settings, exclude list and held mails were carried over as far as they could be read.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ErrNotHeld', 'Zaft could not hold the mail "%1": its database refused to record it. The mail was not sent; it is still in your mail client (Drafts). Please send it again.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (1, 'ErrMailLost', 'Zaft cannot find the held mail "%1" in your mail client any more, so Zaft did not send it. Please look for it in your mail client.');

-- Hebrew
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettings', 'זאפט');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblCaption', 'זאפט');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsFrmDelay', 'הגדרות השהיה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblDelay', 'השהה הודעות למשך');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblPeriod_0', 'ימים');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblPeriod_1', 'שעות');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblPeriod_2', 'דקות');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblPeriod_3', 'שניות');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsFrmDispLang', 'שפת תצוגה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblSelLang', 'בחר שפת תצוגה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsFrmExcludeList', 'רשימת החרגה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsLblExcludeList', 'נמענים לשליחה מיידית');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsCmdAdd', 'הוסף');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsCmdEdit', 'ערוך');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsCmdRemove', 'הסר');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsCmdSave', 'שמור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsCmdCancel', 'ביטול');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsChkAutostart', 'הפעל את Zaft בעת הכניסה למערכת');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsMPopupSys', 'זאפט');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsMRestore', 'הגדרות');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsMShowAll', 'הצג הכל');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsMExit', 'יציאה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsMAbout', 'אודות');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSettingsPicClose', 'סגור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ReqExclude', 'כתובת דואר לשליחה מיידית:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'REQSURE', 'להסיר את הכתובות שנבחרו?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ReqKeepRunning', 'בשולחן עבודה זה אין אזור הודעות. להשאיר את Zaft פועל ברקע? הוא ימשיך לעכב את הדואר היוצא שלך, והפעלה חוזרת של Zaft תחזיר חלון זה. אחרת Zaft ייסגר.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ZaftMenu', 'זאפט - דואר בהמתנה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'TrayTipHolding', 'זאפט - דואר מעוכב: %1');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'TrayTipIdle', 'זאפט - אין דואר מעוכב');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'TrayTipOff', 'זאפט - לא מעכב: אין תוכנת דואר פועלת');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ReqExitHeld', 'דואר מעוכב הממתין לשליחה: %1. הוא נשאר לא נשלח בתוכנת הדואר שלך ויעוכב שוב בהפעלה הבאה של Zaft. דואר שתשלח מעכשיו לא יעוכב. לצאת מ-Zaft?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ErrSave', 'לא ניתן היה לשמור את ההגדרות. השינויים שלך עדיין בחלון.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ErrLoad', 'לא ניתן היה לקרוא את ההגדרות ממסד הנתונים.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ErrSaveBusy', 'תוכנה אחרת משתמשת כעת בקובץ הנתונים של Zaft. נא לנסות שוב בעוד רגע.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ErrSaveReadOnly', 'לא ניתן לכתוב לקובץ הנתונים של Zaft. נא לפנות למנהל המערכת.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'txtToolTipTo', 'אל:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'txtToolTipSubject', 'נושא:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonlblMsgTxt', 'נשלח בעוד');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTimeErr1', 'המועד שנבחר כבר עבר. נא לבחור מועד מאוחר יותר.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'About', 'אודות');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'Version', 'גרסה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloon', 'זאפט');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonLblCaption', 'זאפט');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonCmdHold', '     עצור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonCmdSendNow', 'שלח עכשיו');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonLblSetDelTime', 'קבע מועד שליחה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonLblAttach', 'קובץ מצורף?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonLblMsgInfo', 'פרטי ההודעה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonLblMsg', 'נשלח בעוד');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmBaloonPicClose', 'סגור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTime', 'בחירת מועד');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTimeLblCaption', 'בחירת מועד');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTimeCmdOk', 'אישור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTimeCmdCancel', 'ביטול');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTimePicClose', 'סגור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTimeDatePicker', 'תאריך המשלוח');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmSelTimeTimePicker', 'שעת המשלוח');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAbout', 'אודות זאפט');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutLblCaption', 'אודות זאפט');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutLblDescription', 'עיכוב דואר לאחר השליחה ותזמון הודעות');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutLblVersion', 'גרסה');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutLblVisit', 'בקרו אותנו:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutLblLink', 'https://zaft.example.org/');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutLblDisclaimer', 'תוכנה זו היא תוכנה חופשית: מותר להעתיק, לשנות ולהפיץ אותה לפי הרישיון הציבורי הכללי של GNU, גרסה 3 ומעלה. היא ניתנת ללא כל אחריות.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutCmdOK', 'אישור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'frmAboutPicClose', 'סגור');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ErrDbRebuilt', 'מסד הנתונים של Zaft נפגם. הוא הועבר הצידה בשם "%1" ונוצר מסד חדש; ההגדרות, רשימת ההחרגה והדואר המוחזק הועברו אליו ככל שניתן היה לקרוא אותם.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ErrNotHeld', 'Zaft לא הצליח להחזיק את ההודעה "%1": מסד הנתונים שלו סירב לרשום אותה. ההודעה לא נשלחה; היא עדיין בתוכנת הדואר שלך (טיוטות). נא לשלוח אותה שוב.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (2, 'ErrMailLost', 'Zaft אינו מוצא עוד את ההודעה המוחזקת "%1" בתוכנת הדואר שלך, ולכן לא שלח אותה. נא לחפש אותה בתוכנת הדואר.');

-- German
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettings', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsFrmDelay', 'Verzögerung');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblDelay', 'Nachrichten zurückhalten für');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblPeriod_0', 'Tage');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblPeriod_1', 'Stunden');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblPeriod_2', 'Minuten');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblPeriod_3', 'Sekunden');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsFrmDispLang', 'Anzeigesprache');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblSelLang', 'Anzeigesprache wählen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsFrmExcludeList', 'Ausnahmeliste');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsLblExcludeList', 'Empfänger für sofortiges Senden');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsCmdAdd', 'Hinzufügen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsCmdEdit', 'Bearbeiten');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsCmdRemove', 'Entfernen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsCmdSave', 'Speichern');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsCmdCancel', 'Abbrechen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsChkAutostart', 'Zaft bei der Anmeldung starten');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsMPopupSys', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsMRestore', 'Einstellungen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsMShowAll', 'Alle anzeigen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsMExit', 'Beenden');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsMAbout', 'Über');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSettingsPicClose', 'Schließen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ReqExclude', 'E-Mail-Adresse für sofortiges Senden:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'REQSURE', 'Die ausgewählten Adressen entfernen?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ReqKeepRunning', 'Dieser Desktop hat keinen Infobereich. Zaft im Hintergrund weiterlaufen lassen? Zaft hält Ihre ausgehenden Mails weiter zurück, und ein erneuter Start von Zaft holt dieses Fenster zurück. Andernfalls wird Zaft beendet.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ZaftMenu', 'Zaft - zurückgehaltene Mails');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'TrayTipHolding', 'Zaft - zurückgehaltene Mails: %1');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'TrayTipIdle', 'Zaft - nichts zurückgehalten');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'TrayTipOff', 'Zaft - hält nichts zurück: kein Mailprogramm läuft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ReqExitHeld', 'Zurückgehaltene Mails, die auf den Versand warten: %1. Sie bleiben ungesendet in Ihrem Mailprogramm und werden beim nächsten Start von Zaft wieder zurückgehalten. Mails, die Sie ab jetzt senden, werden nicht zurückgehalten. Zaft beenden?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ErrSave', 'Die Einstellungen konnten nicht gespeichert werden. Ihre Änderungen stehen noch im Fenster.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ErrLoad', 'Die Einstellungen konnten nicht aus der Datenbank gelesen werden.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ErrSaveBusy', 'Ein anderes Programm verwendet gerade die Datendatei von Zaft. Bitte versuchen Sie es gleich noch einmal.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ErrSaveReadOnly', 'Die Datendatei von Zaft kann nicht beschrieben werden. Bitte wenden Sie sich an Ihren Systemadministrator.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'txtToolTipTo', 'An:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'txtToolTipSubject', 'Betreff:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonlblMsgTxt', 'Wird gesendet in');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTimeErr1', 'Der gewählte Zeitpunkt liegt in der Vergangenheit. Bitte wählen Sie einen späteren.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'About', 'Über');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'Version', 'Version');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloon', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonCmdHold', '     Halten');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonCmdSendNow', 'Jetzt senden');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonLblSetDelTime', 'Sendezeit festlegen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonLblAttach', 'Anhang?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonLblMsgInfo', 'Nachricht');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonLblMsg', 'Wird gesendet in');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmBaloonPicClose', 'Schließen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTime', 'Zeit wählen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTimeLblCaption', 'Zeit wählen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTimeCmdOk', 'OK');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTimeCmdCancel', 'Abbrechen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTimePicClose', 'Schließen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTimeDatePicker', 'Zustelldatum');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmSelTimeTimePicker', 'Zustellzeit');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAbout', 'Über Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutLblCaption', 'Über Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutLblDescription', 'E-Mails nach dem Senden zurückhalten und zeitgesteuert versenden');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutLblVersion', 'Version');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutLblVisit', 'Besuchen Sie uns:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutLblLink', 'https://zaft.example.org/');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutLblDisclaimer', 'Dieses Programm ist freie Software: Sie dürfen es unter der GNU General Public License, Version 3 oder später, kopieren, ändern und weitergeben. Es kommt ohne jede Gewährleistung.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutCmdOK', 'OK');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'frmAboutPicClose', 'Schließen');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ErrDbRebuilt', 'Die Datenbank von Zaft war beschädigt. Sie wurde als "%1" beiseitegelegt und eine neue angelegt; Einstellungen, Ausnahmeliste und zurückgehaltene Mails wurden übernommen, soweit sie lesbar waren.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ErrNotHeld', 'Zaft konnte die Mail "%1" nicht zurückhalten: Die Datenbank hat sie nicht aufgenommen. Die Mail wurde nicht gesendet; sie liegt weiter in Ihrem Mailprogramm (Entwürfe). Bitte senden Sie sie erneut.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (3, 'ErrMailLost', 'Zaft findet die zurückgehaltene Mail "%1" in Ihrem Mailprogramm nicht mehr und hat sie daher nicht gesendet. Bitte suchen Sie sie in Ihrem Mailprogramm.');

-- French
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettings', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsFrmDelay', 'Délai d''envoi');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblDelay', 'Retenir les messages pendant');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblPeriod_0', 'jours');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblPeriod_1', 'heures');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblPeriod_2', 'minutes');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblPeriod_3', 'secondes');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsFrmDispLang', 'Langue d''affichage');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblSelLang', 'Choisissez la langue d''affichage');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsFrmExcludeList', 'Liste d''exclusion');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsLblExcludeList', 'Destinataires à envoyer immédiatement');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsCmdAdd', 'Ajouter');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsCmdEdit', 'Modifier');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsCmdRemove', 'Supprimer');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsCmdSave', 'Enregistrer');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsCmdCancel', 'Annuler');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsChkAutostart', 'Démarrer Zaft à l''ouverture de session');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsMPopupSys', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsMRestore', 'Paramètres');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsMShowAll', 'Tout afficher');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsMExit', 'Quitter');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsMAbout', 'À propos');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSettingsPicClose', 'Fermer');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ReqExclude', 'Adresse e-mail à envoyer immédiatement :');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'REQSURE', 'Supprimer les adresses sélectionnées ?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ReqKeepRunning', 'Ce bureau n''a pas de zone de notification. Laisser Zaft fonctionner en arrière-plan ? Il continue de retenir vos courriels sortants, et relancer Zaft ramène cette fenêtre. Sinon, Zaft se ferme.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ZaftMenu', 'Zaft - courrier en attente');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'TrayTipHolding', 'Zaft - courriels retenus : %1');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'TrayTipIdle', 'Zaft - rien n''est retenu');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'TrayTipOff', 'Zaft - inactif : aucun client de messagerie lancé');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ReqExitHeld', 'Courriels retenus en attente d''envoi : %1. Ils restent non envoyés dans votre client de messagerie et seront retenus à nouveau au prochain démarrage de Zaft. Le courrier que vous envoyez désormais n''est pas retenu. Quitter Zaft ?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ErrSave', 'Les paramètres n''ont pas pu être enregistrés. Vos modifications sont toujours dans la fenêtre.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ErrLoad', 'Les paramètres n''ont pas pu être lus dans la base de données.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ErrSaveBusy', 'Un autre programme utilise le fichier de données de Zaft. Veuillez réessayer dans un instant.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ErrSaveReadOnly', 'Le fichier de données de Zaft ne peut pas être modifié. Veuillez contacter votre administrateur système.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'txtToolTipTo', 'À :');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'txtToolTipSubject', 'Objet :');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonlblMsgTxt', 'Envoi dans');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTimeErr1', 'Le moment choisi est déjà passé. Veuillez choisir un moment plus tardif.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'About', 'À propos de');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'Version', 'Version');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloon', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonCmdHold', '     Retenir');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonCmdSendNow', 'Envoyer');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonLblSetDelTime', 'Choisir l''heure d''envoi');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonLblAttach', 'Pièce jointe ?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonLblMsgInfo', 'Détails');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonLblMsg', 'Envoi dans');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmBaloonPicClose', 'Fermer');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTime', 'Choisir l''heure');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTimeLblCaption', 'Choisir l''heure');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTimeCmdOk', 'OK');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTimeCmdCancel', 'Annuler');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTimePicClose', 'Fermer');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTimeDatePicker', 'Date d''envoi');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmSelTimeTimePicker', 'Heure d''envoi');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAbout', 'À propos de Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutLblCaption', 'À propos de Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutLblDescription', 'Retenez vos e-mails après l''envoi, planifiez vos envois');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutLblVersion', 'Version');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutLblVisit', 'Rendez-nous visite :');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutLblLink', 'https://zaft.example.org/');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutLblDisclaimer', 'Ce programme est un logiciel libre : vous pouvez le copier, le modifier et le diffuser selon la licence publique générale GNU, version 3 ou ultérieure. Il est fourni sans aucune garantie.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutCmdOK', 'OK');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'frmAboutPicClose', 'Fermer');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ErrDbRebuilt', 'La base de données de Zaft était endommagée. Elle a été mise de côté sous le nom "%1" et une nouvelle a été créée ; vos réglages, la liste d''exclusion et les messages retenus ont été repris dans la mesure où ils étaient lisibles.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ErrNotHeld', 'Zaft n''a pas pu retenir le message "%1" : sa base de données a refusé de l''enregistrer. Le message n''a pas été envoyé ; il est toujours dans votre messagerie (Brouillons). Veuillez l''envoyer de nouveau.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (4, 'ErrMailLost', 'Zaft ne trouve plus le message retenu "%1" dans votre messagerie ; Zaft ne l''a donc pas envoyé. Veuillez le chercher dans votre messagerie.');

-- Spanish
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettings', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsFrmDelay', 'Retraso del envío');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblDelay', 'Retener los mensajes durante');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblPeriod_0', 'días');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblPeriod_1', 'horas');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblPeriod_2', 'minutos');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblPeriod_3', 'segundos');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsFrmDispLang', 'Idioma de la interfaz');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblSelLang', 'Elija el idioma de la interfaz');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsFrmExcludeList', 'Lista de exclusión');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsLblExcludeList', 'Destinatarios de envío inmediato');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsCmdAdd', 'Añadir');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsCmdEdit', 'Editar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsCmdRemove', 'Quitar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsCmdSave', 'Guardar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsCmdCancel', 'Cancelar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsChkAutostart', 'Iniciar Zaft al iniciar sesión');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsMPopupSys', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsMRestore', 'Configuración');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsMShowAll', 'Mostrar todo');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsMExit', 'Salir');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsMAbout', 'Acerca de');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSettingsPicClose', 'Cerrar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ReqExclude', 'Dirección de correo de envío inmediato:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'REQSURE', '¿Quitar las direcciones seleccionadas?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ReqKeepRunning', 'Este escritorio no tiene área de notificación. ¿Mantener Zaft en segundo plano? Seguirá reteniendo su correo saliente y, al iniciar Zaft de nuevo, volverá esta ventana. Si no, Zaft se cierra.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ZaftMenu', 'Zaft - correo retenido');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'TrayTipHolding', 'Zaft - correos retenidos: %1');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'TrayTipIdle', 'Zaft - nada retenido');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'TrayTipOff', 'Zaft - sin retener: ningún cliente de correo en marcha');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ReqExitHeld', 'Correos retenidos que esperan su envío: %1. Quedan sin enviar en su cliente de correo y se retendrán de nuevo la próxima vez que se inicie Zaft. El correo que envíe a partir de ahora no se retiene. ¿Salir de Zaft?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ErrSave', 'No se pudo guardar la configuración. Sus cambios siguen en la ventana.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ErrLoad', 'No se pudo leer la configuración de la base de datos.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ErrSaveBusy', 'Otro programa está usando el archivo de datos de Zaft. Inténtelo de nuevo en un momento.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ErrSaveReadOnly', 'No se puede escribir en el archivo de datos de Zaft. Póngase en contacto con su administrador del sistema.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'txtToolTipTo', 'Para:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'txtToolTipSubject', 'Asunto:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonlblMsgTxt', 'Se enviará en');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTimeErr1', 'El momento elegido ya ha pasado. Elija un momento posterior.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'About', 'Acerca de');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'Version', 'Versión');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloon', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonLblCaption', 'Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonCmdHold', '     Retener');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonCmdSendNow', 'Enviar ya');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonLblSetDelTime', 'Fijar hora de envío');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonLblAttach', '¿Adjunto?');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonLblMsgInfo', 'Detalles');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonLblMsg', 'Se enviará en');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmBaloonPicClose', 'Cerrar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTime', 'Elegir hora');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTimeLblCaption', 'Elegir hora');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTimeCmdOk', 'Aceptar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTimeCmdCancel', 'Cancelar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTimePicClose', 'Cerrar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTimeDatePicker', 'Fecha de envío');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmSelTimeTimePicker', 'Hora de envío');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAbout', 'Acerca de Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutLblCaption', 'Acerca de Zaft');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutLblDescription', 'Retenga el correo tras enviarlo y programe sus envíos');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutLblVersion', 'Versión');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutLblVisit', 'Visítenos en:');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutLblLink', 'https://zaft.example.org/');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutLblDisclaimer', 'Este programa es software libre: puede copiarlo, modificarlo y distribuirlo según la Licencia Pública General de GNU, versión 3 o posterior. Se ofrece sin ninguna garantía.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutCmdOK', 'Aceptar');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'frmAboutPicClose', 'Cerrar');

INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ErrDbRebuilt', 'La base de datos de Zaft estaba dañada. Se apartó como "%1" y se creó una nueva; la configuración, la lista de exclusión y los mensajes retenidos se conservaron en la medida en que se pudieron leer.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ErrNotHeld', 'Zaft no pudo retener el mensaje "%1": su base de datos se negó a registrarlo. El mensaje no se envió; sigue en su programa de correo (Borradores). Envíelo de nuevo, por favor.');
INSERT INTO DICT (langId, wordLabel, wordText) VALUES (5, 'ErrMailLost', 'Zaft ya no encuentra el mensaje retenido "%1" en su programa de correo, así que Zaft no lo envió. Búsquelo en su programa de correo, por favor.');
COMMIT;

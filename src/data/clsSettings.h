// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QStringList>

// The user's settings as the program uses them: the hold delay, the display language and
// the exclude list, as last read from the database or saved to it. The settings window edits
// them; the holding engine reads the delay from here, so that holding a mail never depends
// on a window.
class clsSettings : public QObject
{
    Q_OBJECT
public:
    explicit clsSettings(QObject* parent = nullptr);

    // The hold delay in whole seconds.
    qint32 DelayTime() const { return mDelay; }
    // Sets the delay in memory only (a test's, or one read by a caller of its own).
    void SetDelayTime(qint32 seconds) { mDelay = seconds; }
    // The recipients that are sent to at once, in stored order.
    const QStringList& ExcludeList() const { return mExclude; }
    // Whether an address is on the exclude list, without regard to case.
    bool IsInExcludeList(const QString& address) const;
    // "Hold mail from my mail programs": Zaft runs the bridge that takes their mail.
    bool HoldBridge() const { return mHoldBridge; }
    // Whether Zaft, finding no mail account yet, may open the Accounts window at start with
    // a server of the user's mail program filled in. Off once the user said "not now".
    bool OfferImport() const { return mOfferImport; }
    // Writes that choice at once (it is not part of the settings window's Save). Throws
    // mdlDB::DbError.
    void SetOfferImport(bool offer);

    // Reads the settings row, the display language with its dictionary and the exclude list.
    // Throws mdlDB::DbError; a failed read leaves the values as they were.
    void Load();
    // Writes the language, the delay and the exclude list in one transaction. Throws
    // mdlDB::DbError; nothing is half written. Load() afterwards takes the new values up.
    void Save(qint16 langId, qint32 delaySeconds, const QStringList& exclude, bool holdBridge);

signals:
    // After each load: the language (and with it every text) may have changed.
    void Loaded();

private:
    qint32 mDelay = 0;
    QStringList mExclude;
    bool mHoldBridge = true;
    bool mOfferImport = true;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Account passwords. They are kept in the desktop's secret service (through QtKeychain:
// GNOME Keyring, KWallet, KeePassXC...) under the service "Outlook stand-in" and the
// account's name. Where no secret service answers, a password is kept in a file only the
// user can read (0600, default $XDG_CONFIG_HOME/OutlookStandin/passwords.json), and
// warning() says so, for the log and the main window.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace Transport
{

class Secrets : public QObject
{
    Q_OBJECT
public:
    explicit Secrets(QString fallbackFile, QObject* parent = nullptr);
    static QString defaultFallbackFile();
    static inline const QString Service = QStringLiteral("Outlook stand-in");

    // Without the keyring every password is in the file (for a machine without any secret
    // service, where asking would only wait for a bus timeout).
    void setKeyringEnabled(bool enabled) { m_keyring = enabled; }

    // password: nullopt when none is stored (error then says why, when something failed).
    // A read from a locked keyring makes the secret service ask the user to unlock it: the
    // read then waits until somebody has told the user why (see passwordWanted). purpose says
    // what the password is for ("send", "edit").
    using ReadDone = std::function<void(std::optional<QString> password, QString error)>;
    void read(const QString& account, ReadDone done)
    {
        read(account, QStringLiteral("send"), std::move(done));
    }
    void read(const QString& account, const QString& purpose, ReadDone done);
    // A listener has told the user that the password of that account is wanted: its reads
    // go on (and the unlock prompt appears).
    void told(const QString& account);
    // How long a read from a locked keyring waits for a listener to tell the user before
    // passwordUntold lets the reader tell them itself.
    void setAnnounceWaitMs(int ms) { m_announceWaitMs = ms; }
    // error empty: stored. warning not empty: stored in the file, not in a secret service.
    using WriteDone = std::function<void(QString error, QString warning)>;
    void write(const QString& account, const QString& password, WriteDone done);
    void remove(const QString& account, std::function<void()> done);

    // Synchronous forms for the command line (they run a local event loop).
    std::optional<QString> readNow(const QString& account, QString* error = nullptr);
    QString writeNow(const QString& account, const QString& password, QString* warning);
    void removeNow(const QString& account);

    // Not empty while some password lies in the file.
    QString fallbackWarning() const;
    QString fallbackFile() const { return m_file; }
    // The accounts whose password lies in the file.
    QStringList namesInFile() const;

Q_SIGNALS:
    void warning(const QString& text);
    // The password of that account is about to be read from a locked keyring, whose unlock
    // prompt will appear with no word of who asks: a listener tells the user, then told().
    void passwordWanted(const QString& account, const QString& purpose);
    // Nobody said told() in time: the reader tells the user itself, then says told().
    void passwordUntold(const QString& account, const QString& purpose);

private:
    std::map<QString, QString> readFile(QString* error) const;
    QString writeFile(const std::map<QString, QString>& entries) const;
    QString storeInFile(const QString& account, const QString& password);
    void removeFromFile(const QString& account);

    void readFromKeyring(const QString& account, ReadDone done);
    void whenToldOrLate(const QString& account, const QString& purpose, std::function<void()> go);

    QString m_file;
    bool m_keyring = true;
    int m_announceWaitMs = 3000;
    // Reads waiting for the user to be told, by account.
    struct Waiting {
        QString purpose;
        std::vector<std::function<void()>> reads;
        QTimer* late = nullptr;
    };
    std::map<QString, Waiting> m_waiting;
};

} // namespace Transport

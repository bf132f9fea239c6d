// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line's part about delivery: the account commands (--account-add, -list,
// -remove, -test, -trust), which work on the account file directly and need no running instance,
// and the instance's delivery settings (--accounts, --smtp-timeout, --smtp-data-timeout,
// --retry-schedule,
// --retry-limit, --no-keyring).

#include "Delivery.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>

#include <functional>
#include <memory>

namespace Transport
{
class Secrets;
}

class AccountCommands
{
public:
    AccountCommands();
    void addTo(QCommandLineParser& parser) const;

    // Reads the options; false (with why) when one is malformed.
    bool read(const QCommandLineParser& parser, QString* why);
    // An account command was given.
    bool isCommand() const { return !m_command.isEmpty(); }
    // Runs it; returns the exit code (0 done, 1 an error).
    int run();

    QString accountsFile() const { return m_accountsFile; }
    QString passwordsFile() const;
    const Transport::DeliverySettings& settings() const { return m_settings; }
    bool keyring() const { return m_keyring; }

    // What the model's Options::transport gets: a Delivery over these settings. secrets
    // outlives the model.
    std::function<std::unique_ptr<OlModel::Transport>(OlModel::Model&)>
    transportFactory(Transport::Secrets* secrets) const;

private:
    int add();
    int list();
    int remove();
    int test();
    int trust();
    // --json: what a command did, as one JSON object on standard output (for programs that
    // drive these commands, such as Zaft's Accounts window); exit codes stay the same.
    int answer(int code, QJsonObject object, const QString& text);

    QCommandLineOption m_add, m_list, m_remove, m_test, m_trustCommand, m_server, m_port,
        m_security, m_user, m_address, m_passwordStdin, m_passwordCommand, m_auth, m_trust,
        m_default, m_accounts, m_timeout, m_dataTimeout, m_schedule, m_limit, m_noKeyring, m_json,
        m_imapServer, m_imapPort, m_imapSecurity, m_imapUser, m_imapDrafts, m_imapTrust;
    QString m_command, m_name, m_accountsFile;
    Transport::Account m_account;
    bool m_readPassword = false;
    bool m_keyring = true;
    bool m_jsonOut = false;
    Transport::DeliverySettings m_settings;
    QStringList m_given;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// zaft-sendmail: a sendmail-compatible command that hands a mail to the running Outlook
// stand-in (Outlook.exe --serve) through its Unix socket, so Zaft holds it like any other.
// For mutt/neomutt, git send-email, cron and scripts. Manual: docs/mail-clients.md.
//
//   zaft-sendmail [-t] [-i|-oi] [-f sender] [-F "Full Name"] [-v] [--] [recipient ...]
//
// The message comes on standard input. -t takes the recipients from To, Cc and Bcc (added
// to those given as arguments); Bcc lines never go out. Missing From, Date and Message-ID
// are added, as a submission server does. Without -i a line holding only "." ends the
// input. Options of other sendmails that do not apply here (-oem, -odb, -B, -N, -R, -V,
// -X, -h, -C, -L, -G, -U, -bm) are accepted and ignored. Exit codes are sendmail's (sysexits):
// 0 sent, 64 usage, 65 the mail was refused, 67 a recipient was refused, 69 refused for
// another reason, 74 input error, 75 try again later (no stand-in running, 4xx), 77 not
// allowed.

#include "Message.h"
#include "PeerCheck.h"
#include "PrivateFolder.h"
#include "base/mdlPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocalSocket>
#include <QSet>
#include <QUuid>

#include <cstdio>

#include <pwd.h>
#include <unistd.h>

namespace
{

enum Exit {
    Ok = 0,
    Usage = 64,
    DataErr = 65,
    NoUser = 67,
    Unavailable = 69,
    IoErr = 74,
    TempFail = 75,
    NoPerm = 77,
};

bool g_verbose = false;

[[noreturn]] void fail(int code, const QString& text)
{
    std::fprintf(stderr, "zaft-sendmail: %s\n", qPrintable(text));
    std::exit(code);
}

QString loginName()
{
    if (const passwd* pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER", QStringLiteral("user"));
}

// A header field folded at its blanks so that its lines keep to 78 characters where a blank
// allows (RFC 5322 2.2.3); a blank inside a quoted name may fold too.
QByteArray folded(const QByteArray& field)
{
    QByteArray out;
    qsizetype lineLength = 0;
    bool first = true;
    for (const QByteArray& word : field.split(' ')) {
        if (first) {
            out = word;
            lineLength = word.size();
            first = false;
        } else if (lineLength + 1 + word.size() > 78 && !word.isEmpty()) {
            out += "\n " + word;
            lineLength = 1 + word.size();
        } else {
            out += ' ' + word;
            lineLength += 1 + word.size();
        }
    }
    return out;
}

QString fullName()
{
    if (const passwd* pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_gecos).section(u',', 0, 0).trimmed();
    return {};
}

bool isHeaderLine(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    for (qsizetype i = 0; i < colon; ++i)
        if (uchar(line.at(i)) <= 32 || uchar(line.at(i)) >= 127)
            return false;
    return true;
}

struct Parsed {
    QList<QByteArray> headerLines; // each with its continuation lines, without line ends
    QByteArray body;               // LF line ends
};

// Splits the input (any line ends) into header fields and body.
Parsed split(QByteArray data)
{
    data.replace("\r\n", "\n");
    Parsed p;
    qsizetype pos = 0;
    bool first = true;
    while (pos < data.size()) {
        qsizetype nl = data.indexOf('\n', pos);
        if (nl < 0)
            nl = data.size();
        const QByteArray line = data.mid(pos, nl - pos);
        if (line.isEmpty()) {
            pos = nl + 1;
            break;
        }
        if ((line.at(0) == ' ' || line.at(0) == '\t') && !p.headerLines.isEmpty()) {
            p.headerLines.last() += '\n' + line;
        } else if (isHeaderLine(line) || (first && line.startsWith("From "))) {
            if (!line.startsWith("From ")) // an mbox separator is no header
                p.headerLines << line;
        } else {
            break; // no (more) headers: this line is the body's
        }
        first = false;
        pos = nl + 1;
    }
    p.body = data.mid(qMin(pos, data.size()));
    return p;
}

QByteArray nameOf(const QByteArray& field)
{
    return field.left(field.indexOf(':')).trimmed().toLower();
}

class SmtpClient
{
public:
    explicit SmtpClient(const QString& path)
    {
        m_socket.connectToServer(path);
        if (!m_socket.waitForConnected(5000) && m_socket.error() == QLocalSocket::SocketAccessError)
            fail(NoPerm,
                 QStringLiteral("not allowed to submit at %1: it is another user's").arg(path));
        if (m_socket.state() != QLocalSocket::ConnectedState) {
            // Qt calls a socket file that is not there an "invalid name".
            const QString why = m_socket.error() == QLocalSocket::ServerNotFoundError
                                    ? QStringLiteral("nothing listens there")
                                    : m_socket.errorString();
            fail(TempFail, QStringLiteral("the mail client is not taking mail at %1 (%2); start "
                                          "it with \"%3 --serve\"")
                               .arg(path, why, mdlPaths::StandinExe()));
        }
        // Not a byte to a server that is not the user's own: whoever made the socket gets
        // everything said to it, the mail and its recipients.
        const auto uid = PeerCheck::unixPeerUid(int(m_socket.socketDescriptor()));
        if (!uid || *uid != getuid())
            fail(NoPerm, QStringLiteral("the socket %1 is served by %2, not by you: nothing sent")
                             .arg(path, uid ? QStringLiteral("uid %1").arg(*uid)
                                            : QStringLiteral("an unknown user")));
    }
    // Reads one (possibly multi-line) reply; returns its code.
    int read(QByteArray* text, int timeoutMs = 60000)
    {
        text->clear();
        for (;;) {
            while (!m_socket.canReadLine()) {
                if (!m_socket.waitForReadyRead(timeoutMs))
                    fail(TempFail, QStringLiteral("no answer from the mail client"));
            }
            const QByteArray line = m_socket.readLine().trimmed();
            if (g_verbose)
                std::fprintf(stderr, "<<< %s\n", line.constData());
            *text += line + ' ';
            if (line.size() < 4 || line.at(3) != '-')
                return line.left(3).toInt();
        }
    }
    void write(const QByteArray& bytes, bool show = true)
    {
        if (g_verbose && show)
            std::fprintf(stderr, ">>> %s", bytes.constData());
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0)
            if (!m_socket.waitForBytesWritten(60000))
                fail(TempFail, QStringLiteral("the mail client stopped reading"));
    }
    // Sends a command; a reply other than 2xx/3xx ends the program with an exit code.
    void command(const QByteArray& line, int failCode, int timeoutMs = 60000)
    {
        write(line + "\r\n");
        QByteArray text;
        const int code = read(&text, timeoutMs);
        if (code >= 200 && code < 400)
            return;
        exitFor(code, text, failCode);
    }
    [[noreturn]] static void exitFor(int code, const QByteArray& text, int failCode)
    {
        const int exit = code >= 400 && code < 500 ? TempFail
                         : code == 530 || code == 535 || (code == 554 && text.contains("5.7."))
                             ? NoPerm
                             : failCode;
        fail(exit, QStringLiteral("the mail client refused the mail: %1")
                       .arg(QString::fromUtf8(text.trimmed())));
    }

private:
    QLocalSocket m_socket;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool extract = false, dotEnds = true;
    QString sender, name;
    QStringList recipients;
    // Options of sendmail that take a value and that this command ignores.
    const QSet<QString> ignoredWithValue{
        QStringLiteral("B"), QStringLiteral("N"), QStringLiteral("R"), QStringLiteral("V"),
        QStringLiteral("X"), QStringLiteral("h"), QStringLiteral("C"), QStringLiteral("L")};
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--")) {
            recipients += args.mid(i + 1);
            break;
        }
        if (!a.startsWith(u'-') || a == QLatin1String("-")) {
            recipients << a;
            continue;
        }
        const QString opt = a.mid(1, 1);
        auto value = [&]() -> QString {
            if (a.size() > 2)
                return a.mid(2);
            if (i + 1 >= args.size())
                fail(Usage, QStringLiteral("%1 needs a value").arg(a));
            return args.at(++i);
        };
        if (a == QLatin1String("-t")) {
            extract = true;
        } else if (a == QLatin1String("-i") || a == QLatin1String("-oi")) {
            dotEnds = false;
        } else if (a == QLatin1String("-v")) {
            g_verbose = true;
        } else if (opt == QLatin1String("f") || opt == QLatin1String("r")) {
            sender = value();
        } else if (opt == QLatin1String("F")) {
            name = value();
        } else if (opt == QLatin1String("o") || opt == QLatin1String("G") ||
                   opt == QLatin1String("U") || a == QLatin1String("-bm")) {
            // -oem, -odb, -oQ...: delivery modes of other sendmails.
        } else if (ignoredWithValue.contains(opt)) {
            value();
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::printf("usage: zaft-sendmail [-t] [-i] [-f sender] [-F name] [-v] [--] "
                        "[recipient ...] < message\n");
            return Ok;
        } else {
            fail(Usage, QStringLiteral("the option %1 is not supported").arg(a));
        }
    }

    // The message.
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        fail(IoErr, QStringLiteral("cannot read standard input"));
    QByteArray data;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        if (line.isEmpty() && in.error() != QFileDevice::NoError)
            fail(IoErr, QStringLiteral("cannot read standard input"));
        if (dotEnds && (line == ".\n" || line == ".\r\n" || line == "."))
            break;
        data += line;
    }
    Parsed msg = split(data);

    // Recipients: the arguments (an argument may list several), then with -t the headers.
    QStringList rcpt;
    auto addAll = [&](const QString& text) {
        for (const OlModel::Address& a : OlModel::parseAddressList(text))
            if (!rcpt.contains(a.address, Qt::CaseInsensitive))
                rcpt << a.address;
    };
    for (const QString& r : recipients)
        addAll(r);
    QList<QByteArray> headers;
    bool hasFrom = false, hasDate = false, hasId = false;
    QString headerFrom;
    for (const QByteArray& field : msg.headerLines) {
        const QByteArray n = nameOf(field);
        const QString value = QString::fromUtf8(field.mid(field.indexOf(':') + 1)).simplified();
        if (extract && (n == "to" || n == "cc" || n == "bcc"))
            addAll(value);
        if (n == "bcc")
            continue; // never in what goes out
        hasFrom = hasFrom || n == "from";
        hasDate = hasDate || n == "date";
        hasId = hasId || n == "message-id";
        if (n == "from" && headerFrom.isEmpty())
            headerFrom = OlModel::parseAddressList(value).value(0).address;
        headers << field;
    }
    if (rcpt.isEmpty())
        fail(Usage, QStringLiteral("no recipients (give them as arguments, or -t to read them "
                                   "from the message)"));
    const QString fallback = loginName() + QStringLiteral("@localhost");
    if (sender.isEmpty())
        sender = headerFrom.isEmpty() ? fallback : headerFrom;
    if (!hasFrom) {
        OlModel::Message m;
        m.from = {name.isEmpty() ? fullName() : name,
                  sender == QLatin1String("<>") ? fallback : sender};
        // The stand-in's own writing of an address (quoting, encoded words), the whole
        // field: a long name spans several lines, the address on the last.
        const QList<QByteArray> lines = m.serialize().split('\n');
        QByteArray from = lines.value(0);
        for (qsizetype i = 1;
             i < lines.size() && (lines.at(i).startsWith(' ') || lines.at(i).startsWith('\t')); ++i)
            from += lines.at(i);
        from.replace('\r', "");
        headers.prepend(folded(from));
    }
    if (!hasDate)
        headers << "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8();
    if (!hasId)
        headers << "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
                       "@zaft-sendmail>";
    QByteArray out = headers.join('\n') + "\n\n" + msg.body;
    if (!out.endsWith('\n'))
        out += '\n';
    out.replace("\n", "\r\n");
    // Dot-stuffing.
    out.replace("\r\n.", "\r\n..");
    if (out.startsWith('.'))
        out.prepend('.');

    bool eightBit = false;
    for (char c : out)
        eightBit = eightBit || uchar(c) > 127;
    bool utf8Address = false;
    for (const QString& r : rcpt + QStringList{sender})
        for (QChar c : r)
            utf8Address = utf8Address || c.unicode() > 127;

    QString path = qEnvironmentVariable("ZAFT_SUBMIT_SOCKET");
    if (path.isEmpty()) {
        QString why;
        path = PrivateFolder::defaultSubmitSocket(&why);
        if (path.isEmpty())
            fail(TempFail, QStringLiteral("cannot find the mail client's socket: %1; give it "
                                          "with ZAFT_SUBMIT_SOCKET")
                               .arg(why));
    }
    SmtpClient smtp(path);
    QByteArray text;
    const int greeting = smtp.read(&text);
    if (greeting != 220)
        SmtpClient::exitFor(greeting, text, Unavailable);
    smtp.command("EHLO localhost", Unavailable);
    QByteArray mailFrom =
        "MAIL FROM:<" + (sender == QLatin1String("<>") ? QByteArray() : sender.toUtf8()) + ">";
    if (eightBit)
        mailFrom += " BODY=8BITMIME";
    if (utf8Address)
        mailFrom += " SMTPUTF8";
    smtp.command(mailFrom, DataErr);
    for (const QString& r : rcpt)
        smtp.command("RCPT TO:<" + r.toUtf8() + ">", NoUser);
    smtp.command("DATA", DataErr);
    smtp.write(out, false);
    // The answer waits for the programs attached to the mail client.
    smtp.command(".", DataErr, 300000);
    smtp.write("QUIT\r\n");
    return Ok;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ClientSetup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

Q_LOGGING_CATEGORY(lcSetup, "zaft.setup")

namespace ClientSetup
{

namespace
{

using Values = QMap<QString, std::optional<QString>>; // setting -> value; nullopt: absent

QString Digest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> ReadAll(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return f.readAll();
}

// Replaces the file at once (a crash leaves the old or the new one, never half), with the
// permissions it had, or those given for a new file.
bool WriteAll(const QString& file, const QByteArray& bytes, QString* why,
              QFile::Permissions fresh = QFile::ReadOwner | QFile::WriteOwner)
{
    const QFile::Permissions permissions =
        QFileInfo::exists(file) ? QFile::permissions(file) : fresh;
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(permissions) ||
        f.write(bytes) != bytes.size() || !f.commit()) {
        *why = QStringLiteral("%1: %2").arg(file, f.errorString());
        return false;
    }
    return true;
}

bool ProcessAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Another process holds the profile's lock: Thunderbird on Linux keeps both a symbolic link
// "lock" naming "address:+pid" and an fcntl lock on ".parentlock". A link left by a crash
// names a process that is gone and blocks nothing.
bool ProfileLocked(const QString& dir)
{
    // The link's own text, not a path it resolves to.
    char target[256] = {};
    const ssize_t n =
        ::readlink(QFile::encodeName(dir + QStringLiteral("/lock")).constData(), target, 255);
    if (n > 0) {
        const QString text = QString::fromLocal8Bit(target, int(n));
        const qsizetype plus = text.lastIndexOf(u'+');
        if (plus >= 0 && ProcessAlive(text.mid(plus + 1).toLongLong())) {
            return true;
        }
    }
    const QByteArray parent = QFile::encodeName(dir + QStringLiteral("/.parentlock"));
    const int fd = ::open(parent.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// A process of this user whose program file is called thunderbird (another user's cannot be
// read, and cannot hold this user's profile either).
bool ThunderbirdProcess()
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number || QFileInfo(proc.filePath(pid)).ownerId() != ::getuid()) {
            continue;
        }
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        const QString name = QFileInfo(exe).fileName();
        if (name == QLatin1String("thunderbird") || name == QLatin1String("thunderbird-bin")) {
            return true;
        }
    }
    return false;
}

// --- Thunderbird's prefs.js -----------------------------------------------------------------

const QRegularExpression& PrefLine()
{
    static const QRegularExpression line(
        QStringLiteral(R"re(^\s*user_pref\("((?:[^"\\]|\\.)*)",\s*(.*)\);\s*$)re"));
    return line;
}

// The value as prefs.js writes it: JS literals for numbers and booleans, else a string.
QString PrefLiteral(const QString& value)
{
    static const QRegularExpression literal(QStringLiteral("^(-?[0-9]+|true|false)$"));
    if (literal.match(value).hasMatch()) {
        return value;
    }
    QString v = value;
    v.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + v + u'"';
}

// The raw values (literals as written) of these settings in the text.
Values ReadPrefs(const QByteArray& text, const QStringList& keys)
{
    Values values;
    for (const QString& key : keys) {
        values[key] = std::nullopt;
    }
    for (const QString& line : QString::fromUtf8(text).split(u'\n')) {
        const auto m = PrefLine().match(line);
        if (m.hasMatch() && values.contains(m.captured(1))) {
            values[m.captured(1)] = m.captured(2).trimmed();
        }
    }
    return values;
}

// The text with these settings set to these raw values (or removed); a setting not there
// yet is added at the end, where Thunderbird reads it as well as anywhere.
QByteArray WritePrefs(const QByteArray& text, const Values& values)
{
    QStringList lines = QString::fromUtf8(text).split(u'\n');
    const bool endsWithNewline = text.isEmpty() || text.endsWith('\n');
    if (endsWithNewline && !lines.isEmpty()) {
        lines.removeLast();
    }
    QSet<QString> written;
    QStringList out;
    for (const QString& line : std::as_const(lines)) {
        const auto m = PrefLine().match(line);
        if (!m.hasMatch() || !values.contains(m.captured(1))) {
            out << line;
            continue;
        }
        const std::optional<QString>& value = values.value(m.captured(1));
        if (value && !written.contains(m.captured(1))) {
            out << QStringLiteral("user_pref(\"%1\", %2);").arg(m.captured(1), *value);
        }
        written.insert(m.captured(1));
    }
    for (auto i = values.constBegin(); i != values.constEnd(); ++i) {
        if (i.value() && !written.contains(i.key())) {
            out << QStringLiteral("user_pref(\"%1\", %2);").arg(i.key(), *i.value());
        }
    }
    return (out.join(u'\n') + u'\n').toUtf8();
}

// --- Thunderbird's cert_override.txt ----------------------------------------------------------

// One exception a line, as Thunderbird writes them: "host:port:<origin attributes>", the
// SHA-256 algorithm's OID, the certificate's fingerprint, each ended by a tab.
const QByteArray OverrideHeader = "# PSM Certificate Override Settings file\n"
                                  "# This is a generated file!  Do not edit.\n";

QString OverrideKey(const Bridge& bridge)
{
    return QStringLiteral("%1:%2:\t").arg(bridge.host).arg(bridge.port);
}

// The text with the line of this key replaced by line (or removed when there is none).
QByteArray WriteOverride(const QByteArray& text, const QString& key,
                         const std::optional<QString>& line)
{
    QByteArray out = text.isEmpty() ? OverrideHeader : QByteArray();
    for (const QByteArray& l : text.split('\n')) {
        if (!l.isEmpty() && !QString::fromUtf8(l).startsWith(key)) {
            out += l + '\n';
        }
    }
    if (line) {
        out += line->toUtf8() + '\n';
    }
    return out;
}

std::optional<QString> OverrideLine(const QByteArray& text, const QString& key)
{
    for (const QByteArray& l : text.split('\n')) {
        if (QString::fromUtf8(l).startsWith(key)) {
            return QString::fromUtf8(l);
        }
    }
    return std::nullopt;
}

// --- git ---------------------------------------------------------------------------------------

std::optional<QString> GitGet(const QString& file, const QString& key, bool* ok)
{
    QProcess git;
    git.start(QStringLiteral("git"), {QStringLiteral("config"), QStringLiteral("--file"), file,
                                      QStringLiteral("--get"), key});
    if (!git.waitForFinished(10000) || git.exitStatus() != QProcess::NormalExit) {
        *ok = false;
        return std::nullopt;
    }
    if (git.exitCode() == 1) { // not set
        return std::nullopt;
    }
    if (git.exitCode() != 0) {
        *ok = false;
        return std::nullopt;
    }
    QString value = QString::fromUtf8(git.readAllStandardOutput());
    if (value.endsWith(u'\n')) {
        value.chop(1);
    }
    return value;
}

bool GitSet(const QString& file, const QString& key, const std::optional<QString>& value,
            QString* why)
{
    QProcess git;
    QStringList args{QStringLiteral("config"), QStringLiteral("--file"), file};
    if (value) {
        args << key << *value;
    } else {
        args << QStringLiteral("--unset-all") << key;
    }
    git.start(QStringLiteral("git"), args);
    if (!git.waitForFinished(10000) || git.exitStatus() != QProcess::NormalExit) {
        *why = QStringLiteral("git: %1").arg(git.errorString());
        return false;
    }
    // 5: --unset of a key that is not there, which is what was wanted.
    if (git.exitCode() != 0 && !(git.exitCode() == 5 && !value)) {
        *why = QString::fromUtf8(git.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

QString ProgramKey(MailImport::Program program)
{
    return MailImport::ProgramName(program).toLower();
}

QJsonObject ToJson(const Values& values)
{
    QJsonObject o;
    for (auto i = values.constBegin(); i != values.constEnd(); ++i) {
        o[i.key()] = i.value() ? QJsonValue(*i.value()) : QJsonValue(QJsonValue::Null);
    }
    return o;
}

Values FromJson(const QJsonObject& o)
{
    Values values;
    for (auto i = o.constBegin(); i != o.constEnd(); ++i) {
        values[i.key()] =
            i.value().isString() ? std::optional<QString>(i.value().toString()) : std::nullopt;
    }
    return values;
}

QJsonArray ReadChanges(const QString& backup)
{
    const auto bytes = ReadAll(backup);
    return bytes
               ? QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("changes")).toArray()
               : QJsonArray();
}

bool WriteBackup(const QString& folder, MailImport::Program program, const QJsonArray& changes,
                 QString* why)
{
    const QJsonObject o{{QStringLiteral("program"), ProgramKey(program)},
                        {QStringLiteral("changes"), changes}};
    return WriteAll(BackupFile(folder, program), QJsonDocument(o).toJson(), why);
}

} // namespace

bool Supported(MailImport::Program program)
{
    return program == MailImport::Program::Thunderbird || program == MailImport::Program::Git;
}

QString CertificateFingerprint(const QString& pemFile)
{
    QFile f(pemFile);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray pem = f.read(1 << 20);
    static const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray end = "-----END CERTIFICATE-----";
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : pem.indexOf(end, from);
    if (to < 0) {
        return {};
    }
    const auto der = QByteArray::fromBase64Encoding(
        pem.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', ""),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!der || der.decoded.isEmpty()) {
        return {};
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(der.decoded, QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool OnlyTheUserCanChange(const QString& file)
{
    QByteArray path = QFile::encodeName(QFileInfo(file).absoluteFilePath());
    struct stat st {
    };
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    while (path != "/") {
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
        if (::stat(path.constData(), &st) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
            return false;
        }
        // Others may add names to a sticky folder but never rename or remove the user's.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            return false;
        }
    }
    return true;
}

QString BackupFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Zaft");
}

QString BackupFile(const QString& folder, MailImport::Program program)
{
    return folder + QStringLiteral("/setup-backup-%1.json").arg(ProgramKey(program));
}

bool HasBackup(const QString& folder, MailImport::Program program)
{
    return !ReadChanges(BackupFile(folder, program)).isEmpty();
}

bool Running(const MailImport::Found& found)
{
    if (found.program == MailImport::Program::Thunderbird) {
        return ProfileLocked(QFileInfo(found.source).path()) || ThunderbirdProcess();
    }
    if (found.program == MailImport::Program::Git) {
        return QFileInfo::exists(found.source + QStringLiteral(".lock"));
    }
    return false;
}

Result Apply(const MailImport::Found& found, const Bridge& bridge, const QString& folder)
{
    if (!Supported(found.program)) {
        return {Outcome::Failed, QStringLiteral("not supported")};
    }
    if (Running(found)) {
        return {Outcome::Running, {}};
    }
    const auto before = ReadAll(found.source);
    if (!before) {
        return {Outcome::Failed, QStringLiteral("%1: cannot be read").arg(found.source)};
    }
    QString why;
    Values old;
    QByteArray after;
    if (found.program == MailImport::Program::Thunderbird) {
        const QString k = QStringLiteral("mail.smtpserver.%1.").arg(found.key);
        // authMethod 1: no authentication; try_ssl 2: STARTTLS, required.
        const Values wanted{{k + QStringLiteral("hostname"), PrefLiteral(bridge.host)},
                            {k + QStringLiteral("port"), QString::number(bridge.port)},
                            {k + QStringLiteral("try_ssl"), QStringLiteral("2")},
                            {k + QStringLiteral("authMethod"), QStringLiteral("1")}};
        old = ReadPrefs(*before, wanted.keys());
        after = WritePrefs(*before, wanted);
    } else {
        Values wanted{{QStringLiteral("sendemail.smtpServer"), bridge.host},
                      {QStringLiteral("sendemail.smtpServerPort"), QString::number(bridge.port)},
                      // git's name for STARTTLS
                      {QStringLiteral("sendemail.smtpEncryption"), QStringLiteral("tls")},
                      {QStringLiteral("sendemail.smtpUser"), std::nullopt}};
        if (!bridge.certFile.isEmpty()) {
            wanted[QStringLiteral("sendemail.smtpSSLCertPath")] = bridge.certFile;
        }
        bool ok = true;
        for (auto i = wanted.constBegin(); i != wanted.constEnd(); ++i) {
            old[i.key()] = GitGet(found.source, i.key(), &ok);
        }
        if (!ok) {
            return {Outcome::Failed, QStringLiteral("git config --file %1").arg(found.source)};
        }
        // Backed up before git writes anything; the digest of what git wrote follows.
        QJsonObject change{{QStringLiteral("file"), found.source},
                           {QStringLiteral("before"), QString::fromLatin1(before->toBase64())},
                           {QStringLiteral("values"), ToJson(old)}};
        QJsonArray changes = ReadChanges(BackupFile(folder, found.program));
        changes.append(change);
        if (!QDir().mkpath(folder) || !WriteBackup(folder, found.program, changes, &why)) {
            return {Outcome::Failed, why};
        }
        for (auto i = wanted.constBegin(); i != wanted.constEnd(); ++i) {
            if (!GitSet(found.source, i.key(), i.value(), &why)) {
                return {Outcome::Failed, why};
            }
        }
        change[QStringLiteral("after")] = Digest(ReadAll(found.source).value_or(QByteArray()));
        changes.replace(changes.size() - 1, change);
        if (!WriteBackup(folder, found.program, changes, &why)) {
            return {Outcome::Failed, why};
        }
        qCInfo(lcSetup) << "git set up to send through the bridge:" << found.source;
        return {Outcome::Done, BackupFile(folder, found.program)};
    }
    QJsonArray changes = ReadChanges(BackupFile(folder, found.program));
    changes.append(QJsonObject{{QStringLiteral("file"), found.source},
                               {QStringLiteral("before"), QString::fromLatin1(before->toBase64())},
                               {QStringLiteral("after"), Digest(after)},
                               {QStringLiteral("values"), ToJson(old)}});
    const QString overrides = QFileInfo(found.source).path() + QStringLiteral("/cert_override.txt");
    const auto overridesBefore = ReadAll(overrides);
    QByteArray overridesAfter;
    if (!bridge.fingerprint.isEmpty()) {
        const QString key = OverrideKey(bridge);
        overridesAfter = WriteOverride(overridesBefore.value_or(QByteArray()), key,
                                       key + QStringLiteral("OID.2.16.840.1.101.3.4.2.1\t%1\t")
                                                 .arg(bridge.fingerprint.toUpper()));
        changes.append(QJsonObject{
            {QStringLiteral("file"), overrides},
            {QStringLiteral("kind"), QStringLiteral("certOverride")},
            {QStringLiteral("existed"), overridesBefore.has_value()},
            {QStringLiteral("before"),
             QString::fromLatin1(overridesBefore.value_or(QByteArray()).toBase64())},
            {QStringLiteral("after"), Digest(overridesAfter)},
            {QStringLiteral("values"),
             ToJson({{key, OverrideLine(overridesBefore.value_or(QByteArray()), key)}})}});
    }
    // The backup is on disk before the change is.
    if (!QDir().mkpath(folder) || !WriteBackup(folder, found.program, changes, &why) ||
        !WriteAll(found.source, after, &why) ||
        (!bridge.fingerprint.isEmpty() && !WriteAll(overrides, overridesAfter, &why))) {
        return {Outcome::Failed, why};
    }
    qCInfo(lcSetup) << "Thunderbird set up to send through the bridge:" << found.source;
    return {Outcome::Done, BackupFile(folder, found.program)};
}

Result Undo(MailImport::Program program, const QString& folder)
{
    const QString backup = BackupFile(folder, program);
    QJsonArray changes = ReadChanges(backup);
    if (changes.isEmpty()) {
        return {Outcome::NoBackup, {}};
    }
    for (const QJsonValue& v : std::as_const(changes)) {
        MailImport::Found f{program, v.toObject().value(QStringLiteral("file")).toString(), {}, {}};
        if (Running(f)) {
            return {Outcome::Running, {}};
        }
    }
    QString why;
    while (!changes.isEmpty()) {
        const QJsonObject change = changes.last().toObject();
        const QString file = change.value(QStringLiteral("file")).toString();
        const QByteArray before =
            QByteArray::fromBase64(change.value(QStringLiteral("before")).toString().toLatin1());
        const auto now = ReadAll(file);
        const bool certOverride =
            change.value(QStringLiteral("kind")).toString() == QLatin1String("certOverride");
        bool ok = true;
        if (!now || Digest(*now) == change.value(QStringLiteral("after")).toString()) {
            if (!change.value(QStringLiteral("existed")).toBool(true)) {
                ok = !now || QFile::remove(file);
                why = file;
            } else {
                ok = WriteAll(file, before, &why);
            }
        } else if (certOverride) {
            // Thunderbird added exceptions of its own since: only the bridge's goes.
            const Values values = FromJson(change.value(QStringLiteral("values")).toObject());
            for (auto i = values.constBegin(); ok && i != values.constEnd(); ++i) {
                ok = WriteAll(file, WriteOverride(*now, i.key(), i.value()), &why);
            }
        } else if (program == MailImport::Program::Thunderbird) {
            // Rewritten by Thunderbird since: only what was changed goes back.
            ok = WriteAll(
                file, WritePrefs(*now, FromJson(change.value(QStringLiteral("values")).toObject())),
                &why);
        } else {
            const Values values = FromJson(change.value(QStringLiteral("values")).toObject());
            for (auto i = values.constBegin(); ok && i != values.constEnd(); ++i) {
                ok = GitSet(file, i.key(), i.value(), &why);
            }
        }
        if (!ok) {
            return {Outcome::Failed, why};
        }
        changes.removeLast();
        // What is given back leaves the backup at once, so a failure halfway repeats nothing.
        if (changes.isEmpty()) {
            QFile::remove(backup);
        } else if (!WriteBackup(folder, program, changes, &why)) {
            return {Outcome::Failed, why};
        }
    }
    qCInfo(lcSetup) << MailImport::ProgramName(program) << "given back as it was";
    return {Outcome::Done, {}};
}

} // namespace ClientSetup

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpClient.h"
#include "SmtpWire.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <chrono>

// Runs SMTP transfers through libcurl, each on its own std::thread, and hands every result back
// through a call posted to the application object's thread. start() spawns a worker that calls
// perform(), which may run the account's password command and, for a refused bearer token, retries
// once before performOnce() builds a Transfer around a curl easy handle and classifies how it
// ended. All workers share one abort flag that progress callbacks poll, and abortAll() replaces it
// once they have been joined. Helpers compute public-key pins, run password commands, read a
// monotonic clock and add the Maildir flag "P" to message files.
Q_LOGGING_CATEGORY(lcSmtp, "zaft.standin.smtp", QtInfoMsg)

namespace Transport
{

namespace
{

QString pinOfPem(const QByteArray& pem)
{
    // A read-only memory BIO over pem's bytes; it can go as soon as PEM_read_bio_X509 has built
    // its own X509.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert)
        return {};
    const QString pin = KeyPin(cert);
    X509_free(cert);
    return pin;
}

} // namespace

QString KeyPin(X509* cert)
{
    unsigned char* der = nullptr;
    // With der null, i2d allocates the DER of the SubjectPublicKeyInfo, which OPENSSL_free
    // releases. Hashing that form gives the "sha256//" pin that CURLOPT_PINNEDPUBLICKEY compares
    // against.
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (len <= 0)
        return {};
    const QByteArray spki(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return QStringLiteral("sha256//") +
           QString::fromLatin1(
               QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
}

std::optional<QString> runPasswordCommand(const QString& command, int timeoutMs, QString* error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard input is the null device, so a command that reads it sees end of file at once
    // instead of waiting.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // timeoutMs bounds the start and the finish separately, so the whole run can take up to twice
    // that.
    if (!p.waitForStarted(timeoutMs)) {
        if (error)
            *error = QObject::tr("the password command did not start: %1").arg(p.errorString());
        return std::nullopt;
    }
    if (!p.waitForFinished(timeoutMs)) {
        // The killed process is waited for briefly so it is reaped before p goes out of scope.
        p.kill();
        p.waitForFinished(1000);
        if (error)
            *error = QObject::tr("the password command gave no answer within %1 s")
                         .arg(timeoutMs / 1000);
        return std::nullopt;
    }
    const QByteArray out = p.readAllStandardOutput();
    // indexOf gives -1 without a newline, and left(-1) keeps everything; trimmed drops a trailing
    // CR and spaces. Example: "tok\r\nmore" gives "tok".
    const QString line = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    // A zero exit code with an empty first line gets the "printed nothing" text; a non-zero code
    // gets its stderr appended when there is any.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || line.isEmpty()) {
        if (error) {
            const QString said = QString::fromUtf8(p.readAllStandardError()).trimmed();
            *error = p.exitCode() != 0
                         ? QObject::tr("the password command failed (exit code %1)%2")
                               .arg(p.exitCode())
                               .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said)
                         : QObject::tr("the password command printed nothing");
        }
        return std::nullopt;
    }
    return line;
}

qint64 monotonicNs()
{
    // Counts from the steady clock's epoch, so values mean something only as differences from
    // other monotonicNs() readings.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString withPassedFlag(const QString& file)
{
    // ":2," is looked for only after the last slash, so a folder name containing it is not
    // mistaken for the info part; with no slash the search starts at 0.
    const qsizetype slash = file.lastIndexOf(u'/');
    const qsizetype info = file.indexOf(QLatin1String(":2,"), slash + 1);
    if (info < 0)
        return file + QStringLiteral(":2,P");
    // Example: "cur/1.h:2,S" has flags "S", which becomes "PS" once sorted, giving "cur/1.h:2,PS";
    // a name without ":2," gets ":2,P" appended.
    QString flags = file.mid(info + 3);
    if (flags.contains(u'P'))
        return file;
    flags += u'P';
    std::sort(flags.begin(), flags.end());
    return file.left(info + 3) + flags;
}

bool hasPassedFlag(const QString& file)
{
    const qsizetype slash = file.lastIndexOf(u'/');
    const qsizetype info = file.indexOf(QLatin1String(":2,"), slash + 1);
    return info >= 0 && file.mid(info + 3).contains(u'P');
}

QString markPassed(const QString& file)
{
    const QString marked = withPassedFlag(file);
    // When the name already carries "P", marked equals file and the rename changes nothing.
    if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(marked).constData()) != 0)
        return {};
    // The folder is opened and fsynced so the rename itself reaches the disk, not just the file's
    // data.
    const int dfd = ::open(QFile::encodeName(file.left(file.lastIndexOf(u'/'))).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return marked;
}

namespace
{

// A reply's last line is three digits alone or followed by a space; "250-SIZE" continues a
// multi-line reply, "250 OK" ends it.
bool isReplyEnd(const QByteArray& line)
{
    return line.size() >= 3 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2])) && (line.size() == 3 || line[3] == ' ');
}

// One transfer's curl handle and what it has heard.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* rcpts = nullptr;
    QByteArray data;
    // How far into data the read callback has handed bytes to curl.
    qsizetype pos = 0;
    // Lines of a multi-line reply gathered until its last line arrives.
    QByteArray pendingReply;
    QByteArray lastReply;
    int lastCode = 0;
    bool learnKey = false;
    // Set once QUIT has gone out; every reply after that is ignored so it cannot overwrite the
    // mail's reply.
    bool quitting = false;
    // curl writes its detailed error text here during curl_easy_perform, so it must live as long
    // as the handle.
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        // curl_slist_free_all does nothing with a null list, as in probes, which append no
        // recipients.
        curl_slist_free_all(rcpts);
    }

    static size_t read(char* buf, size_t size, size_t n, void* userp)
    {
        auto* t = static_cast<Transfer*>(userp);
        // size * n is the room curl offers; at most the unread rest is copied, and a return of 0
        // tells curl the upload has ended.
        const size_t len = std::min<size_t>(size * n, size_t(t->data.size() - t->pos));
        std::memcpy(buf, t->data.constData() + t->pos, len);
        t->pos += qsizetype(len);
        return len;
    }
    static size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
    static int progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A non-zero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
        return static_cast<const std::atomic_bool*>(abort)->load() ? 1 : 0;
    }
    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* userp)
    {
        auto* t = static_cast<Transfer*>(userp);
        // The answer to QUIT (sent when the connection closes) says nothing about the mail.
        if (type == CURLINFO_HEADER_OUT && size >= 4 && qstrnicmp(data, "QUIT", 4) == 0)
            t->quitting = true;
        if (type != CURLINFO_HEADER_IN || t->quitting)
            return 0;
        // One chunk of incoming header data can hold several lines; each is trimmed of its CR and
        // appended to pendingReply.
        for (QByteArray line : QByteArray(data, qsizetype(size)).split('\n')) {
            line = line.trimmed();
            if (line.isEmpty())
                continue;
            t->pendingReply += line + '\n';
            if (isReplyEnd(line)) {
                t->lastReply = t->pendingReply.trimmed();
                t->lastCode = line.left(3).toInt();
                t->pendingReply.clear();
            }
        }
        return 0;
    }
};

} // namespace

SmtpClient::SmtpClient(QObject* parent) : QObject(parent)
{
    // A function-local static is initialised once, even with several threads, so curl_global_init
    // runs before any worker. Registering SmtpResult lets it travel through queued calls.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        qRegisterMetaType<Transport::SmtpResult>();
        return true;
    }();
    Q_UNUSED(initialised);
}

SmtpClient::~SmtpClient()
{
    abortAll();
}

void SmtpClient::abortAll()
{
    *m_abort = true;
    for (auto& [id, thread] : m_transfers)
        thread.join();
    m_transfers.clear();
    // A fresh flag, so transfers started after this are not aborted at once.
    m_abort = std::make_shared<std::atomic_bool>(false);
}

quint64 SmtpClient::start(const SmtpJob& job)
{
    const quint64 id = m_nextId++;
    // The posted call checks the QPointer, so a result that arrives after the client is destroyed
    // is dropped.
    QPointer<SmtpClient> self(this);
    std::shared_ptr<std::atomic_bool> abort = m_abort;
    // The posted call runs on the application object's thread; when start is called on that
    // thread, this entry exists before the call can run.
    m_transfers[id] = std::thread([job, id, self, abort] {
        // Told on the owner's thread, from its event loop, as soon as it is known (the
        // connection's QUIT comes after).
        perform(job, *abort, [self, id](const SmtpResult& r) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id, r] {
                    if (!self)
                        return;
                    if (auto it = self->m_transfers.find(id); it != self->m_transfers.end()) {
                        // It has ended, or is ending (a QUIT, bounded by the stall timeout).
                        it->second.join();
                        self->m_transfers.erase(it);
                        emit self->finished(id, r);
                    }
                },
                Qt::QueuedConnection);
        });
    });
    return id;
}

void SmtpClient::perform(const SmtpJob& jobIn, const std::atomic_bool& abort,
                         const std::function<void(const SmtpResult&)>& report)
{
    // A clear-text login is checked before anything runs; a key-learning job sends no password and
    // skips the check. When refused, the text loginInClearAllowed gives becomes the result's text.
    if (const Account& a = jobIn.account;
        a.security == Security::None && !a.user.isEmpty() && !jobIn.learnKey) {
        SmtpResult r;
        if (!loginInClearAllowed(a.host, a.effectivePort(), &r.text)) {
            r.endedAtNs = monotonicNs();
            report(r);
            return;
        }
    }
    // A copy, so that the password can be replaced with each fresh command output.
    SmtpJob job = jobIn;
    const Account& a = job.account;
    const bool fromCommand = !a.passwordCommand.isEmpty() && !a.user.isEmpty() && !job.learnKey;
    // At most two passes: only a bearer refusal on the first pass, with the password from the
    // command and no abort, loops again.
    for (int attempt = 0;; ++attempt) {
        if (fromCommand) {
            SmtpResult failed;
            const std::optional<QString> line =
                runPasswordCommand(a.passwordCommand, job.stallTimeoutMs, &failed.text);
            if (!line) {
                failed.endedAtNs = monotonicNs();
                report(failed);
                return;
            }
            job.password = *line;
        }
        SmtpResult result;
        performOnce(job, abort, [&result](const SmtpResult& r) { result = r; });
        // A refused bearer token has most likely expired: one more, fresh from the command.
        if (result.loginRefused && fromCommand && a.usesBearer() && attempt == 0 && !abort.load())
            continue;
        if (result.loginRefused && a.usesBearer())
            result.text = tr("the server refused the token (%1)").arg(result.reply);
        report(result);
        return;
    }
}

void SmtpClient::performOnce(const SmtpJob& job, const std::atomic_bool& abort,
                             const std::function<void(const SmtpResult&)>& report)
{
    // Held by unique_ptr so the handle and recipient list are released on every return, after
    // report has been called.
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    t->learnKey = job.learnKey;
    CURL* e = t->easy;
    const Account& a = job.account;
    // curl copies string options, so these temporaries may die at the end of each statement; the
    // recipient list and error buffer it does not copy live in t.
    curl_easy_setopt(e, CURLOPT_URL, a.url().toUtf8().constData());
    // Only SMTP and SMTPS may be spoken, whatever the account's URL says.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // No signals for timeouts, as this runs on worker threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    // Without VERBOSE curl never calls the debug function, which is where every reply code is
    // read.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Transfer::debug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, t.get());
    // Output of the custom NOOP request is dropped.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::discard);
    // Called at least once a second, also while curl waits for an answer.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &abort);
    // CURLUSESSL_ALL makes a missing STARTTLS fail as CURLE_USE_SSL_FAILED, reported below.
    curl_easy_setopt(e, CURLOPT_USE_SSL,
                     a.security == Security::None ? long(CURLUSESSL_NONE) : long(CURLUSESSL_ALL));
    if (job.learnKey) {
        // Key learning turns all checks off so a self-signed server still completes the handshake,
        // and CERTINFO keeps its chain for reading afterwards.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
    } else if (!a.trustedKey.isEmpty()) {
        // A self-signed server: its public key must be the pinned one, whatever its
        // certificate says. Checked during the handshake, before anything is sent.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, a.trustedKey.toLatin1().constData());
    }
    if (!a.user.isEmpty() && !job.learnKey) {
        curl_easy_setopt(e, CURLOPT_USERNAME, a.user.toUtf8().constData());
        if (a.usesBearer()) {
            curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, job.password.toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS,
                             a.auth == Auth::XOAuth2 ? "AUTH=XOAUTH2" : "AUTH=OAUTHBEARER");
        } else {
            curl_easy_setopt(e, CURLOPT_PASSWORD, job.password.toUtf8().constData());
        }
    }
    // Example: stallTimeoutMs 1500 gives a 1500 ms connect timeout and 2 s for the reply and stall
    // limits; 50 is raised to 100 ms and 1 s. Under one byte a second for secs counts as a stall.
    const int ms = std::max(100, job.stallTimeoutMs);
    const long secs = std::max(1L, long((ms + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(ms));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, secs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, secs);
    // NOOP as the custom request: curl logs in and sends no MAIL FROM, so no mail goes out.
    if (job.probe || job.learnKey) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "NOOP");
    } else {
        // An empty mailFrom becomes "<>", the null sender.
        curl_easy_setopt(e, CURLOPT_MAIL_FROM, ("<" + job.mailFrom + ">").constData());
        for (const QByteArray& r : job.rcptTo)
            t->rcpts = curl_slist_append(t->rcpts, ("<" + r + ">").constData());
        curl_easy_setopt(e, CURLOPT_MAIL_RCPT, t->rcpts);
        t->data = job.data;
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::read);
        curl_easy_setopt(e, CURLOPT_READDATA, t.get());
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(t->data.size()));
    }
    const CURLcode rc = curl_easy_perform(e);

    SmtpResult r;
    r.endedAtNs = monotonicNs();
    // The file is marked only after the server accepted, and before report, so the owner learns of
    // a file that is already marked; markedAtNs stays 0 if the rename failed.
    if (rc == CURLE_OK && !job.markFile.isEmpty()) {
        r.markedFile = markPassed(job.markFile);
        if (!r.markedFile.isEmpty())
            r.markedAtNs = monotonicNs();
    }
    r.code = t->lastCode;
    // Example: "550-a\n550 b" becomes "550-a / 550 b".
    r.reply = QString::fromUtf8(t->lastReply).replace(u'\n', QStringLiteral(" / "));
    const QString curlText = QString::fromUtf8(t->errbuf[0] ? t->errbuf : curl_easy_strerror(rc));
    if (t->learnKey) {
        curl_certinfo* info = nullptr;
        if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
            info->num_of_certs > 0) {
            // certinfo[0] is the server's own certificate, and each entry is "Name:value"; "Cert:"
            // holds its PEM.
            for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
                if (qstrncmp(s->data, "Cert:", 5) == 0)
                    r.serverKey = pinOfPem(QByteArray(s->data + 5));
                else if (qstrncmp(s->data, "Subject:", 8) == 0)
                    r.serverSubject = QString::fromUtf8(s->data + 8).trimmed();
                else if (qstrncmp(s->data, "Issuer:", 7) == 0)
                    r.serverIssuer = QString::fromUtf8(s->data + 7).trimmed();
            }
        }
    }
    // These authentication codes are tested before the general 5xx branch, so a login refusal
    // stays Temporary instead of becoming Permanent.
    const bool loginCode = r.code == 530 || r.code == 534 || r.code == 535 || r.code == 538;
    if (rc == CURLE_OK) {
        r.kind = SmtpResult::Accepted;
        r.text = r.reply;
    } else if (rc == CURLE_LOGIN_DENIED || loginCode) {
        r.loginRefused = true;
        r.text = tr("the server refused the user name or password (%1)")
                     .arg(r.reply.isEmpty() ? curlText : r.reply);
    } else if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
               rc == CURLE_SSL_CACERT_BADFILE) {
        r.certificateRefused = true;
        r.text = tr("the server's certificate is not trusted (%1)").arg(curlText);
    } else if (rc == CURLE_USE_SSL_FAILED) {
        r.text = tr("the server offers no STARTTLS, and the account requires it");
    } else if (r.code >= 500 && r.code < 600) {
        r.kind = SmtpResult::Permanent;
        r.text = tr("the server refused the mail: %1").arg(r.reply);
    } else if (r.code >= 400 && r.code < 500) {
        r.text = tr("the server cannot take the mail now: %1").arg(r.reply);
    } else {
        r.text = curlText;
    }
    qCDebug(lcSmtp) << "transfer ended:" << rc << r.code << r.text;
    report(r);
}

SmtpResult SmtpClient::runNow(const SmtpJob& job)
{
    // Its own one-time init, since runNow may run with no SmtpClient ever constructed.
    static const bool initialised = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
    Q_UNUSED(initialised);
    // A flag nobody sets, so this run is never aborted.
    const std::atomic_bool never(false);
    SmtpResult result;
    perform(job, never, [&](const SmtpResult& r) { result = r; });
    return result;
}

QString SmtpClient::fetchServerKey(const Account& account, int timeoutMs, QString* error)
{
    const SmtpResult r = fetchServerCertificate(account, timeoutMs);
    if (r.serverKey.isEmpty() && error)
        *error = r.text;
    return r.serverKey;
}

SmtpResult SmtpClient::fetchServerCertificate(const Account& account, int timeoutMs)
{
    SmtpJob job;
    job.account = account;
    // The job learns the key with nothing checked and, being learnKey, runs no password command
    // and sends no login.
    job.account.trustedKey.clear();
    job.learnKey = true;
    job.stallTimeoutMs = timeoutMs;
    return runNow(job);
}

} // namespace Transport

#include "SmtpClient.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QCryptographicHash>
#include <chrono>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSocketNotifier>

Q_LOGGING_CATEGORY(lcSmtp, "zaft.standin.smtp")

namespace Transport
{

namespace
{

QString pinOfPem(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert)
        return {};
    unsigned char* der = nullptr;
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    X509_free(cert);
    if (len <= 0)
        return {};
    const QByteArray spki(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return QStringLiteral("sha256//") +
           QString::fromLatin1(QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
}

} // namespace

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace
{

bool isReplyEnd(const QByteArray& line)
{
    return line.size() >= 3 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2])) && (line.size() == 3 || line[3] == ' ');
}

} // namespace

struct SmtpClient::Transfer {
    quint64 id = 0;
    CURL* easy = nullptr;
    curl_slist* rcpts = nullptr;
    QByteArray data;
    qsizetype pos = 0;
    QByteArray pendingReply;
    QByteArray lastReply;
    int lastCode = 0;
    bool learnKey = false;
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(rcpts);
    }

    static size_t read(char* buf, size_t size, size_t n, void* userp)
    {
        auto* t = static_cast<Transfer*>(userp);
        const size_t len = std::min<size_t>(size * n, size_t(t->data.size() - t->pos));
        std::memcpy(buf, t->data.constData() + t->pos, len);
        t->pos += qsizetype(len);
        return len;
    }
    static size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* userp)
    {
        if (type != CURLINFO_HEADER_IN)
            return 0;
        auto* t = static_cast<Transfer*>(userp);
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

struct SmtpClient::Watch {
    QSocketNotifier* read;
    QSocketNotifier* write;
    ~Watch()
    {
        // Possibly inside one of their own signals: they go once it has returned.
        for (QSocketNotifier* n : {read, write}) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
};

SmtpClient::SmtpClient(QObject* parent) : QObject(parent)
{
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        qRegisterMetaType<Transport::SmtpResult>();
        return true;
    }();
    Q_UNUSED(initialised);
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &SmtpClient::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &SmtpClient::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        int running = 0;
        curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
        collect();
    });
}

SmtpClient::~SmtpClient()
{
    for (auto& [easy, t] : m_transfers)
        curl_multi_remove_handle(m_multi, easy);
    m_transfers.clear();
    curl_multi_cleanup(m_multi); // closes the cached connections (their sockets' watches go)
    m_watches.clear();
}

int SmtpClient::onSocket(void*, int fd, int what, void* selfp, void*)
{
    auto* self = static_cast<SmtpClient*>(selfp);
    if (what == CURL_POLL_REMOVE) {
        self->m_watches.erase(fd);
        return 0;
    }
    auto& w = self->m_watches[fd];
    if (!w) {
        auto* r = new QSocketNotifier(fd, QSocketNotifier::Read, self);
        auto* wr = new QSocketNotifier(fd, QSocketNotifier::Write, self);
        connect(r, &QSocketNotifier::activated, self,
                [self, fd] { self->socketReady(fd, CURL_CSELECT_IN); });
        connect(wr, &QSocketNotifier::activated, self,
                [self, fd] { self->socketReady(fd, CURL_CSELECT_OUT); });
        w.reset(new Watch{r, wr});
    }
    w->read->setEnabled(what & CURL_POLL_IN);
    w->write->setEnabled(what & CURL_POLL_OUT);
    return 0;
}

int SmtpClient::onTimer(void*, long timeoutMs, void* selfp)
{
    auto* self = static_cast<SmtpClient*>(selfp);
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void SmtpClient::socketReady(int fd, int eventMask)
{
    int running = 0;
    curl_multi_socket_action(m_multi, fd, eventMask, &running);
    collect();
}

quint64 SmtpClient::start(const SmtpJob& job)
{
    auto t = std::make_unique<Transfer>();
    t->id = m_nextId++;
    t->easy = curl_easy_init();
    t->learnKey = job.learnKey;
    CURL* e = t->easy;
    const Account& a = job.account;
    curl_easy_setopt(e, CURLOPT_URL, a.url().toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Transfer::debug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::discard);
    curl_easy_setopt(e, CURLOPT_USE_SSL,
                     a.security == Security::None ? long(CURLUSESSL_NONE) : long(CURLUSESSL_ALL));
    if (job.learnKey) {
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
        curl_easy_setopt(e, CURLOPT_PASSWORD, job.password.toUtf8().constData());
    }
    const int ms = std::max(100, job.stallTimeoutMs);
    const long secs = std::max(1L, long((ms + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(ms));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, secs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, secs);
    if (job.probe || job.learnKey) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "NOOP");
    } else {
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
    const quint64 id = t->id;
    m_transfers[e] = std::move(t);
    curl_multi_add_handle(m_multi, e);
    return id;
}

void SmtpClient::collect()
{
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        auto it = m_transfers.find(msg->easy_handle);
        if (it == m_transfers.end())
            continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        m_transfers.erase(it);
        const CURLcode rc = msg->data.result;
        SmtpResult r;
        r.endedAtNs = monotonicNs();
        r.code = t->lastCode;
        r.reply = QString::fromUtf8(t->lastReply).replace(u'\n', QStringLiteral(" / "));
        const QString curlText = QString::fromUtf8(t->errbuf[0] ? t->errbuf : curl_easy_strerror(rc));
        if (t->learnKey) {
            curl_certinfo* info = nullptr;
            if (curl_easy_getinfo(t->easy, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
                info->num_of_certs > 0)
                for (curl_slist* s = info->certinfo[0]; s; s = s->next)
                    if (qstrncmp(s->data, "Cert:", 5) == 0)
                        r.serverKey = pinOfPem(QByteArray(s->data + 5));
        }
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
        qCDebug(lcSmtp) << "transfer" << t->id << "ended:" << rc << r.code << r.text;
        curl_multi_remove_handle(m_multi, t->easy);
        const quint64 id = t->id;
        t.reset();
        // Told from the event loop, so that a handler may start the next transfer at once.
        QMetaObject::invokeMethod(
            this, [this, id, r] { emit finished(id, r); }, Qt::QueuedConnection);
    }
}

SmtpResult SmtpClient::runNow(const SmtpJob& job)
{
    SmtpClient client;
    QEventLoop loop;
    SmtpResult result;
    connect(&client, &SmtpClient::finished, &loop, [&](quint64, const SmtpResult& r) {
        result = r;
        loop.quit();
    });
    client.start(job);
    loop.exec();
    return result;
}

QString SmtpClient::fetchServerKey(const Account& account, int timeoutMs, QString* error)
{
    SmtpJob job;
    job.account = account;
    job.account.trustedKey.clear();
    job.learnKey = true;
    job.stallTimeoutMs = timeoutMs;
    const SmtpResult r = runNow(job);
    if (r.serverKey.isEmpty() && error)
        *error = r.text;
    return r.serverKey;
}

} // namespace Transport

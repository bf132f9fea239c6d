// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImapDrafts.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace Transport
{

namespace
{

QString tr(const char* text)
{
    return QCoreApplication::translate("Transport::ImapDrafts", text);
}

// One connection (curl keeps it between the requests of one handle) and what it heard.
struct Session {
    // One easy handle per Session, freed by the destructor, so every early return of
    // appendToDrafts releases it; its requests share the handle's connection.
    CURL* easy = curl_easy_init();
    QByteArray body;  // untagged responses of a custom request
    QByteArray heard; // every response line, for APPENDUID and the reason of a failure
    QByteArray upload;
    qsizetype pos = 0;
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Session() { curl_easy_cleanup(easy); }

    static size_t write(char* data, size_t size, size_t n, void* userp)
    {
        // Collects what curl passes on from a custom request into body; returning the full size
        // tells curl all of it was taken.
        static_cast<Session*>(userp)->body.append(data, qsizetype(size * n));
        return size * n;
    }
    static size_t read(char* buf, size_t size, size_t n, void* userp)
    {
        auto* s = static_cast<Session*>(userp);
        // Hands curl at most what is left of upload after pos; once pos reaches the end it returns
        // 0, which curl takes as the end of the upload.
        const size_t len = std::min<size_t>(size * n, size_t(s->upload.size() - s->pos));
        std::memcpy(buf, s->upload.constData() + s->pos, len);
        s->pos += qsizetype(len);
        return len;
    }
    static int progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A nonzero return makes curl abort the transfer with an error, so setting the flag ends a
        // perform at its next progress call.
        return static_cast<const std::atomic_bool*>(abort)->load() ? 1 : 0;
    }
    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* userp)
    {
        // Only data the server sent is kept; for IMAP these are its response lines, searched later
        // for APPENDUID and for the tagged reply of a failure.
        if (type == CURLINFO_HEADER_IN)
            static_cast<Session*>(userp)->heard.append(data, qsizetype(size));
        return 0;
    }
};

// The options every request of the session shares.
void prepare(Session& s, const Account& account, const QString& password, const QString& url,
             const std::atomic_bool& abort, int timeoutMs)
{
    CURL* e = s.easy;
    // The reset drops every option of the previous request (custom command, upload), so each
    // request starts from the same base; body is cleared here, heard is not.
    curl_easy_reset(e);
    s.body.clear();
    s.errbuf[0] = 0;
    const ImapServer& imap = account.imap;
    curl_easy_setopt(e, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "imap,imaps");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
    // Verbose mode is what makes curl call the debug function; without it heard would stay empty.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Session::debug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Session::write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    // Called at least once a second, also while curl waits for an answer.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Session::progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &abort);
    // Security None talks plain IMAP; any other setting demands TLS for the whole session, and the
    // request fails when the server cannot give it.
    curl_easy_setopt(e, CURLOPT_USE_SSL,
                     imap.security == Security::None ? long(CURLUSESSL_NONE)
                                                     : long(CURLUSESSL_ALL));
    // The IMAP server's own pinned key comes first; without one, the account's key is used only
    // when both name the same host.
    const QString pin = !imap.trustedKey.isEmpty()  ? imap.trustedKey
                        : imap.host == account.host ? account.trustedKey
                                                    : QString();
    if (!pin.isEmpty()) {
        // A self-signed server: its key must be the pinned one, checked in the handshake.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pin.toLatin1().constData());
    }
    // An empty IMAP user name falls back to the account's; with no user at all no credentials are
    // set.
    const QString user = imap.user.isEmpty() ? account.user : imap.user;
    if (!user.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, user.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.toUtf8().constData());
    }
    // Milliseconds rounded up to whole seconds, at least 1: 60000 gives 60, 1500 gives 2, 0 gives
    // 1; the reply timeout and the low-speed window take seconds.
    const long secs = std::max(1L, long((timeoutMs + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, secs);
    // Less than 1 byte per second for that many seconds aborts the transfer, bounding a stalled
    // upload or download.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, secs);
}

QString mailboxUrl(const Account& account, const QString& mailbox)
{
    return account.imap.url() + QString::fromLatin1(QUrl::toPercentEncoding(mailbox));
}

// A mailbox name of a LIST line: quoted, or an atom.
QString listedName(const QByteArray& rest)
{
    QByteArray n = rest.trimmed();
    // Only a quoted name is unquoted and unescaped; an atom is taken as it stands.
    if (n.startsWith('"') && n.endsWith('"') && n.size() >= 2) {
        n = n.mid(1, n.size() - 2);
        n.replace("\\\"", "\"");
        n.replace("\\\\", "\\");
    }
    return QString::fromUtf8(n);
}

// From the LIST answer: the mailbox marked \Drafts, else one named Drafts.
QString draftsFrom(const QByteArray& list, bool* exists)
{
    // Captures the flags in parentheses and the name after the delimiter (a quoted string or NIL);
    // lines that do not match, such as the tagged OK, are skipped.
    static const QRegularExpression line(
        QStringLiteral(R"(^\* LIST \(([^)]*)\) (?:"(?:[^"\\]|\\.)*"|NIL) (.+)$)"),
        QRegularExpression::CaseInsensitiveOption);
    QString named;
    for (QByteArray l : list.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l.trimmed()));
        if (!m.hasMatch())
            continue;
        const QString name = listedName(m.captured(2).toUtf8());
        // A \Drafts flag ends the search at once, even after an earlier line that was only named
        // Drafts.
        if (m.captured(1).contains(QLatin1String("\\Drafts"), Qt::CaseInsensitive)) {
            *exists = true;
            return name;
        }
        // The part after the last "." or "/" is compared, so "INBOX.Drafts" or "Mail/Drafts" count
        // as named Drafts; the first such name is kept.
        const QString last = name.section(QRegularExpression(QStringLiteral("[./]")), -1);
        if (named.isEmpty() && last.compare(QLatin1String("Drafts"), Qt::CaseInsensitive) == 0)
            named = name;
    }
    *exists = !named.isEmpty();
    // With neither found, exists is false and the caller creates "Drafts".
    return named.isEmpty() ? QStringLiteral("Drafts") : named;
}

ImapResult failed(Session& s, CURLcode rc)
{
    ImapResult r;
    // The reason is curl's error buffer when it was filled, else the generic text of the code.
    const QString why = QString::fromUtf8(s.errbuf[0] ? s.errbuf : curl_easy_strerror(rc));
    // The server's last tagged answer, where it gave one.
    QString said;
    // The last line that is neither untagged ("*") nor a continuation ("+") is the last tagged
    // reply; its tag is cut off, so "A003 NO bad login" becomes "NO bad login".
    for (const QByteArray& l : s.heard.split('\n')) {
        const QByteArray t = l.trimmed();
        if (!t.isEmpty() && !t.startsWith('*') && !t.startsWith('+'))
            said = QString::fromUtf8(t.mid(t.indexOf(' ') + 1));
    }
    // Login and certificate trouble get their own flags, so the caller can ask for a password or
    // for trust instead of only showing text.
    if (rc == CURLE_LOGIN_DENIED) {
        r.loginRefused = true;
        r.text = tr("the IMAP server refused the user name or password (%1)")
                     .arg(said.isEmpty() ? why : said);
    } else if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
               rc == CURLE_SSL_CACERT_BADFILE) {
        r.certificateRefused = true;
        r.text = tr("the IMAP server's certificate is not trusted (%1)").arg(why);
    } else {
        r.text = said.isEmpty() ? why : QStringLiteral("%1 (%2)").arg(why, said);
    }
    return r;
}

} // namespace

ImapResult appendToDrafts(const Account& account, const QString& password, const QByteArray& mail,
                          const std::atomic_bool& abort, int timeoutMs)
{
    // A function-local static runs curl's global setup once, on the first call; C++ makes that
    // initialisation thread-safe.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    Q_UNUSED(initialised);
    if (account.imap.host.isEmpty()) {
        ImapResult r;
        r.text = tr("the account \"%1\" has no IMAP server").arg(account.name);
        return r;
    }
    Session s;

    QString mailbox = account.imap.drafts;
    if (mailbox.isEmpty()) {
        prepare(s, account, password, account.imap.url(), abort, timeoutMs);
        // LIST "" "*" lists every mailbox; its untagged lines land in body for draftsFrom.
        curl_easy_setopt(s.easy, CURLOPT_CUSTOMREQUEST, "LIST \"\" \"*\"");
        if (const CURLcode rc = curl_easy_perform(s.easy); rc != CURLE_OK)
            return failed(s, rc);
        bool exists = false;
        mailbox = draftsFrom(s.body, &exists);
        // Only a mailbox found neither by flag nor by name is created; a failed CREATE ends the
        // call before anything is uploaded.
        if (!exists) {
            prepare(s, account, password, account.imap.url(), abort, timeoutMs);
            const QByteArray create = "CREATE \"" + mailbox.toUtf8() + '"';
            curl_easy_setopt(s.easy, CURLOPT_CUSTOMREQUEST, create.constData());
            if (const CURLcode rc = curl_easy_perform(s.easy); rc != CURLE_OK)
                return failed(s, rc);
        }
    }

    // With the mailbox in the URL and upload on, curl sends the mail as an APPEND to it.
    prepare(s, account, password, mailboxUrl(account, mailbox), abort, timeoutMs);
    s.upload = mail;
    s.pos = 0;
    // Emptied so that the APPENDUID search below sees only the APPEND's lines, not those of LIST
    // or CREATE.
    s.heard.clear();
    curl_easy_setopt(s.easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(s.easy, CURLOPT_READFUNCTION, &Session::read);
    curl_easy_setopt(s.easy, CURLOPT_READDATA, &s);
    // The exact size is needed, as APPEND announces the literal's length before its bytes.
    curl_easy_setopt(s.easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(s.upload.size()));
    if (const CURLcode rc = curl_easy_perform(s.easy); rc != CURLE_OK)
        return failed(s, rc);

    ImapResult r;
    r.ok = true;
    r.mailbox = mailbox;
    // The new message's UID: "[APPENDUID <validity> <uid>]"; else the one with its
    // Message-ID, the newest of them.
    static const QRegularExpression appendUid(QStringLiteral(R"(\[APPENDUID \d+ (\d+)\])"),
                                              QRegularExpression::CaseInsensitiveOption);
    // With UIDPLUS the APPEND's OK carries the UID: "[APPENDUID 38505 3955]" gives 3955.
    QString uid = appendUid.match(QString::fromUtf8(s.heard)).captured(1);
    if (uid.isEmpty()) {
        static const QRegularExpression idLine(QStringLiteral(R"(^Message-ID:\s*(<[^>\r\n]+>))"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::MultilineOption);
        // Only the header, up to the first blank line, is searched; with no blank line indexOf
        // gives -1 and left takes the whole mail.
        const QString head = QString::fromUtf8(s.upload.left(s.upload.indexOf("\r\n\r\n")));
        const QString id = idLine.match(head).captured(1);
        // An ID holding a quote or backslash would break the quoted string of the SEARCH command,
        // so then no search is made.
        if (!id.isEmpty() && !id.contains(u'"') && !id.contains(u'\\')) {
            prepare(s, account, password, mailboxUrl(account, mailbox), abort, timeoutMs);
            const QByteArray search = "UID SEARCH HEADER Message-ID \"" + id.toUtf8() + '"';
            curl_easy_setopt(s.easy, CURLOPT_CUSTOMREQUEST, search.constData());
            if (curl_easy_perform(s.easy) == CURLE_OK) {
                static const QRegularExpression found(QStringLiteral(R"(^\* SEARCH((?: \d+)+))"),
                                                      QRegularExpression::MultilineOption);
                const QStringList uids = found.match(QString::fromUtf8(s.body))
                                             .captured(1)
                                             .split(u' ', Qt::SkipEmptyParts);
                // Several messages may carry the ID; the last one listed is taken as the newest.
                if (!uids.isEmpty())
                    uid = uids.last();
            }
        }
    }
    if (!uid.isEmpty()) {
        prepare(s, account, password, mailboxUrl(account, mailbox), abort, timeoutMs);
        const QByteArray store = "UID STORE " + uid.toLatin1() + " +FLAGS (\\Draft)";
        curl_easy_setopt(s.easy, CURLOPT_CUSTOMREQUEST, store.constData());
        // A failed STORE does not undo the append: the result stays ok, with flagged false.
        r.flagged = curl_easy_perform(s.easy) == CURLE_OK;
    }
    return r;
}

} // namespace Transport

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpPool.h"

#include "Delivery.h"
#include "MaildirStore.h"
#include "SmtpWire.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcPool, "zaft.standin.smtp", QtInfoMsg)

namespace Transport
{

// Flushes what the connections recorded and writes the server's words into each delivered
// mail, off the connections' threads: a connection goes on with its next mail meanwhile.
struct SmtpPool::Recorder {
    struct Item {
        quint64 id = 0;
        SmtpResult result;
        QString queueDir; // the queue folder the file left
        QString account;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> items;
    bool stop = false;
    std::thread thread;
};

struct SmtpPool::Session {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<quint64, SmtpJob>> jobs;
    bool ended = false;            // takes no more jobs
    std::atomic_bool done = false; // its thread has returned, or is about to
    std::thread thread;
};

namespace
{

// Mails share a connection when everything the connection is made of is the same.
QString connectionOf(const SmtpJob& job)
{
    const Account& a = job.account;
    return QStringList{a.name,
                       a.url(),
                       a.user,
                       job.password,
                       a.trustedKey,
                       QString::number(job.stallTimeoutMs),
                       QString::number(job.dataEndTimeoutMs)}
        .join(QChar(0));
}

// The at-most-once record, made on the connection's thread the moment the server said 250:
// the queued file moves into Sent Items (a process killed from here on never sends it
// again). The folders are flushed by the recorder, once for all the mails it finds waiting.
void record(const SmtpJob& job, SmtpResult& r)
{
    if (job.markFile.isEmpty())
        return;
    if (!job.recordDir.isEmpty()) {
        try {
            r.markedFile = OlModel::MaildirStore::moveFile(
                job.markFile, job.recordDir, job.recordKey, OlModel::MaildirStore::FolderFlush::No);
            r.recordedInFolder = true;
            return;
        } catch (const OlModel::StoreError& e) {
            qCWarning(lcPool) << "cannot move the delivered mail:" << e.what();
        }
    }
    r.markedFile = markPassed(job.markFile); // flushed at once
    if (!r.markedFile.isEmpty())
        r.markedAtNs = monotonicNs();
}

} // namespace

SmtpPool::SmtpPool(QObject* parent)
    : QObject(parent), m_recorder(std::make_shared<Recorder>()),
      m_writer(std::make_shared<Recorder>())
{
    qRegisterMetaType<Transport::SmtpResult>();
    startRecorder();
}

void SmtpPool::startRecorder()
{
    // Two stages, so that the server's words being written never delay the next flush:
    // the flusher makes the records durable, the writer adds the words and reports.
    auto flusher = m_recorder;
    auto writer = m_writer;
    auto take = [](Recorder& q, std::deque<Recorder::Item>& batch) {
        std::unique_lock lock(q.mutex);
        q.wake.wait(lock, [&] { return !q.items.empty() || q.stop; });
        if (q.items.empty())
            return false; // stopped, and nothing is left
        batch.swap(q.items);
        return true;
    };
    flusher->thread = std::thread([flusher, writer, take] {
        std::deque<Recorder::Item> batch;
        while (take(*flusher, batch)) {
            // One flush per folder for the whole batch: the records are durable from here.
            QSet<QString> folders;
            for (const auto& item : batch) {
                folders.insert(QFileInfo(item.result.markedFile).absolutePath());
                folders.insert(item.queueDir);
            }
            for (const QString& f : folders)
                OlModel::MaildirStore::flushFolder(f);
            const qint64 durable = monotonicNs();
            {
                std::lock_guard lock(writer->mutex);
                for (auto& item : batch) {
                    item.result.markedAtNs = durable;
                    writer->items.push_back(std::move(item));
                }
            }
            batch.clear();
            writer->wake.notify_one();
        }
        {
            std::lock_guard lock(writer->mutex);
            writer->stop = true;
        }
        writer->wake.notify_all();
    });
    writer->thread = std::thread([this, writer, take] {
        std::deque<Recorder::Item> batch;
        while (take(*writer, batch)) {
            for (auto& item : batch) {
                SmtpResult& r = item.result;
                // The server's words, with the content flushed and the folder not: a power
                // cut may lose the line, never the mail.
                // The file is copied by the kernel, not read into memory.
                QFile f(r.markedFile);
                if (f.open(QIODevice::ReadOnly)) {
                    const QString value =
                        QStringLiteral("%1; account %2; %3")
                            .arg(QDateTime::currentDateTime().toString(Qt::RFC2822Date),
                                 item.account, r.reply.isEmpty() ? QStringLiteral("250") : r.reply);
                    try {
                        OlModel::MaildirStore::rewriteFile(
                            r.markedFile, withOwnLine(f.handle(), DeliveredHeader, value),
                            OlModel::MaildirStore::FolderFlush::No);
                        r.deliveredLineWritten = true;
                    } catch (const OlModel::StoreError& e) {
                        qCWarning(lcPool) << "cannot write the server's reply:" << e.what();
                    }
                }
                const quint64 id = item.id;
                QMetaObject::invokeMethod(
                    this, [this, id, r] { emit finished(id, r); }, Qt::QueuedConnection);
            }
            batch.clear();
        }
    });
}

SmtpPool::~SmtpPool()
{
    abortAll();
    {
        std::lock_guard lock(m_recorder->mutex);
        m_recorder->stop = true;
    }
    m_recorder->wake.notify_all();
    m_recorder->thread.join(); // what was recorded is flushed before the end
    m_writer->thread.join();
}

bool SmtpPool::recordInDoubt(const QString& file, const QDateTime& since, const QString& why)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    try {
        OlModel::MaildirStore::rewriteFile(
            file, withOwnLine(f.handle(), InDoubtHeader,
                              since.toUTC().toString(Qt::ISODate) + QStringLiteral("; ") + why));
        return true;
    } catch (const OlModel::StoreError& e) {
        qCWarning(lcPool) << "cannot record a mail in doubt:" << e.what();
        return false;
    }
}

quint64 SmtpPool::deliver(const SmtpJob& job)
{
    const quint64 id = m_nextId++;
    auto& list = m_sessions[connectionOf(job)];
    for (const auto& s : list) {
        std::lock_guard lock(s->mutex);
        if (!s->ended) {
            s->jobs.emplace_back(id, job);
            s->wake.notify_one();
            return id;
        }
    }
    auto s = std::make_shared<Session>();
    s->jobs.emplace_back(id, job);
    list.push_back(s);
    const std::shared_ptr<std::atomic_bool> abort = m_abort;
    const int linger = m_lingerMs;
    s->thread = std::thread([this, s, abort, linger] {
        auto report = [this](quint64 id, const SmtpResult& r) {
            QMetaObject::invokeMethod(
                this, [this, id, r] { emit finished(id, r); }, Qt::QueuedConnection);
        };
        SmtpWire wire(*abort);
        bool used = false; // a mail has gone over the open connection
        for (;;) {
            std::pair<quint64, SmtpJob> item;
            {
                std::unique_lock lock(s->mutex);
                const bool woken = s->wake.wait_for(lock, std::chrono::milliseconds(linger), [&] {
                    return !s->jobs.empty() || abort->load();
                });
                if (!woken || abort->load()) {
                    s->ended = true;
                    break;
                }
                item = std::move(s->jobs.front());
                s->jobs.pop_front();
            }
            const SmtpJob& job = item.second;
            if (used)
                wire.reset(); // a clean transaction; a connection gone is opened again below
            if (!wire.isOpen()) {
                used = false;
                SmtpResult failure;
                if (!wire.open(job.account, job.password,
                               {job.stallTimeoutMs, job.dataEndTimeoutMs}, false, &failure)) {
                    failure.endedAtNs = monotonicNs();
                    std::deque<std::pair<quint64, SmtpJob>> rest;
                    {
                        std::lock_guard lock(s->mutex);
                        rest.swap(s->jobs);
                    }
                    report(item.first, failure);
                    for (const auto& other : rest)
                        report(other.first, failure);
                    continue;
                }
            }
            const MailData data = job.dataFile.isEmpty() ? MailData(job.data)
                                                         : MailData(job.dataFile, job.dataOffset);
            SmtpResult r = wire.send(job.mailFrom, job.rcptTo, data,
                                     [&job](SmtpResult& accepted) { record(job, accepted); });
            used = true;
            qCDebug(lcPool) << "mail ended:" << r.kind << r.code << r.text;
            if (r.kind == SmtpResult::InDoubt && abort->load() && !job.markFile.isEmpty())
                recordInDoubt(job.markFile, QDateTime::currentDateTimeUtc(), r.text);
            if (r.kind == SmtpResult::Accepted && r.recordedInFolder) {
                const auto rec = m_recorder;
                {
                    std::lock_guard lock(rec->mutex);
                    rec->items.push_back(
                        {item.first, r, QFileInfo(job.markFile).absolutePath(), job.account.name});
                }
                rec->wake.notify_one();
                continue;
            }
            report(item.first, r);
        }
        if (abort->load())
            wire.close();
        else
            wire.quit();
        s->done = true;
        QMetaObject::invokeMethod(this, &SmtpPool::reap, Qt::QueuedConnection);
    });
    return id;
}

void SmtpPool::reap()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        auto& list = it->second;
        for (auto s = list.begin(); s != list.end();) {
            if ((*s)->done) {
                (*s)->thread.join();
                s = list.erase(s);
            } else {
                ++s;
            }
        }
        it = list.empty() ? m_sessions.erase(it) : std::next(it);
    }
}

void SmtpPool::abortAll()
{
    *m_abort = true;
    for (auto& [key, list] : m_sessions) {
        for (auto& s : list) {
            {
                std::lock_guard lock(s->mutex);
                s->ended = true;
            }
            s->wake.notify_all();
        }
    }
    for (auto& [key, list] : m_sessions)
        for (auto& s : list)
            if (s->thread.joinable())
                s->thread.join();
    m_sessions.clear();
    m_abort = std::make_shared<std::atomic_bool>(false);
}

} // namespace Transport

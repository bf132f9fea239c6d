// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Delivery's connections: mails due together for one account go out one after another
// over one connection (SmtpWire), on a worker thread of that account's session, with RSET
// between them. A mail the server refuses (4xx or 5xx) ends only its own transaction; the
// next mail goes over the same connection. A connection that cannot be opened fails every
// mail waiting for it with the same reason (they would each wait for the same silence).
// A session stays connected for a short while after its last mail, then says QUIT and
// ends; the next mail opens a new one.
//
// The window and the bus never wait on the network: only the workers do. A worker touches
// its connection, the copies of its jobs and, for the at-most-once record, the queued file
// (see SmtpJob::markFile): at the server's 250 it moves the file into Sent Items and goes
// on with its next mail; a recorder thread flushes the folders, once for every mail it
// finds waiting, and another writes the server's words into each. Results come back to the
// owner's thread as finished(), an accepted mail's once its record is flushed.

#include "SmtpClient.h"

#include <QObject>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace Transport
{

class SmtpPool : public QObject
{
    Q_OBJECT
public:
    explicit SmtpPool(QObject* parent = nullptr);
    ~SmtpPool() override;

    // Queues a mail for its account's connection; finished(id, result) follows later,
    // never from inside deliver().
    quint64 deliver(const SmtpJob& job);
    // Pending work is aborted (within a fraction of a second) and the workers waited for.
    // A mail whose end was sent and whose reply is cut off is recorded in doubt in its file.
    void abortAll();
    // How long an idle connection is kept for the next mail (default 2 s).
    void setLinger(int ms) { m_lingerMs = ms; }

    // Writes the in-doubt line into a queued file (any thread): the time the mail's end was
    // sent and why, so that no process sends it again before the long wait has passed.
    static bool recordInDoubt(const QString& file, const QDateTime& since, const QString& why);

Q_SIGNALS:
    void finished(quint64 id, const Transport::SmtpResult& result);

private:
    struct Session;
    struct Recorder;
    void reap();
    void startRecorder();

    std::map<QString, std::vector<std::shared_ptr<Session>>> m_sessions; // by connection
    std::shared_ptr<Recorder> m_recorder;                                // flushes the records
    std::shared_ptr<Recorder> m_writer; // writes the server's words, reports
    std::shared_ptr<std::atomic_bool> m_abort = std::make_shared<std::atomic_bool>(false);
    quint64 m_nextId = 1;
    int m_lingerMs = 2000;
};

} // namespace Transport

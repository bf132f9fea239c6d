// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stand-in's mail store: a Maildir++ tree that any mail tool can read.
//
//   ROOT/                      the top of the store (its own cur/new/tmp stay empty)
//   ROOT/.Inbox/ .Outbox/ ...  one Maildir per folder; "." separates levels, so the folder
//   ROOT/.Outbox.MailOnHold/   "MailOnHold" under "Outbox" is ".Outbox.MailOnHold"
//   ROOT/transport/            the transport queue: submitted, not yet delivered (a plain
//                              Maildir outside the folder tree)
//
// Folder names are written in IMAP's modified UTF-7 (as Courier and Dovecot do), with "."
// encoded as well, so any name without "/" can be stored. A message is one file
// cur/KEY:2,FLAGS; KEY is the unique Maildir name and survives flag changes by other tools.
// Every write is durable: written to tmp/, flushed to disk, renamed into place, and the
// folder's directory flushed, so a killed process never leaves a half-written message.
// Failures throw StoreError with a text a person can act on.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace OlModel
{

class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a message's file is made of: bytes in memory, then (tailFd set) a range of another
// open file, copied file to file by the kernel so that a large mail kept in a file is never
// read into memory to be stored.
struct FileContent {
    FileContent(QByteArray bytes = {}) : head(std::move(bytes)) {}
    FileContent(const char* bytes) : head(bytes) {}
    QByteArray head;
    int tailFd = -1;
    qint64 tailOffset = 0;
    qint64 tailSize = 0;
};

// A folder's names from the top of the store, e.g. {"Outbox", "MailOnHold"}.
using FolderPath = QStringList;

class MaildirStore
{
public:
    // Opens the store at root, creating it and the default folders (Deleted Items, Outbox,
    // Sent Items, Inbox, Drafts) when missing.
    explicit MaildirStore(const QString& root);

    QString root() const { return m_root; }
    // The transport queue's pseudo path (not a folder of the tree).
    static FolderPath transportPath() { return {QString()}; }

    // Throws StoreError when a name cannot be a folder name (empty, "/" or a control
    // character in it, too long).
    static void checkFolderName(const QString& name);
    // Maildir++ directory name of a folder, e.g. ".Outbox.MailOnHold".
    static QString directoryName(const FolderPath& path);
    // The inverse; empty when the name is not a folder's directory name.
    static FolderPath pathFromDirectoryName(const QString& name);

    bool folderExists(const FolderPath& path) const;
    // Direct subfolders, sorted by name; the top of the store for an empty path.
    QStringList subfolderNames(const FolderPath& parent) const;
    // The parent must exist; throws when the folder exists already.
    void createFolder(const FolderPath& path);

    // Message keys of a folder in the order they were stored.
    QStringList messageKeys(const FolderPath& path) const;
    // A message file as listed, with what tells one version of it from another: a rewrite
    // goes through a new file renamed over the old one, so its inode changes.
    struct FileStamp {
        QString key;
        QString file; // full path
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The folder's message files in the order of messageKeys.
    QList<FileStamp> messageFiles(const FolderPath& path) const;
    bool hasMessage(const FolderPath& path, const QString& key) const;
    QByteArray read(const FolderPath& path, const QString& key) const;
    // Stores a new message and returns its key. A new key is unique by how it is made (the
    // time to the microsecond, the process, a counter, random bits): the folder is not
    // listed, so a store costs the same whatever the folder holds.
    QString add(const FolderPath& path, const FileContent& data);
    // Stores a file written elsewhere in the store (a spooled submission in ROOT/tmp/) as a
    // new message and returns its key. Its first blockSize bytes are the store's own block;
    // data is the message as it is to be stored (data.head its new block, data.tail the
    // rest of the same file). A new block of the same size is written over the old one and
    // the file is renamed into the folder, flushed (file and folder) first: no byte of the
    // mail is copied. Else (or on another file system) data is written as add() does and
    // the file is left where it was.
    QString take(const FolderPath& path, const QString& file, qint64 blockSize,
                 const FileContent& data);
    // Rewrites a message in place (same key). FolderFlush::No leaves the folder unflushed:
    // for a rewrite whose loss in a power cut would do no harm (the old content is complete
    // and stays valid); the new content itself is always flushed before it replaces the old.
    enum class FolderFlush { Yes, No };
    void replace(const FolderPath& path, const QString& key, const FileContent& data,
                 FolderFlush flush = FolderFlush::Yes);
    // Moves a message to another folder under a new key, which it returns.
    QString move(const FolderPath& from, const QString& key, const FolderPath& to);
    // The directory of a folder (the transport queue's too), for code on other threads.
    QString folderDirectory(const FolderPath& path) const { return dirOf(path); }
    // Moves a message's file into the folder whose directory is toDir, as cur/KEY:2,S,
    // never replacing a file; with FolderFlush::Yes both folders are flushed (else the
    // caller flushes them, e.g. once for many moves, with flushFolder). Touches no state of
    // a store object, so any thread may call it. Returns the new file; throws StoreError.
    static QString moveFile(const QString& file, const QString& toDir, const QString& key,
                            FolderFlush flush = FolderFlush::Yes);
    // Flushes a directory's entries to disk (any thread).
    static void flushFolder(const QString& dir);
    // Replaces the content of a message's file durably (written in its folder's tmp/,
    // flushed, renamed over it; the folder flushed with FolderFlush::Yes); any thread.
    static void rewriteFile(const QString& file, const FileContent& data,
                            FolderFlush flush = FolderFlush::Yes);
    void remove(const FolderPath& path, const QString& key);
    // Full path of the message's file, or empty.
    QString fileOf(const FolderPath& path, const QString& key) const;

private:
    QList<FileStamp> listFiles(const FolderPath& path, bool stamped) const;
    QString dirOf(const FolderPath& path) const;
    QString requireDir(const FolderPath& path) const;
    QString newKey();

    QString m_root;
    QString m_host;
    unsigned m_counter = 0;
};

} // namespace OlModel

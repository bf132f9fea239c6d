// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/clsBridge.h"

#include "base/mdlPaths.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

Q_LOGGING_CATEGORY(lcBridge, "zaft.bridge")

std::function<QStringList()> clsBridge::Command = [] {
    return QStringList{mdlPaths::StandinExe(), QStringLiteral("--serve")};
};
int clsBridge::FirstPauseMs = 1000;

clsBridge::clsBridge(QObject* parent) : QObject(parent)
{
    mPause.setSingleShot(true);
    connect(&mPause, &QTimer::timeout, this, &clsBridge::Start);
}

clsBridge::~clsBridge()
{
    mWanted = false;
    Stop(true);
}

void clsBridge::SetWanted(bool wanted)
{
    if (wanted == mWanted) {
        return;
    }
    mWanted = wanted;
    mFailures = 0;
    mTold = false;
    if (wanted) {
        Start();
    } else {
        mPause.stop();
        Stop(false);
        mLastError.clear();
        SetState(Off);
    }
}

void clsBridge::Start()
{
    if (!mWanted || mProcess) {
        return;
    }
    const QStringList command = Command();
    mProcess = new QProcess(this);
    mProcess->setProcessChannelMode(QProcess::MergedChannels);
    connect(mProcess, &QProcess::readyReadStandardOutput, this, &clsBridge::ReadOutput);
    connect(mProcess, &QProcess::finished, this, &clsBridge::Ended);
    connect(mProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            Ended();
        }
    });
    mOut.clear();
    mRunError.clear();
    mPort = 0;
    mFingerprint.clear();
    mStartedMs = QDateTime::currentMSecsSinceEpoch();
    qCInfo(lcBridge).noquote() << "starting" << command.join(u' ');
    SetState(Starting);
    mProcess->start(command.value(0), command.mid(1));
}

void clsBridge::Stop(bool wait)
{
    if (!mProcess) {
        return;
    }
    QProcess* process = mProcess;
    mProcess = nullptr;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    qCInfo(lcBridge) << "stopping the bridge";
    // It quits as its user closing it would (its mails are stored already), and ends once
    // nobody holds it any more: Zaft itself lets go of it on its next tick, so only the end
    // of Zaft waits for it.
    process->terminate();
    if (!wait) {
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return;
    }
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(1000);
    }
    delete process;
}

void clsBridge::ReadOutput()
{
    mOut += mProcess->readAllStandardOutput();
    // Only whole lines: a line may come in pieces.
    while (true) {
        const qsizetype end = mOut.indexOf('\n');
        if (end < 0) {
            break;
        }
        const QString line = QString::fromLocal8Bit(mOut.left(end)).trimmed();
        mOut.remove(0, end + 1);
        if (line.isEmpty()) {
            continue;
        }
        static const QRegularExpression taking(QStringLiteral("taking mail\\b"));
        static const QRegularExpression port(QStringLiteral("\\bport (\\d+)"));
        static const QRegularExpression fingerprint(
            QStringLiteral("\\bfingerprint ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\\b"));
        if (taking.match(line).hasMatch()) {
            const QRegularExpressionMatch m = port.match(line);
            mPort = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
            mFingerprint = fingerprint.match(line).captured(1);
            mLastError.clear();
            qCInfo(lcBridge).noquote() << line;
            SetState(Running);
        } else {
            // Its own words on what went wrong (a port taken, another instance running): the
            // first line says it, what follows are hints. They begin with its name; a line
            // of a library's before them (Qt's about a missing XDG_RUNTIME_DIR) is no reason
            // to show the user, and is kept only when the bridge says nothing of its own.
            static const QString own = QStringLiteral("Outlook.exe:");
            if (mRunError.isEmpty() || (!mRunError.startsWith(own) && line.startsWith(own))) {
                mRunError = line;
            }
            qCInfo(lcBridge).noquote() << "the bridge says:" << line;
        }
    }
}

void clsBridge::Ended()
{
    if (!mProcess) {
        return;
    }
    ReadOutput();
    const int code = mProcess->exitStatus() == QProcess::NormalExit ? mProcess->exitCode() : -1;
    if (!mRunError.isEmpty()) {
        mLastError = mRunError;
    } else if (mProcess->error() == QProcess::FailedToStart) {
        mLastError = mProcess->errorString();
    } else {
        mLastError = code < 0 ? QStringLiteral("the bridge ended unexpectedly")
                              : QStringLiteral("the bridge ended with code %1").arg(code);
    }
    mProcess->deleteLater();
    mProcess->disconnect(this);
    mProcess = nullptr;
    mPort = 0;
    mFingerprint.clear();
    if (!mWanted) {
        SetState(Off);
        return;
    }
    const qint64 lasted = QDateTime::currentMSecsSinceEpoch() - mStartedMs;
    if (lasted >= LastingRunMs) {
        mFailures = 0;
        mTold = false;
    }
    ++mFailures;
    const int pause =
        std::min<qint64>(MaxPauseMs, qint64(FirstPauseMs) << std::min(mFailures - 1, 16));
    qCWarning(lcBridge).noquote() << "the bridge ended (" << mLastError << "); started again in"
                                  << pause << "ms";
    SetState(Waiting);
    if (mFailures >= TellAfter && !mTold) {
        mTold = true;
        emit KeepsFailing(mLastError);
    }
    mPause.start(pause);
}

void clsBridge::SetState(qint32 state)
{
    if (state == mState) {
        return;
    }
    mState = state;
    emit StateChanged();
}

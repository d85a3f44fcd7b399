/*
 * Routes Qt's log messages through a handler that masks secrets and hands every message to the
 * handler installed before it. Warnings and worse are also written as one flattened line to the
 * system log and to the log file. The file path, the previous handler and the system-log writer
 * are shared under one mutex; install() sets them, and the handler and writers copy them out
 * before use.
 */
#include "report/StationLog.h"

#include "report/Secrets.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <syslog.h>

namespace {
std::mutex g_mutex;
QString g_filePath;
QtMessageHandler g_previous = nullptr;
bool g_installed = false;
std::function<void(int, const QString&)> g_systemLogWriter;
// Per thread, this is true while the handler writes its own lines, so a message raised by that
// writing is passed on but not written again.
thread_local bool t_inHandler = false;

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "";
}

int priorityOf(QtMsgType type) {
    // Only warnings, criticals and fatals get here: a warning maps to LOG_WARNING, a critical to
    // LOG_ERR, and a fatal to LOG_CRIT.
    return type == QtWarningMsg ? LOG_WARNING : type == QtCriticalMsg ? LOG_ERR : LOG_CRIT;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString redacted = Secrets::redact(message);
    QtMessageHandler previous;
    QString path;
    {
        // The values are copied under the lock and used after it, so slow writes and any message
        // they raise run without holding g_mutex.
        std::lock_guard lock(g_mutex);
        previous = g_previous;
        path = g_filePath;
    }
    if (previous)
        previous(type, context, redacted);
    // A failure to write the log is itself logged; it must not come back here.
    if (type == QtDebugMsg || type == QtInfoMsg || t_inHandler)
        return;
    t_inHandler = true;
    QString line = QString::fromLatin1(levelName(type)) + QLatin1Char(' ') +
                   QString::fromLatin1(context.category ? context.category : "default") +
                   QStringLiteral(": ") + redacted;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    StationLog::toSystemLog(priorityOf(type), line);
    if (!path.isEmpty())
        StationLog::appendLine(path, line);
    t_inHandler = false;
}
} // namespace

namespace StationLog {

void install(const QString& logFilePath, SystemLogWriter systemLog) {
    std::lock_guard lock(g_mutex);
    g_filePath = logFilePath;
    g_systemLogWriter = std::move(systemLog);
    if (g_installed)
        return;
    g_installed = true;
    // The handler it replaces is kept and called first for every message, so its output is not
    // lost.
    g_previous = qInstallMessageHandler(handler);
}

QString filePath() {
    std::lock_guard lock(g_mutex);
    return g_filePath;
}

bool appendLine(const QString& logFilePath, const QString& line) {
    QDir().mkpath(QFileInfo(logFilePath).absolutePath());
    QFile file(logFilePath);
    // Server names, codes and drivers' texts are the desk's business only:
    // the operator's account and the operators' group may read the log.
    constexpr QFileDevice::Permissions kMode =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, kMode))
        return false;
    // An existing file keeps its mode on open, so any read or write bit for others is stripped
    // here.
    if (file.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther))
        file.setPermissions(file.permissions() & ~(QFileDevice::ReadOther | QFileDevice::WriteOther));
    const QByteArray bytes = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' +
                             Secrets::redact(line).toUtf8() + '\n';
    // A short write counts as a failure.
    return file.write(bytes) == bytes.size();
}

void toSystemLog(int priority, const QString& line) {
    std::function<void(int, const QString&)> writer;
    {
        std::lock_guard lock(g_mutex);
        writer = g_systemLogWriter;
    }
    const QString redacted = Secrets::redact(line);
    if (writer) {
        writer(priority, redacted);
        return;
    }
    const QByteArray utf8 = redacted.toUtf8();
    // syslog gets the text through "%s", so a percent sign in a message is never read as a format.
    openlog("pickup-station", LOG_PID, LOG_USER);
    syslog(priority, "%s", utf8.constData());
    closelog();
}

} // namespace StationLog

/*
 * Runs the Python test server as a child process and talks to it one line at a time. start passes
 * the options as command-line flags and the password through the environment, then waits for a
 * first line "ready PORT". command writes one control line and reads one answer, and stats parses
 * a "stats " answer as JSON. The log-file readers pull out the SQL texts and the unsupported
 * entries. freeze suspends or resumes the process with signals and, when suspending, polls /proc
 * until every thread is stopped.
 */
#include "tds/TdsServer.h"

#include <csignal>
#include <sys/types.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace {
// Both waits are 15 seconds: for the ready line, and for each answer or freeze.
constexpr int kStartMs = 15000;
constexpr int kAnswerMs = 15000;

} // namespace

// m_port reads m_options.port, which works because m_options is declared first and so is
// initialised before it.
TdsServer::TdsServer(Options options) : m_options(std::move(options)), m_port(m_options.port) {}

TdsServer::~TdsServer() {
    kill();
}

QString TdsServer::scriptPath() {
    return QStringLiteral(PICKUP_SOURCE_DIR "/tests/tds/tds_server.py");
}

bool TdsServer::start() {
    // Any running child is killed first, so calling start again replaces the server, and restart
    // is only that.
    kill();
    m_process = std::make_unique<ChildProcess>();
    QStringList args{
        scriptPath(),      QStringLiteral("--db"),   m_options.database,     QStringLiteral("--log"),
        m_options.logFile, QStringLiteral("--port"), QString::number(m_port)};
    args << QStringLiteral("--database") << m_options.catalog;
    if (m_options.allRights)
        args << QStringLiteral("--rights") << QStringLiteral("all");
    if (m_options.browserPort > 0)
        args << QStringLiteral("--browser-port") << QString::number(m_options.browserPort);
    const QString errors = m_options.logFile + QStringLiteral(".stderr");
    // Debian's interpreter: the server needs nothing beyond its standard library.
    if (!m_process->start(QStringLiteral("/usr/bin/python3"), args,
                          {QStringLiteral("TDS_SERVER_PASSWORD=") + m_options.password}, errors)) {
        m_why = QStringLiteral("the server did not start");
        return false;
    }
    const QString line = m_process->readLine(kStartMs);
    if (!line.startsWith(QLatin1String("ready "))) {
        QFile err(errors);
        m_why = QStringLiteral("the server did not get ready: ") + line + QLatin1Char(' ') +
                (err.open(QIODevice::ReadOnly) ? QString::fromUtf8(err.readAll()) : QString());
        kill();
        return false;
    }
    // Skips the six characters of "ready ", so "ready 50123" gives port 50123. This port is reused
    // by a later restart.
    m_port = line.mid(6).toInt();
    return m_port > 0;
}

void TdsServer::freeze(bool frozen) {
    if (!m_process || !m_process->running())
        return;
    const qint64 pid = m_process->pid();
    ::kill(pid_t(pid), frozen ? SIGSTOP : SIGCONT);
    if (!frozen)
        return;
    // The stop is delivered to each of the server's threads in its own time:
    // a thread still running could answer a statement sent after this
    // returns, and the test would be one of a link that did not freeze.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kAnswerMs) {
        bool allStopped = true;
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                continue; // ended meanwhile
            // "pid (name) S ...": the state follows the name's closing bracket.
            const QByteArray line = stat.readAll();
            // The last ')' is used because the process name may itself contain brackets. For "812
            // (python3) T 1", the state is two characters after it: 'T'.
            const qsizetype close = line.lastIndexOf(')');
            const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
            // 'T' is a stopped thread and 't' one stopped by tracing; either counts as frozen.
            if (state != 'T' && state != 't')
                allStopped = false;
        }
        if (allStopped)
            return;
        // Checks again every millisecond; after kAnswerMs it returns without any sign that a
        // thread still ran.
        QThread::msleep(1);
    }
}

void TdsServer::kill() {
    if (!m_process)
        return;
    m_process->kill();
    // Destroying the ChildProcess leaves running() false until the next start.
    m_process.reset();
}

bool TdsServer::restart() {
    return start();
}

bool TdsServer::running() const {
    return m_process && m_process->running();
}

QString TdsServer::dataSource() const {
    return QStringLiteral("127.0.0.1,%1").arg(m_port);
}

QString TdsServer::command(const QString& line) {
    if (!running())
        return QString();
    // An empty answer means there was no server or the write failed; callers compare against an
    // expected text, so it fails their check.
    if (!m_process->write(line.toUtf8() + '\n'))
        return QString();
    return m_process->readLine(kAnswerMs);
}

QJsonObject TdsServer::stats() {
    const QString answer = command(QStringLiteral("stats"));
    if (!answer.startsWith(QLatin1String("stats ")))
        return {};
    // For "stats {\"logins\":2}", mid(6) leaves the JSON object; any other answer gives an empty
    // object.
    return QJsonDocument::fromJson(answer.mid(6).toUtf8()).object();
}

int TdsServer::stat(const char* name) {
    // A name missing from the stats gives 0.
    return stats().value(QLatin1String(name)).toInt();
}

QStringList TdsServer::logLines() const {
    QFile f(m_options.logFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList TdsServer::sqlTexts() const {
    QStringList out;
    for (const QString& line : logLines()) {
        // A batch line keeps everything after " batch " (7 characters). An RPC line keeps
        // everything after " sql " (5 characters). Any other line is skipped.
        const qsizetype batch = line.indexOf(QLatin1String(" batch "));
        if (batch >= 0) {
            out.append(line.mid(batch + 7));
            continue;
        }
        const qsizetype sql = line.indexOf(QLatin1String(" sql "));
        if (line.contains(QLatin1String(" rpc ")) && sql >= 0)
            out.append(line.mid(sql + 5));
    }
    return out;
}

QStringList TdsServer::unsupported() const {
    QStringList out;
    for (const QString& line : logLines())
        if (line.contains(QLatin1String(" unsupported: ")))
            out.append(line);
    return out;
}

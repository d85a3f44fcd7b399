/*
 * Runs one child program with pipes on its standard input and output and its standard error
 * appended to a file. start replaces any earlier child and builds argv and the environment in the
 * parent, so that after fork the child only calls dup2, execve and _exit. readLine and write then
 * use the pipe ends kept in m_out and m_in, and m_buffer holds bytes read past the last returned
 * line. kill, which start and the destructor both call, ends the child, reaps it and closes both
 * pipes.
 */
#include "common/ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

ChildProcess::~ChildProcess() {
    kill();
}

bool ChildProcess::start(const QString& program, const QStringList& args, const QStringList& env,
                         const QString& errorFile) {
    kill();
    // A write to a child that has ended fails instead of ending this process.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // O_CLOEXEC keeps these ends out of any other program this process starts. dup2 in the child
    // clears the flag on the copies it makes, so the child's standard streams stay open across
    // execve.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<QByteArray> argBytes{QFile::encodeName(program)};
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    for (char** e = environ; *e; ++e)
        envBytes.emplace_back(*e);
    for (const QString& e : env)
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray errPath = QFile::encodeName(errorFile);
    // If the error file cannot be opened, the child keeps this process's standard error.
    const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    const pid_t pid = ::fork();
    // execve does no PATH search, so program must name the file itself. If execve fails,
    // _exit(127) skips the parent's atexit handlers and destructors.
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        if (err >= 0)
            ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0)
        ::close(err);
    // Only the parent reaches this point, and its copies of the child's ends are already closed.
    // End of file on m_out therefore means the child closed its output.
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    m_buffer.clear();
    return true;
}

bool ChildProcess::running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // The child was reaped, so pid() becomes -1. A waitpid error also answers false but leaves
    // m_pid set.
    if (r == m_pid) {
        m_pid = -1;
        return false;
    }
    return r == 0;
}

QString ChildProcess::readLine(int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return QString::fromUtf8(line).trimmed();
        }
        // timeoutMs bounds the whole call, not each poll.
        const qint64 left = timeoutMs - waited.elapsed();
        if (m_out < 0 || left <= 0)
            return {};
        pollfd p{m_out, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        // A poll interrupted by a signal is retried with the time that is left.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return {};
        char chunk[4096];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0) {
            // The child closed its output: what is left is the last line.
            ::close(m_out);
            m_out = -1;
            if (m_buffer.isEmpty())
                return {};
            // A last line with no line end is terminated here and returned on the next pass of the
            // loop.
            m_buffer.append('\n');
            continue;
        }
        m_buffer.append(chunk, n);
    }
}

bool ChildProcess::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (m_in >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_in, bytes.constData() + done, size_t(bytes.size() - done));
        // A partial write continues from where it stopped. With SIGPIPE ignored, a write to a
        // child that has ended fails and returns false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return done == bytes.size();
}

void ChildProcess::kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        // The wait blocks so that the killed child is reaped and does not linger as a zombie.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    m_in = m_out = -1;
    m_buffer.clear();
}

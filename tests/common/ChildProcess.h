#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// A child process started with fork() and exec(), its standard input and
// output on pipes, its errors to a file. Test helpers that run a server use
// it rather than QProcess: Debian's Qt starts a child the vfork way (the
// child shares this process's memory until exec), which ThreadSanitizer
// cannot follow, so every suite that started one was left out of the
// ThreadSanitizer run. fork() it follows.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // env: extra variables ("NAME=value") on top of this process's.
    bool start(const QString& program, const QStringList& args, const QStringList& env, const QString& errorFile);
    bool running();
    pid_t pid() const { return m_pid; }
    // One line of its output, without the line end; empty when none came
    // within timeoutMs or the child ended.
    QString readLine(int timeoutMs);
    bool write(const QByteArray& bytes);
    // SIGKILL, then waits for it.
    void kill();

private:
    pid_t m_pid = -1;
    int m_in = -1;  // its standard input
    int m_out = -1; // its standard output
    QByteArray m_buffer;
};

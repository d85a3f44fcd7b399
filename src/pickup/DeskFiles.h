#pragma once

#include <QByteArray>
#include <QString>

// The desk's folder and the files in it (journal, outbox, copy, conflicts
// file): one folder per desk that every operator of the station's group
// shares, so that whoever runs the station sends the handouts another
// operator left waiting, and the desk lead reads one journal per desk.
//
// The package makes the folder (/var/lib/pickup-station, the station's
// group, set-group-id, group-writable): files made in it take the group.
// Each file is made readable and writable by its owner and the group and by
// nobody else, whatever the umask: who came to the desk is the desk's.
namespace DeskFiles {

// Who came to the desk is for the operators' group only: every file of the
// desk (copy, outbox, conflicts, journal) is readable and writable by them
// alone, whatever the umask, so whichever operator runs the station sends
// the handouts another one left and writes the one journal of the day.
constexpr unsigned kFileMode = 0660;

// The folder of the desk: `configured` when it is set and is a folder this
// user can write in (it is never made: the package does), else `fallback`
// (made if missing). *why, when given, says why `configured` was passed over
// (English, for the log).
QString folder(const QString& configured, const QString& fallback, QString* why = nullptr);

// Where the desk keeps its files and what it calls itself, from the
// settings: the desk folder (configured and usable, else the journal's
// folder as before, else `dataFolder`), the journal in the configured
// journal folder or else the desk folder, and the desk's name (else the
// host name).
struct Place {
    QString folder;
    QString journalFolder;
    QString name;
    QString why; // why the configured desk folder was passed over (log)
};
Place place(const QString& deskFolder, const QString& journalFolder, const QString& deskName,
            const QString& dataFolder, const QString& hostName);

// Gives the file kFileMode (owner and group read and write, nobody else);
// false when the system refused.
bool shareWithGroup(int fd);
bool shareWithGroup(const QString& path);

// The operating system's error as the operator reads it: Portuguese, and
// what to do. The system's own words go to the log only.
QString systemErrorText(int error);

// Appends one line in one write(2), flushed; a file made here (or left
// empty) starts with a byte-order mark and the header. A line the disk cut
// short is taken back. Returns empty when the line is on the disk, else the
// operator's text ("<file>: <Portuguese reason>"), the system's words logged.
QString appendLine(const QString& path, const QByteArray& header, const QByteArray& line);

// Holds the desk folder for this station: two stations on one machine
// (two operators logged in at once) must never write or replay one outbox
// at the same time. The lock is the system's (flock on desk.lock in the
// folder): it goes with the process, also on a crash or kill -9.
class Lock {
public:
    explicit Lock(const QString& folder);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return m_fd >= 0; }
    // Why it is not held, for the operator (Portuguese); empty when held.
    const QString& problem() const { return m_problem; }
    static QString busyText(const QString& folder);

private:
    int m_fd = -1;
    QString m_problem;
};

} // namespace DeskFiles

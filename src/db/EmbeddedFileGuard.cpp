#include "db/EmbeddedFileGuard.h"

#include "db/DbLogging.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString modeText(mode_t mode) {
    return QStringLiteral("0%1").arg(mode & 07777, 3, 8, QLatin1Char('0'));
}

QString describe(const QString& path, const EmbeddedFileGuard::FileId& id) {
    return QStringLiteral("%1 (mode %2, owner uid %3)").arg(path, modeText(id.mode)).arg(id.owner);
}

// As the engine will find it: with this process's effective user and its
// capabilities, without opening it (closing a descriptor of the file would
// drop every lock this process holds on it).
bool writable(const QString& path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) == 0;
}

QString whatToDoFor(const QString& path) {
    return QStringLiteral("give it back to the station's user (chown) or make it writable (chmod u+rw %1), "
                          "then scan again")
        .arg(path);
}

} // namespace

EmbeddedFileGuard::FileId EmbeddedFileGuard::identify(const QString& path) {
    FileId id;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.present = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.owner = st.st_uid;
    id.mode = st.st_mode;
    return id;
}

// Read from /proc/locks: opening the file to ask would drop this process's
// own locks on it when closed again.
bool EmbeddedFileGuard::lockedByAnotherProcess(const FileId& id) {
    if (!id.present)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return true; // cannot tell: assume it is in use
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    const QByteArray file = QByteArray::number(major(id.dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(id.dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(id.ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        const qsizetype at = words.indexOf(file);
        if (at > 0 && words.at(at - 1) != self)
            return true;
    }
    return false;
}

void EmbeddedFileGuard::prepareOpen(const QString& path) {
    const FileId db = identify(path);
    if (!db.present)
        return; // the open itself says so
    if (!writable(path))
        throw AppError(kNotWritable, QStringLiteral("The database file cannot be written by the station's user: ") +
                                         describe(path, db) + QStringLiteral("; ") + whatToDoFor(path) +
                                         QLatin1Char('.'));
    const QString shmPath = path + QStringLiteral("-shm");
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        const FileId id = identify(side);
        if (!id.present || writable(side))
            continue;
        const bool isLog = qstrcmp(suffix, "-wal") == 0;
        if (lockedByAnotherProcess(identify(shmPath)))
            throw AppError(kNotWritable,
                           QStringLiteral("The database's %1 cannot be written by the station's user and another "
                                          "program has the database open: %2; close that program, then %3.")
                               .arg(isLog ? QStringLiteral("write-ahead log") : QStringLiteral("log index"),
                                    describe(side, id), whatToDoFor(side)));
        const QByteArray name = QFile::encodeName(side);
        if (id.owner == ::geteuid()) {
            // The engine made it with the database file's mode of that moment.
            const mode_t mode = (db.mode & 0666) | S_IRUSR | S_IWUSR;
            if (::chmod(name.constData(), mode) == 0 && writable(side)) {
                qCWarning(lcDb).noquote() << "the side file" << describe(side, id)
                                          << "could not be written; its mode is now" << modeText(mode);
                continue;
            }
        }
        // The index holds nothing the log does not: the engine builds it
        // again. An empty log holds nothing either.
        if (!isLog || id.size == 0) {
            if (::unlink(name.constData()) == 0) {
                qCWarning(lcDb).noquote() << "the side file" << describe(side, id)
                                          << "could not be written by the station's user and was removed";
                continue;
            }
        }
        throw AppError(kNotWritable,
                       isLog ? QStringLiteral("The database's write-ahead log cannot be written by the station's "
                                              "user and holds changes not yet in the database file: %1; %2.")
                                   .arg(describe(side, id), whatToDoFor(side))
                             : QStringLiteral("The database's log index cannot be written or removed by the "
                                              "station's user: %1; remove it or %2.")
                                   .arg(describe(side, id), whatToDoFor(side)));
    }
}

AppError EmbeddedFileGuard::readOnlyError(const QString& path) {
    const FileId db = identify(path);
    if (db.present && !writable(path))
        return AppError(kNotWritable, QStringLiteral("The database file cannot be written by the station's user: ") +
                                          describe(path, db) + QStringLiteral("; ") + whatToDoFor(path) +
                                          QLatin1Char('.'));
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        const FileId id = identify(side);
        if (id.present && !writable(side))
            return AppError(kNotWritable,
                            QStringLiteral("A side file of the database cannot be written by the station's user: "
                                           "%1; scan again (the station puts it right when no other program "
                                           "has the database open), or %2.")
                                .arg(describe(side, id), whatToDoFor(side)));
    }
    return AppError(kNotWritable, QStringLiteral("The database refused to write as read-only: %1; scan again "
                                                 "(the station opens it anew).")
                                      .arg(path));
}

// ---- one open connection ------------------------------------------------

void EmbeddedFileGuard::watch(const QString& path, sqlite3* handle) {
    m_path = path;
    m_handle = handle;
    m_shm = identify(path + QStringLiteral("-shm"));
    m_mark = checkpointMark();
    m_file = identify(path);
    m_wal = identify(path + QStringLiteral("-wal"));
    m_lostSideFile.clear();
}

// The mark is read before the file is looked at, never after: a checkpoint
// by another writer in between then shows as a checkpoint still to come
// rather than as a change of the file that no checkpoint explains.
void EmbeddedFileGuard::ownCheckpoint() {
    const CheckpointMark mark = checkpointMark();
    const FileId file = identify(m_path);
    if (file.sameFile(m_file))
        m_file = file;
    m_mark = mark;
}

EmbeddedFileGuard::CheckpointMark EmbeddedFileGuard::checkpointMark() const {
    CheckpointMark mark;
    sqlite3_file* file = nullptr;
    if (!m_handle || !m_shm.present ||
        sqlite3_file_control(m_handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return mark;
    // The first region of the index, already mapped by the engine: two
    // copies of the index header (48 bytes each: frames in the log at 16,
    // the salts at 32, the first kept big-endian), then the checkpoint record
    // (frames copied at 96, and at 128 the frames a checkpoint set out to
    // copy, recorded before it writes the first page into the file); the
    // rest in the machine's byte order.
    constexpr int kRegionSize = 32768;
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kRegionSize, 0, &region) != SQLITE_OK || !region)
        return mark;
    const auto* words = static_cast<const volatile quint32*>(region);
    mark.frames = words[16 / 4];
    mark.restarts = qFromBigEndian(quint32(words[32 / 4]));
    // A checkpoint under way has already written pages it has not counted
    // as copied yet.
    mark.copied = qMax(quint32(words[96 / 4]), quint32(words[128 / 4]));
    mark.known = true;
    return mark;
}

EmbeddedFileGuard::Change EmbeddedFileGuard::look() {
    const CheckpointMark before = checkpointMark();
    const FileId file = identify(m_path);
    if (!file.present)
        return Change::Gone;
    if (!file.sameFile(m_file))
        return Change::Replaced;
    if (file.sameContents(m_file)) {
        // What the log is like now is what the next change is measured
        // against: a log that started over since (another writer's) would
        // otherwise hide the checkpoint before it.
        m_mark = before;
    } else {
        // Pages reach the file only through a checkpoint, which every
        // connection records in the shared index; a file written with no
        // checkpoint recorded was written over from outside. While another
        // program shares the log, its checkpoint may be caught between
        // those records (another desk copies after each of its commits):
        // its change is taken as that program's.
        if (!checkpointMark().checkpointedSince(m_mark) && !lockedByAnotherProcess(m_shm))
            return Change::Replaced;
        m_file = file;
        m_mark = before;
    }
    for (const auto& [side, suffix] : {std::pair{&m_wal, "-wal"}, std::pair{&m_shm, "-shm"}}) {
        if (!side->present)
            continue;
        const QString path = m_path + QLatin1String(suffix);
        if (!identify(path).sameFile(*side)) {
            m_lostSideFile = path;
            return Change::SideFilesLost;
        }
    }
    return Change::None;
}

void EmbeddedFileGuard::removeOwnSideFiles() const {
    if (lockedByAnotherProcess(m_shm))
        return;
    for (const auto& [side, suffix] : {std::pair{&m_wal, "-wal"}, std::pair{&m_shm, "-shm"}}) {
        const QString path = m_path + QLatin1String(suffix);
        if (side->present && identify(path).sameFile(*side))
            ::unlink(QFile::encodeName(path).constData());
    }
}

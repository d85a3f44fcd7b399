#pragma once

#include "report/AppError.h"

#include <QString>
#include <QtGlobal>
#include <ctime>
#include <sys/types.h>

struct sqlite3;

// What the embedded database file and its two side files (the write-ahead
// log "-wal" and its index "-shm") may be told apart by, and what may be put
// right in them before the engine opens them.
//
// The engine creates the side files with the database file's mode at that
// moment and its own user as owner. A file made read-only for a while, or a
// side file left by another user's session, leaves them unwritable for good:
// every later statement fails as "readonly", even after a restart. Before an
// open, such side files are given back their mode when this user owns them,
// and the index (which the engine rebuilds from the log) is removed when
// another user owns it, as long as no other process has them open. What
// cannot be put right is refused with EmbeddedFileGuard::kNotWritable and a
// description that names the file and what to do.
class EmbeddedFileGuard {
public:
    // The provider's "permission denied": the database file or a side file
    // cannot be written by the station's user.
    static constexpr int kNotWritable = -2147217911; // 0x80040E09

    struct FileId {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec modified {};
        uid_t owner = 0;
        mode_t mode = 0;

        bool sameFile(const FileId& other) const {
            return present && other.present && dev == other.dev && ino == other.ino;
        }
        bool sameContents(const FileId& other) const {
            return sameFile(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
                   modified.tv_nsec == other.modified.tv_nsec;
        }
    };
    static FileId identify(const QString& path);

    // Whether a process other than this one holds a lock on the file, as the
    // engine does on the index for as long as it has the database open.
    static bool lockedByAnotherProcess(const FileId& file);

    // Before the engine opens path: throws AppError(kNotWritable) when this
    // user cannot write the database file (the engine would open it read-only
    // and make side files nobody can write later), and puts right side files
    // that this user cannot write (see above) or throws naming them. Each
    // repair is logged.
    static void prepareOpen(const QString& path);
    // Why the engine refuses to write path: the error to raise after a
    // statement failed as "readonly".
    static AppError readOnlyError(const QString& path);

    // ---- one open connection ---------------------------------------------
    enum class Change {
        None,
        Gone,           // the database file is no longer at its path
        Replaced,       // another file now stands at the path, or the file was written over from outside
        SideFilesLost,  // the log or its index was removed or replaced under the connection
    };

    // Starts watching the files of the open handle.
    void watch(const QString& path, sqlite3* handle);
    // This connection has just copied its commits into the file: the file as
    // it is now is taken in, so that its own change does not hide a change
    // made from outside after it.
    void ownCheckpoint();
    // What changed since watch() or the last look; a change that the engine's
    // own protocol explains (a checkpoint by any connection of any process,
    // running or ended) is taken in and answers None.
    Change look();
    // The side file look() found lost.
    const QString& lostSideFile() const { return m_lostSideFile; }
    const FileId& file() const { return m_file; }
    bool logged() const { return m_wal.present && m_shm.present; }
    // Removes the side files this connection used, when they are still the
    // same files and no other process has them open: beside a file that
    // replaced theirs, the next open would replay them onto it.
    void removeOwnSideFiles() const;

private:
    // Where the log's checkpoints stand, read from the index the engine
    // shares between all connections of all processes. Pages reach the file
    // only through a checkpoint, which counts the frames it copied. Once all
    // of the log is copied, the next writer starts it over (writing nothing
    // into the file) and counts that in the first salt.
    struct CheckpointMark {
        bool known = false;
        quint32 restarts = 0; // the first salt
        quint32 frames = 0;   // in the log
        quint32 copied = 0;   // of those, copied (or being copied) into the file
        // Whether pages were copied into the file between earlier and this.
        bool checkpointedSince(const CheckpointMark& earlier) const {
            if (!known || !earlier.known)
                return false;
            // A log begun afresh (after the index was made anew) gets random
            // salts: from an empty log on, only the copies it counts tell.
            if (earlier.frames == 0)
                return copied > 0;
            switch (restarts - earlier.restarts) {
            case 0:
                return copied > earlier.copied;
            case 1:
                // The log started over only once all of it was copied.
                return earlier.frames > earlier.copied || copied > 0;
            default:
                // A log between the two was written and copied in full.
                return true;
            }
        }
    };
    CheckpointMark checkpointMark() const;

    QString m_path;
    sqlite3* m_handle = nullptr;
    FileId m_file, m_wal, m_shm;
    CheckpointMark m_mark;
    QString m_lostSideFile;
};

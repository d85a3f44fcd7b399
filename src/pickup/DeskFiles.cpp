/*
 * Picks the desk's folder and name from the settings and writes the desk's files with plain POSIX
 * calls, so each file gets mode 0660 and each failure reaches the operator as Portuguese text
 * while the system's own words go only to the log. folder and place turn the settings into a
 * Place. appendLine adds one line per call, puts the byte-order mark and header only into an empty
 * file, and takes back a line written short. Lock holds an exclusive flock on desk.lock for as
 * long as the object lives, so a second station on the same folder learns that the folder is
 * taken.
 */
#include "pickup/DeskFiles.h"

#include "pickup/PickupLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DeskFiles {

namespace {
QString english(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

// A configured path is used only when stat succeeds, it is a directory, and access grants write
// and search; the first check that fails sets the problem text. Otherwise the fallback is created
// with mkpath and returned.
QString folder(const QString& configured, const QString& fallback, QString* why) {
    const QString wanted = configured.trimmed();
    if (!wanted.isEmpty()) {
        const QByteArray path = QFile::encodeName(wanted);
        struct stat st {};
        QString problem;
        if (::stat(path.constData(), &st) != 0)
            problem = QStringLiteral("%1: %2").arg(wanted, english(errno));
        else if (!S_ISDIR(st.st_mode))
            problem = QStringLiteral("%1: not a folder").arg(wanted);
        else if (::access(path.constData(), W_OK | X_OK) != 0)
            problem = QStringLiteral("%1: %2").arg(wanted, english(errno));
        if (problem.isEmpty())
            return wanted;
        if (why)
            *why = problem;
    }
    QDir().mkpath(fallback);
    return fallback;
}

Place place(const QString& deskFolder, const QString& journalFolder, const QString& deskName,
            const QString& dataFolder, const QString& hostName) {
    Place p;
    const QString journal = journalFolder.trimmed();
    // Example: deskFolder empty and journalFolder " /srv/j " give journal "/srv/j", which is then
    // both the fallback and the journal folder; with journalFolder empty, dataFolder is the
    // fallback and the journal goes in whatever desk folder was chosen.
    p.folder = folder(deskFolder, journal.isEmpty() ? dataFolder : journal, &p.why);
    p.journalFolder = journal.isEmpty() ? p.folder : journal;
    p.name = deskName.trimmed().isEmpty() ? hostName : deskName.trimmed();
    return p;
}

bool shareWithGroup(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // Masking with 0777 ignores the file-type and set-id bits, so a file already at 0660 never
    // reaches fchmod.
    if ((st.st_mode & 0777) == kFileMode)
        return true;
    // Only the owner may change the mode; a file another operator made is
    // already as it should be.
    return ::fchmod(fd, kFileMode) == 0;
}

bool shareWithGroup(const QString& path) {
    // Read-only is enough, since fchmod needs no write access to the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = shareWithGroup(fd);
    ::close(fd);
    return ok;
}

QString systemErrorText(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("sem permissão: o utilizador tem de pertencer ao grupo pickup-station (peça ao "
                              "responsável de informática) e voltar a entrar na sessão");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("disco cheio: liberte espaço no disco");
    case EROFS:
        return QStringLiteral("o disco só permite leitura: chame o responsável de informática");
    case ENOENT:
        return QStringLiteral("a pasta não existe: chame o responsável de informática");
    case ENOTDIR:
        return QStringLiteral("o caminho não é uma pasta: corrija a pasta nas definições");
    case EISDIR:
        return QStringLiteral("no lugar do ficheiro há uma pasta: chame o responsável de informática");
    case EIO:
        return QStringLiteral("erro do disco: chame o responsável de informática");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("demasiados ficheiros abertos: feche e volte a abrir o programa");
    default:
        return QStringLiteral("erro %1 do sistema: chame o responsável de informática").arg(error);
    }
}

QString appendLine(const QString& path, const QByteArray& header, const QByteArray& line) {
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        const int error = errno;
        qCWarning(lcDeskFiles).noquote() << path << "cannot be opened:" << english(error);
        return QStringLiteral("%1: %2").arg(path, systemErrorText(error));
    }
    // The result is not checked: a file whose mode could not be set is still written to.
    shareWithGroup(fd);
    struct stat st {};
    QByteArray bytes;
    // The size is read before writing, so st.st_size both tells whether the file is empty and is
    // the length to cut back to; if fstat fails, st stays zeroed and no header is added.
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        bytes = QByteArray("\xEF\xBB\xBF") + header;
    bytes += line;
    ssize_t n;
    do
        n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    while (n < 0 && errno == EINTR);
    // A short write sets no errno, so it is reported with the disk-full text.
    int error = n < 0 ? errno : ENOSPC;
    bool whole = n == ssize_t(bytes.size());
    // fsync runs only after a whole write, so an empty return means the line has reached the disk.
    if (whole && ::fsync(fd) != 0) {
        whole = false;
        error = errno;
    }
    // Example: a 120-byte file and a 60-byte line of which write took 40 bytes are truncated back
    // to 120. A line that was written whole but failed fsync also has n > 0 and is removed the
    // same way.
    if (!whole && n > 0 && ::ftruncate(fd, st.st_size) != 0)
        qCWarning(lcDeskFiles).noquote() << path << ": a cut line could not be taken back";
    ::close(fd);
    if (whole)
        return QString();
    qCWarning(lcDeskFiles).noquote() << path << "cannot be written:" << english(error);
    return QStringLiteral("%1: %2").arg(path, systemErrorText(error));
}

Lock::Lock(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("desk.lock"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        const int error = errno;
        qCWarning(lcDeskFiles).noquote() << path << "cannot be opened:" << english(error);
        m_problem = QStringLiteral("%1: %2").arg(path, systemErrorText(error));
        return;
    }
    shareWithGroup(fd);
    // flock belongs to the open file description, so a second Lock on the same folder is refused
    // even inside this process; LOCK_NB makes the refusal immediate.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            qCWarning(lcDeskFiles).noquote() << "another station holds" << path;
            m_problem = busyText(folder);
        } else {
            qCWarning(lcDeskFiles).noquote() << path << "cannot be locked:" << english(error);
            m_problem = QStringLiteral("%1: %2").arg(path, systemErrorText(error));
        }
        return;
    }
    m_fd = fd;
}

// Closing the descriptor releases the flock.
Lock::~Lock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString Lock::busyText(const QString& folder) {
    return QStringLiteral("Outro programa do posto já está aberto nesta máquina com a pasta %1: este só "
                          "entrega com servidor (sem entregas provisórias). Feche um dos dois.")
        .arg(folder);
}

} // namespace DeskFiles

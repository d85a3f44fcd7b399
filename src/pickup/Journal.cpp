#include "pickup/Journal.h"

#include "pickup/PickupLogging.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kBom[] = "\xEF\xBB\xBF";

QString offsetText(int seconds) {
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int m = std::abs(seconds) / 60;
    return sign +
           QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The whole buffer in one write(2); EINTR before anything was written is
// retried. Anything else short is reported as written so far.
ssize_t writeOnce(int fd, const QByteArray& bytes) {
    for (;;) {
        const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}
} // namespace

Journal::Journal(QString folder, QString hostName, std::function<QString()> serverEntry)
    : m_folder(std::move(folder)), m_host(std::move(hostName)), m_serverEntry(std::move(serverEntry)) {}

Journal::~Journal() {
    closeFile();
}

QString Journal::defaultFolder(const QString& configured) {
    if (!configured.trimmed().isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString Journal::fileFor(const QDate& day) const {
    return QDir(m_folder).filePath(QStringLiteral("journal-") + day.toString(QStringLiteral("yyyy-MM-dd")) +
                                   QStringLiteral(".csv"));
}

void Journal::setTroubleObserver(std::function<void(const QString&)> observer) {
    m_troubleObserver = std::move(observer);
}

QString Journal::verdictWord(Verdict::Kind kind) {
    switch (kind) {
    case Verdict::Kind::Accepted:
        return QStringLiteral("entregue");
    case Verdict::Kind::Reshown:
        return QStringLiteral("repetido");
    case Verdict::Kind::AlreadyCollected:
        return QStringLiteral("já entregue");
    case Verdict::Kind::Cancelled:
        return QStringLiteral("anulado");
    case Verdict::Kind::NotFound:
        return QStringLiteral("não existe");
    case Verdict::Kind::InDoubt:
        return QStringLiteral("por confirmar");
    case Verdict::Kind::Error:
        return QStringLiteral("erro");
    }
    return QStringLiteral("erro");
}

QStringList Journal::header() {
    return {QStringLiteral("hora"),      QStringLiteral("posto"),     QStringLiteral("servidor"),
            QStringLiteral("codigo"),    QStringLiteral("veredicto"), QStringLiteral("dorsal"),
            QStringLiteral("inscricao"), QStringLiteral("grupo"),     QStringLiteral("erro")};
}

QStringList Journal::fields(const Verdict& v, const QDateTime& localTime, const QString& hostName,
                            const QString& serverEntry) {
    const QString time =
        localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + offsetText(localTime.offsetFromUtc());
    return {time,
            hostName,
            serverEntry,
            v.code,
            v.provisional ? verdictWord(v.kind) + QStringLiteral(" (provisório)") : verdictWord(v.kind),
            v.bib,
            v.group ? QString() : v.id,
            v.group ? v.id : QString(),
            v.kind == Verdict::Kind::Error || v.kind == Verdict::Kind::InDoubt ? v.errorText : QString()};
}

QString Journal::asSpreadsheetText(const QString& field) {
    // A pickup code comes from a QR code anyone can print: "=HYPERLINK(…)"
    // must reach the desk lead's spreadsheet as text, not as a live formula.
    // Calc, Gnumeric and Excel take a cell that starts with "'" as text.
    // A field that already starts with "'" gets one too, so that one
    // leading "'" is always the station's and the text as scanned is the
    // field without it.
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r'");
    if (!field.isEmpty() && kFormulaStarts.contains(field.front()))
        return QLatin1Char('\'') + field;
    return field;
}

QByteArray Journal::csvLine(const QStringList& fields) {
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += kSeparator;
        const QString text = asSpreadsheetText(fields[i]);
        const QByteArray f = text.toUtf8();
        const bool quote = text != fields[i] || f.contains(kSeparator) || f.contains(',') || f.contains('"') ||
                           f.contains('\r') || f.contains('\n');
        if (quote) {
            QByteArray escaped = f;
            escaped.replace('"', "\"\"");
            line += '"' + escaped + '"';
        } else {
            line += f;
        }
    }
    line += "\r\n";
    return line;
}

bool Journal::openFor(const QDate& day) {
    if (m_fd >= 0 && day == m_day)
        return true;
    closeFile();
    if (!QDir().mkpath(m_folder)) {
        trouble(QStringLiteral("a pasta %1 não pode ser criada").arg(m_folder));
        return false;
    }
    const QByteArray path = QFile::encodeName(fileFor(day));
    // Who came to the desk and when is for the desk (the operator and the
    // operators' group), not for every account of the machine.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        trouble(QStringLiteral("%1: %2").arg(fileFor(day), systemError(errno)));
        return false;
    }
    // A day file left by an older station may still be open to everyone.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07) != 0 && ::fchmod(fd, st.st_mode & 0770) != 0)
        qCWarning(lcPickup) << "journal: the file stays readable by every user:" << systemError(errno);
    m_fd = fd;
    m_day = day;
    return true;
}

void Journal::closeFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_day = QDate();
}

void Journal::trouble(const QString& what) {
    if (m_inTrouble)
        return;
    m_inTrouble = true;
    qCWarning(lcPickup) << "journal cannot be written:" << what;
    if (m_troubleObserver)
        m_troubleObserver(what);
}

bool Journal::record(const Verdict& verdict) {
    return record(verdict, QDateTime::currentDateTime());
}

bool Journal::record(const Verdict& verdict, const QDateTime& localTime) {
    if (!openFor(localTime.date()))
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        trouble(QStringLiteral("%1: %2").arg(fileFor(m_day), systemError(errno)));
        closeFile();
        return false;
    }
    QByteArray bytes;
    // A new file (or one a full disk left empty) starts with the header.
    if (st.st_size == 0)
        bytes = QByteArray(kBom) + csvLine(header());
    bytes += csvLine(fields(verdict, localTime, m_host, m_serverEntry ? m_serverEntry() : QString()));

    const ssize_t n = writeOnce(m_fd, bytes);
    if (n == ssize_t(bytes.size())) {
        m_inTrouble = false;
        return true;
    }
    const int error = n < 0 ? errno : ENOSPC;
    // A line cut short would run into the next one: take it back.
    if (n > 0 && ::ftruncate(m_fd, st.st_size) != 0)
        qCWarning(lcPickup) << "journal: a cut line could not be taken back:" << systemError(errno);
    trouble(QStringLiteral("%1: %2").arg(fileFor(m_day), systemError(error)));
    closeFile();
    return false;
}

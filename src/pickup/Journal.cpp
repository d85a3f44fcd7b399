#include "pickup/Journal.h"

#include "pickup/DeskFiles.h"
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

// The operator's words; the system's own go to the log.
QString systemError(int error) {
    qCWarning(lcPickup) << "journal:" << QString::fromLocal8Bit(std::strerror(error));
    return DeskFiles::systemErrorText(error);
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
    case Verdict::Kind::Undone:
        return QStringLiteral("entrega anulada");
    }
    return QStringLiteral("erro");
}

const QString Journal::kConfirmedWord = QStringLiteral("entrega provisória confirmada");
const QString Journal::kRefusedWord = QStringLiteral("entrega provisória recusada");

QStringList Journal::header() {
    return {QStringLiteral("hora"),      QStringLiteral("posto"),     QStringLiteral("servidor"),
            QStringLiteral("codigo"),    QStringLiteral("veredicto"), QStringLiteral("dorsal"),
            QStringLiteral("inscricao"), QStringLiteral("grupo"),     QStringLiteral("erro"),
            QStringLiteral("membros")};
}

QByteArray Journal::headerLine(const QStringList& header) {
    QByteArray line = csvLine(header);
    // Gnumeric takes the character before the first quoted field's opening
    // quote as the separator when the one after the separator that follows
    // it is no punctuation: `hora;"posto";servidor`.
    if (header.size() > 2 && !header[1].isEmpty() && header[1] == asSpreadsheetText(header[1]) &&
        !header[1].contains(QLatin1Char('"'))) {
        const QByteArray plain = header[0].toUtf8() + kSeparator + header[1].toUtf8() + kSeparator;
        if (line.startsWith(plain))
            line = header[0].toUtf8() + kSeparator + '"' + header[1].toUtf8() + '"' + kSeparator +
                   line.mid(plain.size());
    }
    return line;
}

QString Journal::timeText(const QDateTime& localTime) {
    return localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QStringList Journal::fields(const Verdict& v, const QDateTime& localTime, const QString& hostName,
                            const QString& serverEntry) {
    return {timeText(localTime),
            hostName,
            serverEntry,
            v.code,
            verdictWord(v.kind) + (v.provisional ? QStringLiteral(" (provisório)") : QString()) +
                (v.foundBySearch ? QStringLiteral(" (procura)") : QString()),
            v.bib,
            v.group ? QString() : v.id,
            v.group ? v.id : QString(),
            v.kind == Verdict::Kind::Error || v.kind == Verdict::Kind::InDoubt ? v.errorText : QString(),
            v.memberBibs.join(QLatin1Char(' '))};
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
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, DeskFiles::kFileMode);
    if (fd < 0) {
        trouble(QStringLiteral("%1: %2").arg(fileFor(day), systemError(errno)));
        return false;
    }
    // Whatever the umask, and also a day file left by an older station.
    if (!DeskFiles::shareWithGroup(fd))
        qCWarning(lcPickup) << "journal: the file's mode stays as it was:" << std::strerror(errno);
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
    return write(fields(verdict, localTime, m_host, m_serverEntry ? m_serverEntry() : QString()), localTime.date());
}

bool Journal::recordSettled(const Verdict& handout, bool confirmed, const QString& reason) {
    return recordSettled(handout, confirmed, reason, QDateTime::currentDateTime());
}

bool Journal::recordSettled(const Verdict& handout, bool confirmed, const QString& reason,
                            const QDateTime& localTime) {
    QStringList f = fields(handout, localTime, m_host, m_serverEntry ? m_serverEntry() : QString());
    f[int(Column::Verdict)] = confirmed ? kConfirmedWord : kRefusedWord;
    f[int(Column::Error)] = reason;
    return write(f, localTime.date());
}

bool Journal::write(const QStringList& lineFields, const QDate& day) {
    if (!openFor(day))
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
        bytes = QByteArray(kBom) + headerLine(header());
    bytes += csvLine(lineFields);

    const ssize_t n = writeOnce(m_fd, bytes);
    if (n == ssize_t(bytes.size())) {
        m_inTrouble = false;
        return true;
    }
    const int error = n < 0 ? errno : ENOSPC;
    // A line cut short would run into the next one: take it back.
    if (n > 0 && ::ftruncate(m_fd, st.st_size) != 0)
        qCWarning(lcPickup) << "journal: a cut line could not be taken back:" << std::strerror(errno);
    trouble(QStringLiteral("%1: %2").arg(fileFor(m_day), systemError(error)));
    closeFile();
    return false;
}

#include "offline/OfflineEventCopy.h"

#include "db/SqliteFile.h"
#include "offline/OfflineLogging.h"
#include "report/AppError.h"

#include <QFileInfo>
#include <sys/stat.h>

using OfflineClock::dateText;
using Sqlite::Database;
using Sqlite::Statement;

struct OfflineCopyReader::Handle {
    // Writable only so that a refresh cut short by a crash can be rolled
    // back on open; the reader never writes.
    explicit Handle(const QString& path)
        : db(path, Database::Mode::ReadWriteExisting),
          registration(db, "SELECT r.id, r.cancelled, r.bib, r.name, r.birth, r.email, races.name, "
                           "races.type_name, g.name, r.group_id, r.stamped_at FROM registrations r "
                           "LEFT JOIN races ON races.id = r.race_id LEFT JOIN groups g ON g.id = r.group_id "
                           "WHERE r.code = ? AND r.valid_until >= ? ORDER BY r.id LIMIT 1"),
          group(db, "SELECT id, name, stamped_at FROM groups WHERE code = ? AND valid_until >= ? ORDER BY id "
                    "LIMIT 1"),
          members(db, "SELECT bib FROM registrations WHERE group_id = ? ORDER BY id"),
          dataVersion(db, "PRAGMA data_version") {}
    Database db;
    Statement registration;
    Statement group;
    Statement members;
    Statement dataVersion;
    // The state as last read, and the engine's count of other handles'
    // commits then: a refresh's commit changes it.
    std::optional<OfflineEventCopy::State> state;
    qint64 stateVersion = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

OfflineCopyReader::OfflineCopyReader(QString path) : m_path(std::move(path)) {}
OfflineCopyReader::~OfflineCopyReader() = default;

void OfflineCopyReader::ensureOpen() {
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) {
        m_h.reset();
        throw AppError(ErrNo::FileNotFound, QStringLiteral("%1: no event copy").arg(m_path));
    }
    if (m_h && m_h->dev == st.st_dev && m_h->ino == st.st_ino)
        return;
    m_h.reset();
    auto h = std::make_unique<Handle>(m_path);
    h->dev = st.st_dev;
    h->ino = st.st_ino;
    m_h = std::move(h);
}

std::optional<OfflineCopyReader::Registration> OfflineCopyReader::registration(const QString& code,
                                                                               const QDateTime& serverNow) {
    try {
        return find(code, serverNow);
    } catch (const AppError& e) {
        damaged(e);
        throw;
    }
}

std::optional<OfflineCopyReader::Registration> OfflineCopyReader::find(const QString& code,
                                                                       const QDateTime& serverNow) {
    ensureOpen();
    Statement& s = m_h->registration;
    s.reset().bind(1, code).bind(2, dateText(serverNow));
    if (!s.step())
        return std::nullopt;
    Registration r;
    r.id = s.integer(0);
    r.cancelled = s.integer(1) != 0;
    r.bib = s.text(2);
    r.name = s.text(3);
    r.birthDate = s.text(4);
    r.email = s.text(5);
    r.race = s.text(6);
    r.raceType = s.text(7);
    r.groupName = s.text(8);
    if (!s.isNull(9))
        r.groupId = s.integer(9);
    r.stampedAt = OfflineClock::parseDate(s.text(10)).value_or(QDateTime());
    s.reset();
    return r;
}

std::optional<OfflineCopyReader::Group> OfflineCopyReader::group(const QString& code,
                                                                 const QDateTime& serverNow) {
    try {
        return findGroup(code, serverNow);
    } catch (const AppError& e) {
        damaged(e);
        throw;
    }
}

std::optional<OfflineCopyReader::Group> OfflineCopyReader::findGroup(const QString& code,
                                                                     const QDateTime& serverNow) {
    ensureOpen();
    Statement& s = m_h->group;
    s.reset().bind(1, code).bind(2, dateText(serverNow));
    if (!s.step())
        return std::nullopt;
    Group g;
    g.id = s.integer(0);
    g.name = s.text(1);
    g.stampedAt = OfflineClock::parseDate(s.text(2)).value_or(QDateTime());
    s.reset();
    return g;
}

QStringList OfflineCopyReader::memberBibs(qint64 groupId) {
    try {
        ensureOpen();
        Statement& s = m_h->members;
        s.reset().bind(1, groupId);
        QStringList bibs;
        while (s.step())
            bibs << s.text(0);
        s.reset();
        return bibs;
    } catch (const AppError& e) {
        damaged(e);
        return {};
    }
}

QString OfflineCopyReader::takeSetAside() {
    return std::exchange(m_setAside, QString());
}

void OfflineCopyReader::damaged(const AppError& e) {
    if (e.number() != Sqlite::kDamaged)
        return;
    m_h.reset();
    const QString aside = OfflineEventCopy::setAside(m_path, e.description());
    m_setAside = aside.isEmpty() ? m_path : aside;
}

std::optional<OfflineEventCopy::State> OfflineCopyReader::state() {
    try {
        ensureOpen();
        Statement& v = m_h->dataVersion;
        v.reset();
        const qint64 version = v.step() ? v.integer(0) : -1;
        v.reset();
        if (version != m_h->stateVersion || version < 0) {
            m_h->state = OfflineEventCopy::readState(m_h->db);
            m_h->stateVersion = version;
        }
        return m_h->state;
    } catch (const AppError& e) {
        damaged(e);
        return std::nullopt;
    }
}

/*
 * Answers lookups against the desk's SQLite event copy: a code's registration or group still valid
 * at a given server time, free-text search, a group's member bibs, and the copy's state. Each call
 * first runs ensureOpen, which stats the path and reopens when the file there is a different one.
 * Prepared statements live in a Handle, so reopening drops them all together. Every AppError
 * passes through damaged, which, only for a damaged database, drops the handle and sets the file
 * aside. takeSetAside later reports that to the caller.
 */
#include "offline/OfflineEventCopy.h"

#include "db/SqliteFile.h"
#include "offline/OfflineLogging.h"
#include "report/AppError.h"

#include <QFileInfo>
#include <QSet>
#include <sys/stat.h>

using OfflineClock::dateText;
using Sqlite::Database;
using Sqlite::Statement;

// One open copy and its prepared statements. Its lifetime is that of one file: ensureOpen replaces
// the whole Handle when the path names another file.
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
    // The search's, made at its first use: a copy taken before the word
    // indexes existed still serves the verdicts.
    std::unique_ptr<Statement> bibs, emails, words, groupWords;
    // The state as last read, and the engine's count of other handles'
    // commits then: a refresh's commit changes it.
    std::optional<OfflineEventCopy::State> state;
    // -1 never equals a version read, so the first state() call always reads the state.
    qint64 stateVersion = -1;
    // Device and inode of the file this handle opened; ensureOpen compares them with a fresh stat
    // to notice that another file now sits at the path.
    dev_t dev = 0;
    ino_t ino = 0;
};

OfflineCopyReader::OfflineCopyReader(QString path) : m_path(std::move(path)) {}
OfflineCopyReader::~OfflineCopyReader() = default;

// Stats the path on every call. A missing file drops the handle and throws FileNotFound. The same
// device and inode keep the open handle and its cached statements and state.
void OfflineCopyReader::ensureOpen() {
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) {
        m_h.reset();
        throw AppError(ErrNo::FileNotFound, QStringLiteral("%1: no event copy").arg(m_path));
    }
    if (m_h && m_h->dev == st.st_dev && m_h->ino == st.st_ino)
        return;
    // The old handle is released before the new one opens, so an open that throws leaves m_h empty
    // rather than pointing at the replaced file.
    m_h.reset();
    auto h = std::make_unique<Handle>(m_path);
    h->dev = st.st_dev;
    h->ino = st.st_ino;
    m_h = std::move(h);
}

// Rethrows after damaged, so the caller still sees the error but a damaged copy is already set
// aside.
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
    // valid_until is compared as text against the server time as text; this works because that
    // form sorts in time order. Rows valid until before serverNow are not found. Among duplicate
    // codes, the lowest id wins.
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
    // An empty or unparsable stamped_at gives an invalid QDateTime, which callers read as not yet
    // collected.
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
    // Same rule as for registrations: the group must still be valid at serverNow, and the lowest
    // id wins.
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

namespace {
constexpr const char* kFoundColumns =
    "SELECT r.id, r.code, r.bib, r.name, r.birth, r.email, races.name, races.type_name, r.cancelled, "
    "r.valid_until, r.stamped_at FROM ";
constexpr const char* kFoundJoins = " LEFT JOIN races ON races.id = r.race_id ";

// The words of what was typed, each a prefix that must start a word of the
// row: letters and digits only, so nothing typed reaches the index's own
// query syntax.
QString wordQuery(const QString& text) {
    QStringList terms;
    QString word;
    const auto flush = [&] {
        if (!word.isEmpty())
            terms << QLatin1Char('"') + word + QStringLiteral("\"*");
        word.clear();
    };
    for (const QChar c : text) {
        if (c.isLetterOrNumber() || c.isMark())
            word += c;
        else
            flush();
    }
    flush();
    return terms.join(QLatin1Char(' '));
}

// Only ASCII digits count, and empty text is not a number, so the bib branch runs only for text
// that is digits throughout.
bool isNumber(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}
} // namespace

QList<OfflineCopyReader::Found> OfflineCopyReader::search(const QString& typed, const QDateTime& serverNow,
                                                          int limit) {
    QList<Found> found;
    const QString text = typed.trimmed();
    const QString words = wordQuery(text);
    // Returns before any file access, so an empty or punctuation-only query never throws, even
    // with no copy.
    if (words.isEmpty() || limit <= 0)
        return found;
    try {
        ensureOpen();
        // The search statements are prepared on first use, not in Handle, so verdict lookups still
        // open on a copy without the word tables.
        if (!m_h->bibs) {
            m_h->bibs = std::make_unique<Statement>(
                m_h->db, (QByteArray(kFoundColumns) + "registrations r" + kFoundJoins +
                          "WHERE r.bib >= ? AND r.bib < ? AND r.code <> '' ORDER BY r.bib, r.id LIMIT ?")
                             .constData());
            m_h->emails = std::make_unique<Statement>(
                m_h->db, (QByteArray(kFoundColumns) + "registrations r" + kFoundJoins +
                          "WHERE r.email >= ? COLLATE NOCASE AND r.email < ? COLLATE NOCASE AND r.code <> '' "
                          "ORDER BY r.email COLLATE NOCASE, r.id LIMIT ?")
                             .constData());
            m_h->words = std::make_unique<Statement>(
                m_h->db, (QByteArray(kFoundColumns) +
                          "registration_words w JOIN registrations r ON r.id = w.rowid" + kFoundJoins +
                          "WHERE registration_words MATCH ? AND r.code <> '' LIMIT ?")
                             .constData());
            m_h->groupWords = std::make_unique<Statement>(
                m_h->db, "SELECT g.id, g.code, g.name, g.valid_until, g.stamped_at FROM group_words w JOIN groups g "
                         "ON g.id = w.rowid WHERE group_words MATCH ? AND g.code <> '' LIMIT ?");
        }
        const QString now = dateText(serverNow);
        const auto registrationOf = [&now](Statement& s) {
            Found f;
            f.id = s.integer(0);
            f.code = s.text(1);
            f.bib = s.text(2);
            f.name = s.text(3);
            f.birthDate = s.text(4);
            f.email = s.text(5);
            f.race = s.text(6);
            f.raceType = s.text(7);
            f.cancelled = s.integer(8) != 0;
            // A row past its valid_until is still listed, marked expired, unlike the verdict
            // lookups, which skip it.
            f.expired = s.text(9) < now;
            f.stampedAt = OfflineClock::parseDate(s.text(10)).value_or(QDateTime());
            return f;
        };
        QSet<qint64> listed;
        // An '@' makes this an e-mail search only: it returns without trying bibs, groups or
        // words.
        if (text.contains(QLatin1Char('@'))) {
            // An e-mail's start; U+FFFF sorts after anything an e-mail holds.
            Statement& s = m_h->emails->reset();
            s.bind(1, text).bind(2, text + QChar(0xFFFF)).bind(3, qint64(limit));
            while (s.step())
                found << registrationOf(s);
            s.reset();
            return found;
        }
        if (isNumber(text)) {
            // Digits sort before ':', so [text, text + ':') holds every bib
            // that starts with it, the bib itself first.
            Statement& s = m_h->bibs->reset();
            // For example, "12" gives the range ["12", "12:"), which holds "12", "120" and "1299"
            // but not "13". Listed ids are remembered so the word search does not repeat them.
            s.bind(1, text).bind(2, text + QLatin1Char(':')).bind(3, qint64(limit));
            while (s.step()) {
                found << registrationOf(s);
                listed.insert(found.last().id);
            }
            s.reset();
        }
        if (found.size() < limit) {
            Statement& g = m_h->groupWords->reset();
            // Groups fill only the room the bibs left.
            g.bind(1, words).bind(2, qint64(limit - found.size()));
            while (g.step()) {
                Found f;
                f.group = true;
                f.id = g.integer(0);
                f.code = g.text(1);
                f.name = g.text(2);
                f.expired = g.text(3) < now;
                f.stampedAt = OfflineClock::parseDate(g.text(4)).value_or(QDateTime());
                found << f;
            }
            g.reset();
        }
        if (found.size() < limit) {
            Statement& s = m_h->words->reset();
            // A few more than room is left for, as the bibs may list some again.
            s.bind(1, words).bind(2, qint64(limit - found.size() + listed.size()));
            while (s.step() && found.size() < limit) {
                if (!listed.contains(s.integer(0)))
                    found << registrationOf(s);
            }
            s.reset();
        }
    } catch (const AppError& e) {
        damaged(e);
        throw;
    }
    return found;
}

// A failure here gives an empty list rather than throwing; damaged still sets a damaged copy
// aside.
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

// Hands out the set-aside name once and clears it, so a later verdict does not report it again.
QString OfflineCopyReader::takeSetAside() {
    return std::exchange(m_setAside, QString());
}

// Other errors, such as a missing file, leave the handle as it is. When setAside returns no new
// name, the copy's own path is recorded, so the caller still learns that the copy was found
// damaged.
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

/*
 * Builds a demo SQLite database for the race pickup tables. It deletes any earlier file and its
 * sidecars, then creates the schema with journaling and syncing off. Races, groups, registrations
 * and config rows are loaded in one transaction, and the indexes and WAL mode come only after the
 * commit. Db owns the connection and turns every engine failure into an AppError with
 * ErrNo::ProviderError. Stmt prepares one statement on a Db, binds by position in chainable calls,
 * and its run() steps, resets and clears it for the next row. Dates are relative to today, and the
 * codes planted for each scenario are returned as DemoCodes.
 */
#include "demo-data/DemoData.h"

#include "report/AppError.h"

#include <QDate>
#include <QFile>
#include <cstring>
#include <cstdio>
#include <sqlite3.h>

namespace {

// Registrations and groups both carry pickup_code, pickup_code_checked, pickup_token and validade,
// so a code may be found in either table.
const char* const kSchema = R"sql(
CREATE TABLE tbMaratonas_Provas_Tipos (
    prova_tipo_id INTEGER PRIMARY KEY,
    descrit TEXT
);
CREATE TABLE tbMaratonas_Provas (
    prova_id INTEGER PRIMARY KEY,
    descrit TEXT,
    prova_tipo_id INTEGER
);
CREATE TABLE tbMaratonas_Grupos (
    grupo_id INTEGER PRIMARY KEY,
    descrit TEXT,
    pickup_code TEXT,
    pickup_code_checked DATETIME,
    pickup_token TEXT,
    validade DATETIME
);
CREATE TABLE tbMaratonas_Inscricoes (
    inscricao_id INTEGER PRIMARY KEY,
    anulado INTEGER,
    nome_union TEXT,
    data_nascimento DATE,
    email TEXT,
    dorsal_no INTEGER,
    pickup_code TEXT,
    pickup_code_checked DATETIME,
    pickup_token TEXT,
    validade DATETIME,
    prova_id INTEGER,
    grupo_id INTEGER
);
CREATE TABLE tbConfig (
    variavel TEXT,
    valor TEXT,
    module_id INTEGER
);
)sql";

// The partial indexes cover only uncollected rows and cancelled rows. They run after COMMIT, so
// the bulk inserts do not update them row by row.
const char* const kIndexes = R"sql(
CREATE INDEX ix_inscricoes_pickup_code ON tbMaratonas_Inscricoes (pickup_code);
CREATE INDEX ix_inscricoes_grupo_id ON tbMaratonas_Inscricoes (grupo_id);
CREATE INDEX ix_grupos_pickup_code ON tbMaratonas_Grupos (pickup_code);
CREATE INDEX ix_inscricoes_validade ON tbMaratonas_Inscricoes (validade);
CREATE INDEX ix_inscricoes_por_entregar ON tbMaratonas_Inscricoes (validade, pickup_code_checked)
    WHERE pickup_code_checked IS NULL;
CREATE INDEX ix_inscricoes_anuladas ON tbMaratonas_Inscricoes (validade, anulado, pickup_code_checked)
    WHERE anulado <> 0;
CREATE INDEX ix_inscricoes_entregues ON tbMaratonas_Inscricoes (pickup_code_checked);
)sql";

// Owns one sqlite3 connection for its lifetime. Every failing call throws instead of returning a
// code, so callers chain steps without checks.
class Db {
public:
    explicit Db(const QString& path) {
        const QByteArray file = QFile::encodeName(path);
        // sqlite3_open_v2 can hand back a handle even when it fails, which is why the system errno
        // and message are read from m_db.
        if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            // The engine's words say little ("unable to open database file");
            // the system's say why (no such folder, permission denied).
            const int error = m_db ? sqlite3_system_errno(m_db) : 0;
            // When the system gives no errno, the engine's own message is used.
            fail(QStringLiteral("cannot create %1: %2").arg(path, error ? QString::fromLocal8Bit(std::strerror(error))
                                                                        : QString::fromUtf8(sqlite3_errmsg(m_db))));
        }
    }
    ~Db() { sqlite3_close_v2(m_db); }

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const QString text = QString::fromUtf8(message ? message : "unknown error");
            sqlite3_free(message);
            fail(text);
        }
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        // A length of -1 makes SQLite read up to the terminating NUL.
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return stmt;
    }
    // Only SQLITE_DONE counts as success, so a statement that yields a row also fails. Reset and
    // clear prepare the statement for the next row, and any parameter a row leaves unbound goes in
    // as NULL.
    void step(sqlite3_stmt* stmt) {
        if (sqlite3_step(stmt) != SQLITE_DONE)
            fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    [[noreturn]] static void fail(const QString& why) {
        throw AppError(ErrNo::ProviderError, QStringLiteral("Demo database: ") + why);
    }

private:
    sqlite3* m_db = nullptr;
};

// Prepares at construction and finalizes at destruction, so one Stmt serves all its rows. It holds
// a reference to its Db, which must outlive it.
class Stmt {
public:
    Stmt(Db& db, const char* sql) : m_db(db), m_stmt(db.prepare(sql)) {}
    ~Stmt() { sqlite3_finalize(m_stmt); }
    // Binds in order; an empty QByteArray marked null() is SQL NULL.
    Stmt& text(int i, const QByteArray& v) {
        if (v.isNull())
            sqlite3_bind_null(m_stmt, i);
        else
            sqlite3_bind_text(m_stmt, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A null QString binds NULL, while an empty non-null one binds ''. The rows use QString() for
    // missing values.
    Stmt& text(int i, const QString& v) { return text(i, v.isNull() ? QByteArray() : v.toUtf8()); }
    Stmt& integer(int i, qint64 v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& null(int i) {
        sqlite3_bind_null(m_stmt, i);
        return *this;
    }
    // Goes through Db::step, so a failed row throws and a successful one leaves the statement
    // reset for the next bindings.
    void run() { m_db.step(m_stmt); }
    sqlite3_stmt* raw() { return m_stmt; }

private:
    Db& m_db;
    sqlite3_stmt* m_stmt;
};

// The time text is appended as given after the date and a space, for example "yyyy-MM-dd 10:15:00"
// with the date filled in.
QString stamp(const QDate& d, const char* time) {
    return d.toString(QStringLiteral("yyyy-MM-dd ")) + QString::fromLatin1(time);
}

// A null QVariant or null QString field is written as SQL NULL, so a row can leave out the bib,
// race, group, cancellation or collection time.
struct Registration {
    qint64 id;
    QVariant anulado; // null, 0 or 1
    QString name;
    QString birth;
    QString email;
    QVariant bib;
    QString code;
    QString checked;
    QString validade;
    QVariant race;
    QVariant group;
};

// Parameter positions follow the column list of kInsertRegistration, from 1 to 11.
void insert(Stmt& s, const Registration& r) {
    s.integer(1, r.id);
    r.anulado.isNull() ? s.null(2) : s.integer(2, r.anulado.toLongLong());
    s.text(3, r.name).text(4, r.birth).text(5, r.email);
    r.bib.isNull() ? s.null(6) : s.integer(6, r.bib.toLongLong());
    s.text(7, r.code).text(8, r.checked).text(9, r.validade);
    r.race.isNull() ? s.null(10) : s.integer(10, r.race.toLongLong());
    r.group.isNull() ? s.null(11) : s.integer(11, r.group.toLongLong());
    s.run();
}

// pickup_token is not among the columns, so every registration leaves it NULL.
const char* const kInsertRegistration =
    "INSERT INTO tbMaratonas_Inscricoes (inscricao_id, anulado, nome_union, data_nascimento, email, "
    "dorsal_no, "
    "pickup_code, pickup_code_checked, validade, prova_id, grupo_id) VALUES (?,?,?,?,?,?,?,?,?,?,?)";

// Binds straight into the statement with SQLITE_STATIC to skip a copy per row. The buffers are
// rewritten only after db.step has run the row and reset the statement, and validade must outlive
// the loop. Ids start at 1000000 and bibs at 100000, above every hand-written row, and each code
// equals LargeCode(i).
void insertLarge(Db& db, int count, const QByteArray& validade) {
    Stmt s(db, kInsertRegistration);
    sqlite3_stmt* st = s.raw();
    char code[32], name[48], email[48], birth[16];
    for (int i = 0; i < count; ++i) {
        const int codeLen = std::snprintf(code, sizeof code, "LG%07d", i);
        const int nameLen = std::snprintf(name, sizeof name, "Corredor %d", i);
        const int emailLen = std::snprintf(email, sizeof email, "corredor%d@example.pt", i);
        // Years run from 1950 to 2004, months from 1 to 12 and days only up to 28, so every
        // combination is a real date.
        const int birthLen =
            std::snprintf(birth, sizeof birth, "%04d-%02d-%02d", 1950 + i % 55, 1 + i % 12, 1 + i % 28);
        sqlite3_bind_int64(st, 1, 1000000 + qint64(i));
        sqlite3_bind_null(st, 2);
        sqlite3_bind_text(st, 3, name, nameLen, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, birth, birthLen, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, email, emailLen, SQLITE_STATIC);
        sqlite3_bind_int64(st, 6, 100000 + qint64(i));
        sqlite3_bind_text(st, 7, code, codeLen, SQLITE_STATIC);
        sqlite3_bind_null(st, 8);
        sqlite3_bind_text(st, 9, validade.constData(), int(validade.size()), SQLITE_STATIC);
        // Races cycle through 1 to 4.
        sqlite3_bind_int64(st, 10, 1 + i % 4);
        sqlite3_bind_null(st, 11);
        db.step(st);
    }
}

} // namespace

// Same pattern as insertLarge, so LargeCode(0) is "LG0000000" and a caller can name any row of the
// large batch by its index.
QString LargeCode(int i) {
    return QString::asprintf("LG%07d", i);
}

// Group 2 is stamped with exactly this value, so a caller can compare a displayed collection time
// against it.
QString DemoGroupCollectedAt() {
    return stamp(QDate(QDate::currentDate().year(), 3, 5), "10:15:00");
}

// A largeCount of zero or less skips the large batch.
DemoCodes createDemoDatabase(const QString& path, int largeCount) {
    // Removes the database and any WAL, shared-memory or rollback journal left beside it, so no
    // leftover file from an earlier run sits next to the new database.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QString::fromLatin1(suffix));

    const QDate today = QDate::currentDate();
    const int year = today.year();
    // Two years ahead and one year back, both at the end of the day, keep the valid and expired
    // scenarios true on whatever day the tool runs.
    const QString future = stamp(today.addYears(2), "23:59:59");
    const QString past = stamp(today.addYears(-1), "23:59:59");

    DemoCodes c;
    c.valid = QStringLiteral("PK-0001");
    c.noBib = QStringLiteral("PK-0002");
    c.noRaceNoGroup = QStringLiteral("PK-0003");
    c.cancelled = QStringLiteral("PK-0004");
    c.cancelledCollected = QStringLiteral("PK-0005");
    c.cancelledZero = QStringLiteral("PK-0006");
    c.collected = QStringLiteral("PK-0007");
    c.expired = QStringLiteral("PK-0008");
    c.apostrophe = QStringLiteral("O'NEIL 12 B");
    c.group = QStringLiteral("GRP-ALFA");
    c.groupCollected = QStringLiteral("GRP-BETA");
    c.groupExpired = QStringLiteral("GRP-GAMA");
    c.groupEmpty = QStringLiteral("GRP-DELTA");
    c.groupApostrophe = QStringLiteral("GRP D'AVILA 7");
    c.sharedCode = QStringLiteral("PARTILHADO-1");
    c.unknown = QStringLiteral("NAO-EXISTE-999");
    // Gives PK-1001 to PK-1060, one registration each.
    for (int i = 1; i <= 60; ++i)
        c.moreValid.append(QString::asprintf("PK-1%03d", i));

    Db db(path);
    // Journal and sync are off for the one-off load. A negative cache_size counts kibibytes, so
    // -65536 asks for 64 MiB of page cache.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;");
    db.exec(kSchema);
    db.exec("BEGIN");

    db.exec("INSERT INTO tbMaratonas_Provas_Tipos VALUES (1, 'Maratona'), (2, 'Meia Maratona'), "
            "(3, 'Corrida 10 km'), (4, 'Caminhada')");
    {
        Stmt races(db, "INSERT INTO tbMaratonas_Provas VALUES (?, ?, ?)");
        const char* names[] = {"Maratona de Lisboa", "Meia Maratona de Lisboa", "Corrida da Ponte",
                               "Caminhada Familiar"};
        for (int i = 0; i < 4; ++i)
            races.integer(1, i + 1)
                .text(2, QString::fromUtf8(names[i]) + QLatin1Char(' ') + QString::number(year))
                .integer(3, i + 1)
                .run();
    }
    {
        Stmt groups(db, "INSERT INTO tbMaratonas_Grupos (grupo_id, descrit, pickup_code, pickup_code_checked, "
                        "validade) VALUES (?, ?, ?, ?, ?)");
        struct G {
            int id;
            const char* name;
            QString code;
            QString checked;
            QString validade;
        };
        // Group 4 has no registrations. Group 6 shares its code with registration 13. Group 7 is
        // not in DemoCodes but holds registration 1. A QString() check time binds NULL, meaning
        // not collected.
        const G rows[] = {
            {1, "Clube Corre Bem", c.group, QString(), future},
            {2, "Amigos da Corrida", c.groupCollected, DemoGroupCollectedAt(), future},
            {3, "Equipa do Ano Passado", c.groupExpired, QString(), past},
            {4, "Grupo Sem Atletas", c.groupEmpty, QString(), future},
            {5, "Grupo D'Ávila", c.groupApostrophe, QString(), future},
            {6, "Grupo Partilhado", c.sharedCode, QString(), future},
            {7, "Os Maratonistas", QStringLiteral("GRP-EPSILON"), QString(), future},
        };
        for (const G& g : rows)
            groups.integer(1, g.id)
                .text(2, QString::fromUtf8(g.name))
                .text(3, g.code)
                .text(4, g.checked)
                .text(5, g.validade)
                .run();
    }
    {
        Stmt s(db, kInsertRegistration);
        const QVariant none;
        const QString email = QStringLiteral("@example.pt");
        // Row 3 has no name, birth date, email, race or group, and row 2 has no bib. Rows 4 and 5
        // have anulado 1 and row 6 has anulado 0. Rows 5 and 7 are collected, rows 8 and 12 are
        // expired, and rows 10 to 12 belong to group 1, with row 10 collected.
        const Registration rows[] = {
            {1, none, QStringLiteral("Ana Sofia Marques"), QStringLiteral("1985-04-12"),
             QStringLiteral("ana.marques") + email, 1234, c.valid, QString(), future, 1, 7},
            {2, none, QStringLiteral("Bruno Costa"), QStringLiteral("1990-11-03"),
             QStringLiteral("bruno") + email, none, c.noBib, QString(), future, 2, none},
            {3, none, QString(), QString(), QString(), 3003, c.noRaceNoGroup, QString(), future, none, none},
            {4, 1, QStringLiteral("Carla Dias"), QStringLiteral("1979-02-28"),
             QStringLiteral("carla") + email, 3004, c.cancelled, QString(), future, 1, none},
            {5, 1, QStringLiteral("Daniel Esteves"), QStringLiteral("1982-07-19"),
             QStringLiteral("daniel") + email, 3005, c.cancelledCollected,
             stamp(QDate(year, 3, 4), "18:30:00"), future, 3, none},
            {6, 0, QStringLiteral("Eva Fonseca"), QStringLiteral("2001-09-09"), QStringLiteral("eva") + email,
             3006, c.cancelledZero, QString(), future, 2, none},
            {7, none, QStringLiteral("Filipe Gomes"), QStringLiteral("1975-12-01"),
             QStringLiteral("filipe") + email, 3007, c.collected, stamp(QDate(year, 3, 5), "09:07:00"),
             future, 1, none},
            {8, none, QStringLiteral("Gabriela Henriques"), QStringLiteral("1995-05-05"),
             QStringLiteral("gabriela") + email, 3008, c.expired, QString(), past, 3, none},
            {9, none, QStringLiteral("Patrick O'Neil"), QStringLiteral("1988-03-17"),
             QStringLiteral("oneil") + email, 3009, c.apostrophe, QString(), future, 1, none},
            {10, none, QStringLiteral("Hugo Igreja"), QStringLiteral("1980-01-20"),
             QStringLiteral("hugo") + email, 3010, QStringLiteral("PK-G01"),
             stamp(QDate(year, 3, 6), "11:00:00"), future, 1, 1},
            {11, none, QStringLiteral("Inês Jardim"), QStringLiteral("1983-06-30"),
             QStringLiteral("ines") + email, 3011, QStringLiteral("PK-G02"), QString(), future, 1, 1},
            {12, none, QStringLiteral("João Lopes"), QStringLiteral("1970-10-10"),
             QStringLiteral("joao") + email, 3012, QStringLiteral("PK-G03"), QString(), past, 2, 1},
            {13, none, QStringLiteral("Luísa Mendes"), QStringLiteral("1999-08-08"),
             QStringLiteral("luisa") + email, 3013, c.sharedCode, QString(), future, 4, none},
        };
        for (const Registration& r : rows)
            insert(s, r);
        // For i = 0 this gives id 101, birth "1960-01-10", bib 2001 and race 1. Years run from
        // 1960 to 1999, months from 1 to 9 and days from 10 to 19.
        for (int i = 0; i < c.moreValid.size(); ++i)
            insert(s, Registration{101 + i, none, QStringLiteral("Atleta %1").arg(i + 1),
                                   QStringLiteral("19%1-0%2-1%3").arg(60 + i % 40).arg(1 + i % 9).arg(i % 10),
                                   QStringLiteral("atleta%1").arg(i + 1) + email, 2001 + i, c.moreValid[i],
                                   QString(), future, 1 + i % 4, none});
    }
    db.exec("INSERT INTO tbConfig VALUES ('FXFontName', 'Carlito', 3), ('FXFontSize', '12', 3)");
    // The large batch joins the same transaction as the hand-written rows.
    if (largeCount > 0)
        insertLarge(db, largeCount, future.toUtf8());
    db.exec("COMMIT");
    // The indexes are built once over the finished data.
    db.exec(kIndexes);
    // WAL mode is stored in the file, so the database is left in WAL with normal syncing for
    // whoever opens it next.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    return c;
}

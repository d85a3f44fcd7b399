#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "tds/TdsStationFixture.h"

#include <QFile>
#include <QJsonObject>
#include <sqlite3.h>

// Codes of every length reach SQL Server through statements prepared once per
// connection: a code longer than any before must not make the driver bind,
// unprepare and prepare again. Each verdict costs its fixed number of round
// trips, whatever the length of its code.

namespace {

// Statements on the served file, with the codes bound.
void onFile(const QString& dbPath, const char* sql, const QStringList& params) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<QByteArray> bound;
    for (int i = 0; i < params.size(); ++i) {
        bound.push_back(params[i].toUtf8());
        sqlite3_bind_text(st, i + 1, bound.back().constData(), int(bound.back().size()), SQLITE_STATIC);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
}

// A code of exactly `length` characters.
QString codeOf(const char* prefix, int length) {
    QString code = QLatin1String(prefix) + QLatin1Char('-');
    while (code.size() < length)
        code += QLatin1Char('0' + char(code.size() % 10));
    return code.left(length);
}

struct Kind {
    const char* name;
    QColor colour;
    int requests; // the check, then the verdict's own statements
};

} // namespace

class CodeLengthLadder : public TdsStationFixture {
protected:
    int extraRegistrations() const override { return 40; }
};

TEST_F(CodeLengthLadder, NoCodeLengthPreparesAStatementAgain) {
    const Kind accepted{"accepted", VerdictColors::AcceptedGreen, 3};    // lookup, stamp
    const Kind notFound{"not found", VerdictColors::RefusalOrange, 3};   // lookup, group lookup
    const Kind cancelled{"cancelled", VerdictColors::RefusalOrange, 2};  // lookup
    const Kind collected{"collected", VerdictColors::CollectedRed, 2};   // lookup
    // lookups, a transaction of two stamps and the members' bibs for the journal
    const Kind group{"group", VerdictColors::AcceptedGreen, 9};
    const int lengths[] = {4, 9, 17, 33, 64, 130, 300};

    // The codes of each rung, made on the served file before the first scan.
    int next = 0;
    std::vector<std::pair<const Kind*, QString>> ladder;
    for (const int length : lengths) {
        const QString a = codeOf("A", length), c = codeOf("C", length), r = codeOf("R", length),
                      g = codeOf("G", length);
        onFile(dbPath, "UPDATE tbMaratonas_Inscricoes SET pickup_code = ?1 WHERE pickup_code = ?2",
               {a, LargeCode(next++)});
        onFile(dbPath, "UPDATE tbMaratonas_Inscricoes SET pickup_code = ?1, anulado = 1 WHERE pickup_code = ?2",
               {c, LargeCode(next++)});
        onFile(dbPath,
               "UPDATE tbMaratonas_Inscricoes SET pickup_code = ?1, pickup_code_checked = '2001-01-01 10:00:00' "
               "WHERE pickup_code = ?2",
               {r, LargeCode(next++)});
        onFile(dbPath,
               "INSERT INTO tbMaratonas_Grupos (descrit, pickup_code, validade) "
               "SELECT descrit, ?1, validade FROM tbMaratonas_Grupos WHERE pickup_code = ?2",
               {g, codes.group});
        onFile(dbPath,
               "UPDATE tbMaratonas_Inscricoes SET grupo_id = (SELECT grupo_id FROM tbMaratonas_Grupos "
               "WHERE pickup_code = ?1) WHERE pickup_code IN (?2, ?3)",
               {g, LargeCode(next), LargeCode(next + 1)});
        next += 2;
        ladder.insert(ladder.end(), {{&accepted, a}, {&notFound, codeOf("N", length)}, {&cancelled, c},
                                     {&collected, r}, {&group, g}});
    }

    // The session's first scan prepares what every accepted scan uses.
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    server->command(QStringLiteral("reset_stats"));
    for (const auto& [kind, code] : ladder) {
        SCOPED_TRACE(std::string(kind->name) + " " + std::to_string(code.size()) + " characters");
        const QJsonObject before = server->stats();
        scan(code);
        EXPECT_EQ(panelColor(), kind->colour) << remark().toStdString();
        const QJsonObject after = server->stats();
        const auto delta = [&](const char* name) {
            return after.value(QLatin1String(name)).toInt() - before.value(QLatin1String(name)).toInt();
        };
        EXPECT_EQ(delta("requests"), kind->requests);
        EXPECT_EQ(delta("rpc_sp_unprepare"), 0);
    }
    EXPECT_EQ(server->stat("prepared_again"), 0);
    EXPECT_FALSE(registrationStamp(codeOf("A", 300)).isNull());
    EXPECT_FALSE(groupStamp(codeOf("G", 300)).isNull());
}

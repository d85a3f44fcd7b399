/*
 * Builds one demo database with 200 large registrations once for the whole suite, then queries it
 * through the station's registration and group lookups. createDemoDatabase returns DemoCodes,
 * which names a code for each planned situation. The tests check which lookup finds each code and
 * which columns of the found row carry the situation: bib, cancellation, pickup stamp, missing
 * race or group. They also check how group members and stamps are seeded, and that validity dates
 * and the module 3 configuration are as expected. Every test only runs SELECT statements over the
 * one shared connection, so test order does not matter.
 */
#include "demo-data/DemoData.h"
#include "db/Connection.h"
#include "db/DemoSql.h"
#include "db/Printing.h"
#include "common/TestEnv.h"

#include <QDate>
#include <gtest/gtest.h>

namespace {

class DemoData : public ::testing::Test {
protected:
    // Runs once before the suite: the file is generated first, then opened, so every test sees the
    // same rows and the same codes.
    static void SetUpTestSuite() {
        dir = new TempDir;
        // 200 is the number of large registrations: LargeCode(0) to LargeCode(199) exist, and
        // LargeCode(200) is the first code neither lookup may find.
        codes = createDemoDatabase(dir->file(QStringLiteral("demo.db")), 200);
        cn = new Connection;
        cn->setConnectionString(sqliteConnectionString(dir->file(QStringLiteral("demo.db"))));
        cn->Open();
    }
    // The connection is deleted before the directory that holds its file.
    static void TearDownTestSuite() {
        delete cn;
        delete dir;
    }
    // The first row of the query for the code, or nothing.
    static std::optional<std::map<QString, Value>> first(const QString& sql, const QString& code) {
        // The code is bound as the query's only parameter; every column of the first row is copied
        // into a map keyed by column name, and map::at throws for a column the query does not
        // return.
        auto rs = cn->Execute(sql, {Value(code)});
        if (rs->EOF_())
            return std::nullopt;
        std::map<QString, Value> row;
        for (const QString& c : rs->columns())
            row[c] = rs->Fields(c);
        return row;
    }
    // Reads the first column of the first row as an integer, for count(*)-style queries; the query
    // must return at least one row.
    static qint64 count(const QString& sql, const QList<Value>& params = {}) {
        auto rs = cn->Execute(sql, params);
        return rs->Fields(rs->columns().front()).asInteger();
    }
    // Static inline members carry the shared state from SetUpTestSuite through every test to
    // TearDownTestSuite.
    static inline TempDir* dir = nullptr;
    static inline Connection* cn = nullptr;
    static inline DemoCodes codes;
};

// Which of the two lookups find each code.
TEST_F(DemoData, EachCodeIsFoundByTheLookupsItsVerdictNeeds) {
    // registration and group say whether kRegistrationQuery and kGroupQuery, respectively, return
    // a row for the code.
    struct Case {
        QString code;
        bool registration;
        bool group;
    };
    // Only sharedCode is found by both lookups; expired and groupExpired are found by neither
    // although their rows exist, which the later tests confirm with plain counts.
    const Case cases[] = {
        {codes.valid, true, false},
        {codes.noBib, true, false},
        {codes.noRaceNoGroup, true, false},
        {codes.cancelled, true, false},
        {codes.cancelledCollected, true, false},
        {codes.cancelledZero, true, false},
        {codes.collected, true, false},
        {codes.expired, false, false},
        {codes.apostrophe, true, false},
        {codes.group, false, true},
        {codes.groupCollected, false, true},
        {codes.groupExpired, false, false},
        {codes.groupEmpty, false, true},
        {codes.groupApostrophe, false, true},
        {codes.sharedCode, true, true},
        {codes.unknown, false, false},
        {LargeCode(0), true, false},
        {LargeCode(199), true, false},
        {LargeCode(200), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first(kRegistrationQuery, c.code).has_value(), c.registration) << c.code.toStdString();
        EXPECT_EQ(first(kGroupQuery, c.code).has_value(), c.group) << c.code.toStdString();
    }
    // Both apostrophe codes must really hold a quote and a space, so the lookups above were tried
    // with such characters inside the bound parameter.
    EXPECT_TRUE(codes.apostrophe.contains(QLatin1Char('\'')) && codes.apostrophe.contains(QLatin1Char(' ')));
    EXPECT_TRUE(codes.groupApostrophe.contains(QLatin1Char('\'')) &&
                codes.groupApostrophe.contains(QLatin1Char(' ')));
}

TEST_F(DemoData, RegistrationRowsCarryTheirVerdict) {
    // The valid code's row has every descriptive column filled, a real bib, no cancellation flag
    // and no pickup stamp.
    const auto valid = first(kRegistrationQuery, codes.valid);
    ASSERT_TRUE(valid);
    for (const char* column : {"nome_union", "data_nascimento", "email", "prova", "prova_tipo", "grupo"})
        EXPECT_FALSE(valid->at(QString::fromLatin1(column)).isNull()) << column;
    EXPECT_NE(valid->at(QStringLiteral("dorsal_no")), Value(QStringLiteral("N/A")));
    EXPECT_TRUE(valid->at(QStringLiteral("anulado")).isNull());
    EXPECT_TRUE(valid->at(QStringLiteral("pickup_code_checked")).isNull());

    // A registration without a bib carries the text N/A in dorsal_no rather than NULL.
    EXPECT_EQ(first(kRegistrationQuery, codes.noBib)->at(QStringLiteral("dorsal_no")),
              Value(QStringLiteral("N/A")));
    const auto bare = first(kRegistrationQuery, codes.noRaceNoGroup);
    for (const char* column : {"nome_union", "data_nascimento", "email", "prova", "prova_tipo", "grupo"})
        EXPECT_TRUE(bare->at(QString::fromLatin1(column)).isNull()) << column;

    // anulado is 1 for the cancelled codes whether or not they were collected, 0 for cancelledZero
    // and NULL for the valid code.
    EXPECT_EQ(first(kRegistrationQuery, codes.cancelled)->at(QStringLiteral("anulado")), Value(qint64(1)));
    EXPECT_TRUE(
        first(kRegistrationQuery, codes.cancelled)->at(QStringLiteral("pickup_code_checked")).isNull());
    EXPECT_EQ(first(kRegistrationQuery, codes.cancelledCollected)->at(QStringLiteral("anulado")),
              Value(qint64(1)));
    EXPECT_FALSE(first(kRegistrationQuery, codes.cancelledCollected)
                     ->at(QStringLiteral("pickup_code_checked"))
                     .isNull());
    EXPECT_EQ(first(kRegistrationQuery, codes.cancelledZero)->at(QStringLiteral("anulado")),
              Value(qint64(0)));
    // The collected stamp is 5 March of the current year at 09:07.
    EXPECT_EQ(first(kRegistrationQuery, codes.collected)->at(QStringLiteral("pickup_code_checked")),
              Value(QDateTime(QDate(QDate::currentDate().year(), 3, 5), QTime(9, 7))));
    // The expired code is a registration that exists, not a missing one.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
                    {Value(codes.expired)}),
              1);

    // moreValid holds at least 50 plain codes; comparing the list size with the size of its set
    // detects duplicates.
    EXPECT_GE(codes.moreValid.size(), 50);
    EXPECT_EQ(codes.moreValid.size(), QSet<QString>(codes.moreValid.begin(), codes.moreValid.end()).size());
    for (const QString& code : codes.moreValid) {
        const auto row = first(kRegistrationQuery, code);
        ASSERT_TRUE(row) << code.toStdString();
        EXPECT_TRUE(row->at(QStringLiteral("pickup_code_checked")).isNull());
        EXPECT_TRUE(row->at(QStringLiteral("grupo")).isNull());
        EXPECT_TRUE(row->at(QStringLiteral("anulado")).isNull());
    }
}

TEST_F(DemoData, GroupsHaveTheirMembersAndStamps) {
    const QString members =
        QStringLiteral("SELECT count(*) FROM tbMaratonas_Inscricoes i JOIN tbMaratonas_Grupos g "
                       "ON g.grupo_id = i.grupo_id WHERE g.pickup_code = ?");
    // The plain group has three members: one stamped as collected, one past its validity, and one
    // still open and valid.
    EXPECT_EQ(count(members, {Value(codes.group)}), 3);
    EXPECT_EQ(count(members + QStringLiteral(" AND i.pickup_code_checked IS NOT NULL"), {Value(codes.group)}),
              1);
    EXPECT_EQ(count(members + QStringLiteral(" AND i.validade < GETDATE()"), {Value(codes.group)}), 1);
    EXPECT_EQ(
        count(members + QStringLiteral(" AND i.pickup_code_checked IS NULL AND i.validade >= GETDATE()"),
              {Value(codes.group)}),
        1);
    // The empty group is found by kGroupQuery but has no members.
    EXPECT_EQ(count(members, {Value(codes.groupEmpty)}), 0);

    EXPECT_TRUE(first(kGroupQuery, codes.group)->at(QStringLiteral("pickup_code_checked")).isNull());
    EXPECT_TRUE(first(kGroupQuery, codes.groupEmpty)->at(QStringLiteral("pickup_code_checked")).isNull());
    // The collected group's stamp comes from DemoGroupCollectedAt(), parsed in the same yyyy-MM-dd
    // HH:mm:ss form.
    EXPECT_EQ(first(kGroupQuery, codes.groupCollected)->at(QStringLiteral("pickup_code_checked")),
              Value(QDateTime::fromString(DemoGroupCollectedAt(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    // The expired group is missing from kGroupQuery, yet its row exists.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM tbMaratonas_Grupos WHERE pickup_code = ?"),
                    {Value(codes.groupExpired)}),
              1);
}

TEST_F(DemoData, ValidityIsAYearAwayAndConfigIsForModuleThree) {
    // The earliest validity that has not yet passed must be at least a year away, so every
    // still-valid registration lasts a year from generation.
    const QString soonest =
        QStringLiteral("SELECT min(validade) FROM tbMaratonas_Inscricoes WHERE validade >= GETDATE()");
    auto rs = cn->Execute(soonest);
    const QDateTime limit = QDateTime::fromString(rs->Fields(rs->columns().front()).asText(),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_GE(limit, QDateTime::currentDateTime().addYears(1));

    // Ordered by variavel, FXFontName comes first and its value is Carlito; only the second row's
    // value, 12, is checked, not its name.
    auto config = cn->Execute(
        QStringLiteral("SELECT variavel, valor FROM tbConfig WHERE module_id = 3 ORDER BY variavel"));
    ASSERT_FALSE(config->EOF_());
    EXPECT_EQ(config->Fields(QStringLiteral("variavel")), Value(QStringLiteral("FXFontName")));
    EXPECT_EQ(config->Fields(QStringLiteral("valor")), Value(QStringLiteral("Carlito")));
    config->MoveNext();
    EXPECT_EQ(config->Fields(QStringLiteral("valor")), Value(QStringLiteral("12")));
}

} // namespace

#include "offline/OfflineFixture.h"

#include "offline/OfflineEventCopy.h"

#include <QStringList>

// The desk's search in its copy of the event: what a runner without a code
// can be found by, what the list says of each, and that the word index stays
// true to the copy as refreshes rewrite its rows.

namespace {
QStringList names(const QList<OfflineCopyReader::Found>& hits) {
    QStringList out;
    for (const auto& f : hits)
        out << (f.group ? QStringLiteral("grupo ") : QString()) + f.name;
    return out;
}

const OfflineCopyReader::Found* byName(const QList<OfflineCopyReader::Found>& hits, const QString& name) {
    for (const auto& f : hits)
        if (f.name == name)
            return &f;
    return nullptr;
}
} // namespace

using SearchTest = OfflineEngineTest;

TEST_P(SearchTest, FindsByWordStartsBibAndEmailIgnoringCaseAndAccents) {
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    ASSERT_TRUE(copy.update(*cn).full);
    OfflineCopyReader reader(copy.path());
    const QDateTime now = OfflineClock::localCivilNow();

    struct Case {
        const char* typed;
        QStringList expected; // exactly these, in this order
    };
    const Case cases[] = {
        {"ines", {QStringLiteral("Inês Jardim")}},
        {"INÊS jar", {QStringLiteral("Inês Jardim")}},
        {"jardim ines", {QStringLiteral("Inês Jardim")}},
        {"  ines.jardim  ", {QStringLiteral("Inês Jardim")}},
        {"luisa@example", {QStringLiteral("Luísa Mendes")}},
        {"LUISA@EX", {QStringLiteral("Luísa Mendes")}},
        {"example", {}}, // an e-mail is found by its start
        {"avila", {QStringLiteral("grupo Grupo D'Ávila")}},
        {"3011", {QStringLiteral("Inês Jardim")}},
        {"nes", {}},    // a word's middle is no start
        {"*", {}},      // the index's own syntax is not reachable
        {"\"", {}},
        {"zzzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(names(reader.search(QString::fromUtf8(c.typed), now, 10)), c.expected);
    }

    // What the list says of each: collected, cancelled, expired.
    QList<OfflineCopyReader::Found> all;
    for (const char* first : {"daniel", "filipe", "joao", "ines"})
        all += reader.search(QString::fromLatin1(first), now, 100);
    EXPECT_EQ(reader.search(QStringLiteral("atleta"), now, 5).size(), 5) << "more than a screenful listed";
    const auto* filipe = byName(all, QStringLiteral("Filipe Gomes"));
    ASSERT_TRUE(filipe);
    EXPECT_TRUE(filipe->stampedAt.isValid());
    EXPECT_EQ(filipe->code, codes.collected);
    const auto* daniel = byName(all, QStringLiteral("Daniel Esteves"));
    ASSERT_TRUE(daniel);
    EXPECT_TRUE(daniel->cancelled);
    const auto* joao = byName(all, QStringLiteral("João Lopes"));
    ASSERT_TRUE(joao);
    EXPECT_TRUE(joao->expired);
    const auto* ines = byName(all, QStringLiteral("Inês Jardim"));
    ASSERT_TRUE(ines);
    EXPECT_FALSE(ines->stampedAt.isValid() || ines->cancelled || ines->expired);
    EXPECT_EQ(ines->bib, QStringLiteral("3011"));
    EXPECT_FALSE(ines->race.isEmpty());

    // A bib's start lists the bibs that begin with it, the bib itself first.
    const auto bibs = reader.search(QStringLiteral("301"), now, 20);
    ASSERT_FALSE(bibs.isEmpty());
    for (const auto& f : bibs)
        EXPECT_TRUE(f.bib.startsWith(QStringLiteral("301"))) << f.bib.toStdString();
    const auto exact = reader.search(QStringLiteral("3011"), now, 20);
    ASSERT_FALSE(exact.isEmpty());
    EXPECT_EQ(exact.first().bib, QStringLiteral("3011"));
}

TEST_P(SearchTest, TheWordIndexFollowsRefreshesAndForgottenStamps) {
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dataFolder));
    ASSERT_TRUE(copy.update(*cn).full);
    OfflineCopyReader reader(copy.path());
    const QDateTime now = OfflineClock::localCivilNow();
    const qint64 ines = idOf(QStringLiteral("PK-G02"));

    // Another desk stamps her: the refresh rewrites her row (INSERT OR
    // REPLACE), and she is listed once, collected.
    stampElsewhere(ines, QStringLiteral("other-desk"));
    ASSERT_FALSE(copy.refresh(*cn).full);
    auto hits = reader.search(QStringLiteral("ines"), now, 10);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_TRUE(hits.first().stampedAt.isValid());

    // An undone stamp is forgotten by the copy; a group gives its members
    // the stamps they had.
    const qint64 hugo = idOf(QStringLiteral("PK-G01"));
    const QDateTime hugoBefore = QDateTime(QDate(2026, 3, 6), QTime(11, 0));
    copy.forget({OfflineEventCopy::UndoneStamp{false, ines, {}},
                 OfflineEventCopy::UndoneStamp{true, 1, {{hugo, hugoBefore}}}});
    hits = reader.search(QStringLiteral("ines"), now, 10);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_FALSE(hits.first().stampedAt.isValid());
    const auto group = reader.search(QStringLiteral("corre bem"), now, 10);
    ASSERT_EQ(group.size(), 1);
    EXPECT_TRUE(group.first().group);
    EXPECT_FALSE(group.first().stampedAt.isValid());
    hits = reader.search(QStringLiteral("hugo"), now, 10);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.first().stampedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
              hugoBefore.toString(QStringLiteral("yyyy-MM-dd HH:mm")));

    // A name changed on the server comes with the row's next refresh (its
    // stamp is within the refresh's overlap): the index drops the old words.
    other->Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET nome_union = ? WHERE inscricao_id = ?"),
                   {Value(QStringLiteral("Inês Renomeada")), Value(ines)});
    copy.refresh(*cn);
    EXPECT_EQ(names(reader.search(QStringLiteral("renomeada"), now, 10)), QStringList{QStringLiteral("Inês Renomeada")});
    EXPECT_TRUE(reader.search(QStringLiteral("jardim"), now, 10).isEmpty()) << "the old name is still indexed";
}

INSTANTIATE_TEST_SUITE_P(Engines, SearchTest, ::testing::Values(Engine::Embedded, Engine::Tds), engineName);

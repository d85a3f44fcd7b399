/*
 * Checks that the desk's verdict signal fires once for each Enter that yields a verdict, carrying
 * the code, group flag, bib, id and error text the panel shows. The fixture records each verdict
 * together with the panel colour read at the moment the signal arrives. Sound requests go into the
 * same event list, so the list's order shows whether painting came before the sound. Scans within
 * a test run one after another on shared station state, so a row may depend on what an earlier row
 * accepted, as the re-show rows do.
 */
#include "db/OperatorMessages.h"
#include "db/Connection.h"
#include "db/FakeServers.h"
#include "desk/DeskCore.h"
#include "pickup/DeskScan.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "sound/Sound.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>

// Every Enter that gives the operator a verdict tells the observer once, with
// what was shown, after the panel is painted and before the sound.

namespace {
// Turns a kind into its name for readable failure messages and for the event text; a value outside
// the listed kinds gives "?", so a comparison through it still fails visibly.
std::string kindName(Verdict::Kind k) {
    switch (k) {
    case Verdict::Kind::Accepted:
        return "Accepted";
    case Verdict::Kind::Reshown:
        return "Reshown";
    case Verdict::Kind::AlreadyCollected:
        return "AlreadyCollected";
    case Verdict::Kind::Cancelled:
        return "Cancelled";
    case Verdict::Kind::NotFound:
        return "NotFound";
    case Verdict::Kind::InDoubt:
        return "InDoubt";
    case Verdict::Kind::Error:
        return "Error";
    case Verdict::Kind::Undone:
        return "Undone";
    }
    return "?";
}
} // namespace

class VerdictObserver : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        // Connected only after the base SetUp, which creates desk; the lambda reads panelColor()
        // when the signal arrives, which is what makes the recorded colour the one already
        // painted.
        observed = QObject::connect(desk.get(), &Desk::verdict, [this](const Verdict& v) {
            verdicts.push_back(v);
            // What the operator sees when the record is made.
            events.append(QStringLiteral("verdict ") + QString::fromStdString(kindName(v.kind)) +
                          QStringLiteral(" on ") + panelColor().name());
        });
        // Sound requests share the verdicts' event list, so the relative order of the two entries
        // can be checked.
        soundOut.onRequest = [this](const QString& f) { events.append(QStringLiteral("sound ") + f); };
    }
    void TearDown() override {
        // Disconnected before the base teardown, so a verdict emitted while the station shuts down
        // no longer runs a lambda that writes into this fixture's members.
        QObject::disconnect(observed);
        StationFixture::TearDown();
    }

    // Straight from the file, not from the station.
    QString column(const QString& sql, const QString& code) const {
        // Binds code to the single placeholder, runs sql on the connection named fixture-direct
        // and returns the first column of the first row, or "<no row>" when nothing matches, so a
        // missing row shows up as a mismatch rather than as an empty string.
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("fixture-direct")));
        q.prepare(sql);
        q.addBindValue(code);
        EXPECT_TRUE(q.exec());
        return q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }
    QString registrationId(const QString& code) const {
        registrationStamp(code); // opens the direct connection
        return column(QStringLiteral("SELECT inscricao_id FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
                      code);
    }
    QString bibOf(const QString& code) const {
        registrationStamp(code);
        return column(QStringLiteral("SELECT dorsal_no FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
                      code);
    }
    // Group codes are looked up in their own table; groupStamp is called first, as
    // registrationStamp is before the runner queries.
    QString groupId(const QString& code) const {
        groupStamp(code);
        return column(QStringLiteral("SELECT grupo_id FROM tbMaratonas_Grupos WHERE pickup_code = ?"), code);
    }

    std::vector<Verdict> verdicts;
    QStringList events;
    QMetaObject::Connection observed;
};

TEST_F(VerdictObserver, EachVerdictIsToldOnceWithWhatWasShownBeforeTheSound) {
    const QString green = VerdictColors::AcceptedGreen.name();
    const QString red = VerdictColors::CollectedRed.name();
    const QString orange = VerdictColors::RefusalOrange.name();
    struct Case {
        QString entered;
        Verdict::Kind kind;
        QString code;
        bool group;
        QString bib;
        QString id;
        QString colour;
        QString sound;
    };
    // The expected bib and id are read from the file before any scan. The rows then run in order:
    // the second re-enters the code the first accepted, so it is Reshown, and the third row's
    // empty Enter re-shows that same runner. The first row's padding shows that surrounding spaces
    // are not part of the code. A cancelled runner keeps an id but has no bib; an unknown code and
    // an expired group carry neither, and the expired group's verdict is not marked as a group.
    const Case cases[] = {
        {QStringLiteral(" ") + codes.valid + QStringLiteral(" "), Verdict::Kind::Accepted, codes.valid, false,
         bibOf(codes.valid), registrationId(codes.valid), green, QStringLiteral("OK.wav")},
        {codes.valid, Verdict::Kind::Reshown, codes.valid, false, bibOf(codes.valid),
         registrationId(codes.valid), green, QStringLiteral("OK.wav")},
        {QString(), Verdict::Kind::Reshown, codes.valid, false, bibOf(codes.valid),
         registrationId(codes.valid), green, QStringLiteral("OK.wav")},
        {codes.collected, Verdict::Kind::AlreadyCollected, codes.collected, false, bibOf(codes.collected),
         registrationId(codes.collected), red, QStringLiteral("error.wav")},
        {codes.cancelled, Verdict::Kind::Cancelled, codes.cancelled, false, QString(),
         registrationId(codes.cancelled), orange, QStringLiteral("error.wav")},
        {codes.unknown, Verdict::Kind::NotFound, codes.unknown, false, QString(), QString(), orange,
         QStringLiteral("error.wav")},
        {codes.noBib, Verdict::Kind::Accepted, codes.noBib, false, QStringLiteral("N/A"),
         registrationId(codes.noBib), green, QStringLiteral("OK.wav")},
        {codes.group, Verdict::Kind::Accepted, codes.group, true, QStringLiteral("GRUPO"),
         groupId(codes.group), green, QStringLiteral("OK.wav")},
        {QString(), Verdict::Kind::Reshown, codes.group, true, QStringLiteral("GRUPO"), groupId(codes.group),
         green, QStringLiteral("OK.wav")},
        {codes.groupCollected, Verdict::Kind::AlreadyCollected, codes.groupCollected, true,
         QStringLiteral("GRUPO"), groupId(codes.groupCollected), red, QStringLiteral("error.wav")},
        {codes.groupExpired, Verdict::Kind::NotFound, codes.groupExpired, false, QString(), QString(), orange,
         QStringLiteral("error.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered.toStdString() + " -> " + kindName(c.kind));
        // Both lists are cleared per row, so the size check counts only this scan's verdicts.
        verdicts.clear();
        events.clear();
        scan(c.entered);
        // A fatal check here, so that a missing verdict ends the row before front() reads an empty
        // vector.
        ASSERT_EQ(verdicts.size(), 1u);
        const Verdict& v = verdicts.front();
        EXPECT_EQ(kindName(v.kind), kindName(c.kind));
        EXPECT_EQ(v.code, c.code);
        EXPECT_EQ(v.group, c.group);
        EXPECT_EQ(v.bib, c.bib);
        EXPECT_EQ(v.id, c.id);
        // None of these rows is an error, so the error text stays empty.
        EXPECT_EQ(v.errorText, QString());
        // The window paints the verdict as it comes, so that whoever else
        // listens sees it painted; the desk sounds it afterwards.
        EXPECT_EQ(events, (QStringList{QStringLiteral("verdict ") + QString::fromStdString(kindName(c.kind)) +
                                           QStringLiteral(" on ") + c.colour,
                                       QStringLiteral("sound ") + c.sound}));
    }
}

TEST_F(VerdictObserver, AnErrorIsToldOnceAfterItIsShownWithoutASound) {
    // Every update of the registrations table now aborts with 'stamp refused', so the valid code
    // is found but its stamp fails.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON tbMaratonas_Inscricoes "
                        "BEGIN SELECT RAISE(ABORT, 'stamp refused'); END"));
    scan(codes.valid);
    ASSERT_EQ(verdicts.size(), 1u);
    const Verdict& v = verdicts.front();
    EXPECT_EQ(kindName(v.kind), "Error");
    EXPECT_EQ(v.code, codes.valid);
    EXPECT_FALSE(v.group);
    EXPECT_EQ(v.bib, bibOf(codes.valid)); // the runner's data stays on the panel, in orange
    EXPECT_EQ(v.id, registrationId(codes.valid));
    // The remark line shows the error text after the "Erro: " prefix, while the database's own
    // message is carried in detail.
    EXPECT_EQ(QStringLiteral("Erro: ") + v.errorText, remark());
    EXPECT_TRUE(v.detail.contains(QStringLiteral("stamp refused"))) << v.errorText.toStdString();
    // Only the verdict is recorded: an error plays no sound.
    EXPECT_EQ(events, QStringList{QStringLiteral("verdict Error on ") + VerdictColors::RefusalOrange.name()});

    // A failing group stamp: the group's id and bib.
    verdicts.clear();
    // The group code's scan also ends in an Error here, with the group flag set and the group's
    // own id.
    scan(codes.group);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(kindName(verdicts.front().kind), "Error");
    EXPECT_TRUE(verdicts.front().group);
    EXPECT_EQ(verdicts.front().bib, QStringLiteral("GRUPO"));
    EXPECT_EQ(verdicts.front().id, groupId(codes.group));
}

TEST_F(VerdictObserver, NoVerdictNoCall) {
    // Enter on an empty field with nothing accepted yet.
    scan(QString());
    // Other keys.
    codeFieldOf(*window)->setText(codes.valid);
    // Key releases other than Enter, even with a code in the field, give no verdict and no sound.
    releaseKey(*window, Qt::Key_A);
    releaseKey(*window, Qt::Key_Tab);
    EXPECT_TRUE(verdicts.empty());
    EXPECT_TRUE(events.isEmpty());

    // After a refusal nothing is left to re-show either.
    scan(codes.unknown);
    ASSERT_EQ(verdicts.size(), 1u);
    scan(QString());
    EXPECT_EQ(verdicts.size(), 1u);
}

TEST_F(VerdictObserver, AScanWhileTheConnectionIsStillOpeningStampsNothingAndSaysSo) {
    // First an accepted pickup, so lastCode holds something that the failing scan must leave in
    // place.
    scan(codes.valid);
    ASSERT_EQ(verdicts.size(), 1u);
    verdicts.clear();
    events.clear();

    // An open under way (to a server that accepts and never answers): the
    // scan must leave the connection alone and tell the operator to retry.
    SilentServer silent;
    bool opening = false;
    // On the desk, the live connection is closed, pointed at the silent server's port with a
    // one-second timeout and opened asynchronously; opening records whether it was left in the
    // connecting state.
    desk->core().runOnDesk([&] {
        Connection& cn = desk->servers().connection();
        cn.Close();
        cn.setConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=u;"
                                              "Password=p;Initial Catalog=Maratona;Data Source=127.0.0.1,%1;"
                                              "Connect Timeout=15")
                                   .arg(silent.port()));
        cn.setConnectionTimeout(1);
        cn.OpenAsync();
        opening = cn.State() == adStateConnecting;
    });
    // Lets pending events run before the state is checked and the scan is made.
    settle();
    ASSERT_TRUE(opening);
    // A fresh, unstamped code, so any stamp written by this scan would show in registrationStamp.
    const QString code = codes.moreValid.value(0);
    scan(code);

    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Error);
    // The error text is DeskScan's fixed connecting message, the panel is orange and the bib field
    // stays empty.
    EXPECT_EQ(verdicts[0].errorText, DeskScan::kConnectingMessage);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_EQ(text("FXDorsal_No"), QString());
    EXPECT_TRUE(registrationStamp(code).isNull());
    // The earlier accepted pickup is still the one a re-show shows.
    EXPECT_EQ(desk->core().lastCode(), codes.valid);
}

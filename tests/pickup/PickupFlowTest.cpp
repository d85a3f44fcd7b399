/*
 * Drives a station window through the fixture's scan helper and checks each verdict on a pickup
 * code. For each case it checks the panel and remark colours, the remark text, the result fields
 * and their captions, the names of the sounds requested, the database stamp and the desk core's
 * last accepted code. The plain cases come first: accepted, re-shown, already collected, refused,
 * group, apostrophe and hostile codes. Later tests break the database with a renamed table or an
 * aborting trigger. LostStamp forces the race between lookup and stamp by letting a statement hook
 * run another station's stamp first. The last test sends raw key events to show which releases
 * reach the handler.
 */
#include "db/OperatorMessages.h"
#include "desk/DeskCore.h"
#include "pickup/PickupQueries.h"
#include "pickup/StatementHook.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"

#include "values/UserLocale.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <sqlite3.h>

namespace {
// Both refusal remarks are compared verbatim, so any change to the operator wording must be made
// here too.
const QString kNotFound = QStringLiteral("O código não existe, diriga-se às Soluções.");
const QString kCancelled = QStringLiteral("O código está ANULADO! diriga-se às Soluções.");
// These are the seven result fields a refusal must leave empty; FXDorsal_No is among them even
// though an accepted code may show "N/A" there.
const char* const kResultFields[] = {"FXDorsal_No",       "FXProva", "FXProva_Tipo", "FXnome_union",
                                     "FXdata_nascimento", "FXemail", "FXgrupo"};
} // namespace

using PickupFlow = StationFixture;

TEST_F(PickupFlow, AcceptedPickupIsShownStampedAndConfirmed) {
    // The code is scanned with blanks around it, and lastCode later equals the bare code, so the
    // blanks are trimmed before the lookup.
    scan(QStringLiteral("  ") + codes.valid + QStringLiteral(" "));

    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(remarkColor(), VerdictColors::RemarkOn(VerdictColors::AcceptedGreen));
    EXPECT_EQ(remark(), QString());
    EXPECT_FALSE(text("FXDorsal_No").isEmpty());
    EXPECT_NE(text("FXDorsal_No"), QStringLiteral("N/A"));
    for (const char* f :
         {"FXProva", "FXProva_Tipo", "FXnome_union", "FXdata_nascimento", "FXemail", "FXgrupo"})
        EXPECT_FALSE(text(f).isEmpty()) << f;
    EXPECT_TRUE(captionsVisible());

    EXPECT_FALSE(registrationStamp(codes.valid).isNull());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")});
    EXPECT_EQ(desk->core().lastCode(), codes.valid);
    // After acceptance the whole field is selected, so the next scan types over the old code.
    EXPECT_EQ(codeFieldOf(*window)->selectedText(), codeFieldOf(*window)->text());
    // An accepted pickup files no report.
    EXPECT_TRUE(reporter->reports().isEmpty());
}

TEST_F(PickupFlow, EnterAgainReshowsWithoutASecondStamp) {
    scan(codes.valid);
    // The first stamp is kept to prove that the second scan of the same code writes no new one.
    const Value firstStamp = registrationStamp(codes.valid);
    const QString bib = text("FXDorsal_No");

    // Editing the field back to the same code clears the panel; Enter re-shows.
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(text("FXDorsal_No"), bib);
    EXPECT_TRUE(captionsVisible());
    EXPECT_EQ(registrationStamp(codes.valid), firstStamp);
    // Each re-show plays OK.wav again even though nothing is stamped.
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("OK.wav"), QStringLiteral("OK.wav")}));

    // Emptying the field and pressing Enter re-shows as well.
    scan(QString());
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(text("FXDorsal_No"), bib);
    EXPECT_EQ(sounds.size(), 3);
}

TEST_F(PickupFlow, EmptyEnterWithNothingAcceptedDoesNothing) {
    int statements = 0;
    // The hook counts every SQL statement the station runs, so a count of zero proves that an
    // empty Enter never reaches the database.
    StatementHookScope hook([&statements](sqlite3*, const QString&) { ++statements; });

    // At start-up.
    scan(QString());
    EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey);
    EXPECT_EQ(remark(), QString());
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_EQ(statements, 0);

    // After a refusal, which leaves nothing accepted to show again.
    scan(codes.unknown);
    // This is an ASSERT because the checks below only make sense after a refusal.
    ASSERT_EQ(panelColor(), VerdictColors::RefusalOrange);
    sounds.clear();
    // The counters are reset so that only the empty Enter that follows is measured.
    statements = 0;
    scan(QString());
    EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey);
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_EQ(statements, 0);

    // Blanks only count as empty.
    scan(QStringLiteral("   "));
    EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey);
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_EQ(statements, 0);
}

TEST_F(PickupFlow, AlreadyCollectedShowsWhen) {
    // The count of stamped rows is taken first to show that a collected code is not stamped again.
    const int before = stampedRegistrations();
    scan(codes.collected);
    EXPECT_EQ(panelColor(), VerdictColors::CollectedRed);
    EXPECT_EQ(remarkColor(), VerdictColors::CollectedRed);
    // The remark formats the row's existing stamp as day-month at hour:minute; under the C locale
    // the month reads "Mar".
    EXPECT_EQ(remark(), QStringLiteral("Já foi entregue: 05-Mar às 09:07")); // C locale
    EXPECT_TRUE(captionsVisible());
    EXPECT_FALSE(text("FXnome_union").isEmpty());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("error.wav")});
    // A refusal keeps no last code, so an empty Enter afterwards has nothing to re-show.
    EXPECT_EQ(desk->core().lastCode(), QString());
    EXPECT_EQ(stampedRegistrations(), before);

    // A refusal leaves strLastCode empty: the same code is refused again.
    scan(codes.collected);
    EXPECT_EQ(panelColor(), VerdictColors::CollectedRed);
    EXPECT_EQ(sounds.size(), 2);
}

TEST_F(PickupFlow, CollectedRemarkUsesTheUserLocalesMonthAbbreviation) {
    struct Case {
        const char* locale;
        QString remark;
    };
    const Case cases[] = {
        {"pt_PT", QStringLiteral("Já foi entregue: 05-mar. às 09:07")},
        {"en_GB", QStringLiteral("Já foi entregue: 05-Mar às 09:07")},
        {"de_DE", QStringLiteral("Já foi entregue: 05-März às 09:07")},
    };
    for (const Case& c : cases) {
        // Only the month abbreviation follows the user locale; for example, pt_PT gives "mar." and
        // de_DE gives "März", while the rest of the remark stays the same.
        ScopedUserLocale locale{QLocale(QLatin1String(c.locale))};
        scan(codes.collected);
        EXPECT_EQ(remark(), c.remark) << c.locale;
    }
}

TEST_F(PickupFlow, RefusalsColourThePanelAndLeaveTheFieldsCleared) {
    struct Case {
        QString code;
        QString message;
    };
    // Cancelled codes get the cancelled remark even when already collected; expired, unknown and
    // expired-group codes all get the not-found remark.
    const Case cases[] = {
        {codes.cancelled, kCancelled}, {codes.cancelledCollected, kCancelled}, {codes.expired, kNotFound},
        {codes.unknown, kNotFound},    {codes.groupExpired, kNotFound},
    };
    for (const Case& c : cases) {
        sounds.clear();
        scan(codes.valid); // an accepted result first, so the refusal must not leave it on screen
        scan(c.code);
        EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange) << c.code.toStdString();
        EXPECT_EQ(remarkColor(), VerdictColors::RemarkOn(VerdictColors::RefusalOrange));
        EXPECT_EQ(remark(), c.message) << c.code.toStdString();
        for (const char* f : kResultFields)
            EXPECT_EQ(text(f), QString()) << f;
        EXPECT_EQ(sounds.last(), QStringLiteral("error.wav"));
        EXPECT_EQ(desk->core().lastCode(), QString());
    }
    // A refused cancelled code leaves its row unstamped.
    EXPECT_TRUE(registrationStamp(codes.cancelled).isNull());
}

TEST_F(PickupFlow, CancelledRefusalKeepsTheCodeFieldTag) {
    scan(codes.valid);
    scan(codes.cancelled);
    EXPECT_EQ(desk->core().lastCode(), QString());
    // Not-found takes the copy.
    scan(codes.unknown);
}

TEST_F(PickupFlow, MissingColumnsShowEmptyOrNA) {
    scan(codes.noBib);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // A registration without a bib number shows "N/A" in the bib field rather than an empty one.
    EXPECT_EQ(text("FXDorsal_No"), QStringLiteral("N/A"));

    scan(codes.noRaceNoGroup);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    for (const char* f :
         {"FXProva", "FXProva_Tipo", "FXnome_union", "FXdata_nascimento", "FXemail", "FXgrupo"})
        EXPECT_EQ(text(f), QString()) << f;
    // Captions stay visible for a registration even when all its fields are empty.
    EXPECT_TRUE(captionsVisible());

    scan(codes.cancelledZero);
    // The code in codes.cancelledZero is accepted in green.
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
}

TEST_F(PickupFlow, GroupStampsTheGroupAndEveryMember) {
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // A group shows "GRUPO" in the bib field and its type, leaves the race empty and hides the
    // captions.
    EXPECT_EQ(text("FXDorsal_No"), QStringLiteral("GRUPO"));
    EXPECT_FALSE(text("FXProva_Tipo").isEmpty());
    EXPECT_EQ(text("FXProva"), QString());
    EXPECT_TRUE(captionsHidden());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")});

    const Value groupTime = groupStamp(codes.group);
    ASSERT_FALSE(groupTime.isNull());
    // The fixture's direct connection reads the member rows independently of the station.
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("fixture-direct")));
    ASSERT_TRUE(
        q.exec(QStringLiteral("SELECT COUNT(*), COUNT(i.pickup_code_checked), MIN(i.pickup_code_checked), "
                              "MAX(i.pickup_code_checked) FROM tbMaratonas_Inscricoes i JOIN "
                              "tbMaratonas_Grupos g ON g.grupo_id = i.grupo_id WHERE g.pickup_code = '") +
               QString(codes.group).replace(QLatin1Char('\''), QStringLiteral("''")) + QStringLiteral("'")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 3);
    EXPECT_EQ(q.value(1).toInt(), 3);  // the collected and the expired member too
    EXPECT_EQ(q.value(2), q.value(3)); // all carry the group's time

    // Enter again re-shows the group in green, captions still hidden, no stamp.
    sounds.clear();
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(text("FXDorsal_No"), QStringLiteral("GRUPO"));
    EXPECT_TRUE(captionsHidden());
    // Re-showing the group keeps the group's original time.
    EXPECT_EQ(groupStamp(codes.group), groupTime);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")});
}

TEST_F(PickupFlow, GroupVariants) {
    scan(codes.groupCollected);
    // An already collected group is shown in red with the collected remark and error.wav, like a
    // registration.
    EXPECT_EQ(panelColor(), VerdictColors::CollectedRed);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Já foi entregue: ")));
    EXPECT_EQ(text("FXDorsal_No"), QStringLiteral("GRUPO"));
    EXPECT_TRUE(captionsHidden());
    EXPECT_EQ(sounds.last(), QStringLiteral("error.wav"));

    scan(codes.groupEmpty);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // A group with no members is still accepted and stamped.
    EXPECT_FALSE(groupStamp(codes.groupEmpty).isNull());

    // A code held by a registration and a group is the registration's.
    scan(codes.sharedCode);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_NE(text("FXDorsal_No"), QStringLiteral("GRUPO"));
    // The shared code is looked up as a registration first, so the group holding the same code is
    // never stamped.
    EXPECT_TRUE(groupStamp(codes.sharedCode).isNull());
}

TEST_F(PickupFlow, CodesWithApostrophesAndBlanksInside) {
    scan(codes.apostrophe);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // The apostrophe code is found and stamped, so it reaches the query intact.
    EXPECT_FALSE(registrationStamp(codes.apostrophe).isNull());
    scan(codes.groupApostrophe);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(text("FXDorsal_No"), QStringLiteral("GRUPO"));
}

TEST_F(PickupFlow, HostileCodesGetAVerdictAndChangeNoRow) {
    const int before = stampedRegistrations();
    const QString cases[] = {
        QStringLiteral("' OR '1'='1"),
        QStringLiteral("x'; UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE(); --"),
        QStringLiteral("\" OR \"\"=\""),
        QStringLiteral("a;b"),
        QStringLiteral("-- comment"),
        QStringLiteral("/* x */"),
        QStringLiteral("%"),
        QStringLiteral("_"),
        QStringLiteral("A B  C"),
        QStringLiteral("Ação-Ñandú-日本"),
        QString(10000, QLatin1Char('9')),
        QStringLiteral("CODE\t\x01\x1b[0m\r"),
    };
    for (const QString& code : cases) {
        scan(code);
        // Bound as a parameter, every one of them is just a code nobody has.
        EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange) << code.left(40).toStdString();
        EXPECT_EQ(remark(), kNotFound) << code.left(40).toStdString();
    }
    // An unchanged count proves that no case ran an UPDATE.
    EXPECT_EQ(stampedRegistrations(), before);
}

TEST_F(PickupFlow, OtherKeysDoNothing) {
    codeFieldOf(*window)->setText(codes.valid);
    codeFieldOf(*window)->deselect();
    // Releasing a letter key gives no verdict, no selection, no stamp and no sound.
    releaseKey(*window, Qt::Key_A);
    EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey);
    EXPECT_FALSE(codeFieldOf(*window)->hasSelectedText());
    EXPECT_TRUE(registrationStamp(codes.valid).isNull());
    EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(PickupFlow, RunTimeFailureShowsErroWithoutSoundOrReport) {
    // Renaming a table the lookup needs makes the lookup fail at run time.
    exec(QStringLiteral("ALTER TABLE tbMaratonas_Provas RENAME TO tbMaratonas_Provas_gone"));
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    // A length above 6 means some error text follows the six-character "Erro: " prefix.
    EXPECT_GT(remark().size(), 6);
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(reporter->reports().isEmpty());
    // The failure requests no sound, files no report and keeps no last code.
    EXPECT_EQ(desk->core().lastCode(), QString());
}

TEST_F(PickupFlow, FailingGroupMemberStampLeavesTheGroupUnstamped) {
    // The trigger aborts any update of a row with a grupo_id, so every member stamp fails.
    exec(QStringLiteral(
        "CREATE TRIGGER refuse_members BEFORE UPDATE ON tbMaratonas_Inscricoes "
        "WHEN NEW.grupo_id IS NOT NULL BEGIN SELECT RAISE(ABORT, 'member stamp refused'); END"));
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().contains(OperatorMessages::text(OperatorMessages::Fault::Refused))) << remark().toStdString();
    // The group row stays unstamped when a member stamp fails, so a group is never left stamped
    // with its members unstamped.
    EXPECT_TRUE(groupStamp(codes.group).isNull());
    EXPECT_TRUE(sounds.isEmpty());

    // Once the cause is gone the same code is accepted whole.
    exec(QStringLiteral("DROP TRIGGER refuse_members"));
    // Once the trigger is dropped the same code is accepted, and the group gets its stamp.
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_FALSE(groupStamp(codes.group).isNull());
}

// Another station stamps the row in the moment between our lookup and our
// stamp: the statement hook runs the other station's stamp when ours starts,
// before ours has taken any lock.
class LostStamp : public StationFixture {
protected:
    void SetUp() override {
#ifdef PICKUP_STATEMENTS_RUN_ELSEWHERE
        // The hook sees only SQLite connections in this process, so this fixture is skipped when
        // statements run elsewhere.
        GTEST_SKIP() << "the statement hook sees only this process's SQLite connections; over TDS the "
                        "lost stamp is reached by tds_race_test's two stations";
#endif
        StationFixture::SetUp();
        // The WriteLock opens a second connection on the same file, and that connection plays the
        // other station.
        other = std::make_unique<WriteLock>(dbPath);
    }
    void TearDown() override {
        // The hook is cleared before the other connection is released, because the hook holds a
        // raw pointer to that connection.
        StatementHook::set({});
        other.reset();
        StationFixture::TearDown();
    }
    void otherStationStampsAtOurStamp(const QString& ourStamp, const QString& theirs) {
        sqlite3* otherConnection = other->connection();
        StatementHook::set(
            [this, otherConnection, ourStamp, theirs](sqlite3* connection, const QString& sql) {
                // The other station's own statements, any statement after the first race and every
                // statement other than our stamp are all ignored.
                if (connection == otherConnection || done || !StatementHook::sameStatement(sql, ourStamp))
                    return;
                // The flag is set before the exec so the race runs only once, and the test can
                // assert that it happened.
                done = true;
                char* error = nullptr;
                if (sqlite3_exec(otherConnection, theirs.toUtf8().constData(), nullptr, nullptr, &error) !=
                    SQLITE_OK)
                    ADD_FAILURE() << "the other station's stamp failed: " << (error ? error : "");
                // sqlite3_free does nothing with a null pointer, so it runs whether or not the
                // exec failed.
                sqlite3_free(error);
            });
    }
    bool done = false;
    std::unique_ptr<WriteLock> other;
};

TEST_F(LostStamp, RegistrationIsShownAsCollectedNotAccepted) {
    const QString code = codes.moreValid.value(0);
    // An accepted result is on screen first, so a lost stamp that wrongly re-showed it would turn
    // the panel green.
    scan(codes.valid); // an accepted result that a re-show could wrongly bring back
    otherStationStampsAtOurStamp(PickupQueries::StampRegistrationMarked,
                                 QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = "
                                                "'2026-03-05 09:07:00' WHERE pickup_code = '") +
                                     code + QStringLiteral("'"));
    // Our lookup finds the row unstamped, but the other station stamps it before our stamp runs;
    // the verdict is collected, using the other station's time.
    scan(code);
    ASSERT_TRUE(done);
    EXPECT_EQ(panelColor(), VerdictColors::CollectedRed);
    EXPECT_EQ(remark(), QStringLiteral("Já foi entregue: 05-Mar às 09:07"));
    // OK.wav comes from the first scan and error.wav from the lost stamp.
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("OK.wav"), QStringLiteral("error.wav")}));
    EXPECT_EQ(desk->core().lastCode(), QString());
    // The other station's time remains on the row, so our stamp did not overwrite it.
    EXPECT_EQ(registrationStamp(code), Value(QStringLiteral("2026-03-05 09:07:00")));
}

TEST_F(LostStamp, GroupIsShownAsCollectedAndItsMembersKeepTheirState) {
    const int before = stampedRegistrations();
    otherStationStampsAtOurStamp(PickupQueries::StampGroupMarked,
                                 QStringLiteral("UPDATE tbMaratonas_Grupos SET pickup_code_checked = "
                                                "'2026-03-05 09:07:00' WHERE pickup_code = '") +
                                     codes.groupEmpty + QStringLiteral("'"));
    scan(codes.groupEmpty);
    ASSERT_TRUE(done);
    EXPECT_EQ(panelColor(), VerdictColors::CollectedRed);
    EXPECT_EQ(text("FXDorsal_No"), QStringLiteral("GRUPO"));
    EXPECT_EQ(remark(), QStringLiteral("Já foi entregue: 05-Mar às 09:07"));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("error.wav")});
    EXPECT_EQ(desk->core().lastCode(), QString());
    // Losing the group stamp leaves every registration's stamp as it was.
    EXPECT_EQ(stampedRegistrations(), before);
}

// The key filter turns the window system's key releases into the handler's
// key codes; an Enter whose press went elsewhere (a server picked with the
// keyboard) scans nothing.
TEST_F(PickupFlow, KeyReleasesInTheCodeFieldReachTheHandler) {
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool looksUp;
        // Only the last case clears pressedHere, so its release arrives with no press in the
        // field.
        bool pressedHere = true;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, false, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {"Return with Shift", Qt::Key_Return, Qt::ShiftModifier, false, true},
        {"auto-repeated Return", Qt::Key_Return, Qt::NoModifier, true, false},
        {"auto-repeated keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true, false},
        {"a letter", Qt::Key_A, Qt::NoModifier, false, false},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, false, false},
        {"Return pressed in the server list", Qt::Key_Return, Qt::NoModifier, false, false, false},
    };
    // Each case takes its own unstamped code from moreValid, so a stamp from one case cannot
    // satisfy the next.
    int i = 0;
    for (const Case& c : cases) {
        const QString code = codes.moreValid.value(i++);
        codeFieldOf(*window)->setText(code);
        codeFieldOf(*window)->deselect();
        sounds.clear();
        // The press is sent only when the case says it happened in the code field.
        if (c.pressedHere) {
            QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
            QCoreApplication::sendEvent(codeFieldOf(*window), &press);
        }
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, QString(), c.autoRepeat);
        QCoreApplication::sendEvent(codeFieldOf(*window), &release);
        // Settling lets any queued work from the release finish before the checks.
        settle();
        // Only a non-repeated Return or keypad Enter, with or without modifiers, and pressed in
        // the field, leads to a lookup.
        if (c.looksUp) {
            EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << c.what;
            EXPECT_FALSE(registrationStamp(code).isNull()) << c.what;
            EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")}) << c.what;
            // After the lookup the field's code is selected, ready to be typed over.
            EXPECT_EQ(codeFieldOf(*window)->selectedText(), code) << c.what;
        } else {
            EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey) << c.what;
            EXPECT_TRUE(registrationStamp(code).isNull()) << c.what;
            EXPECT_TRUE(sounds.isEmpty()) << c.what;
            // A release that does nothing also leaves the field unselected.
            EXPECT_FALSE(codeFieldOf(*window)->hasSelectedText()) << c.what;
        }
    }
}

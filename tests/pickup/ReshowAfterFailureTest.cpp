#include "db/OperatorMessages.h"
#include "desk/DeskCore.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"

#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <array>

// A stamp that fails must not become the result that a later Enter re-shows
// in green: only a result whose stamp committed is ever shown again.

namespace {
enum class Fault { Lock, Refusal };
enum class Code { Registration, Group };

struct Case {
    const char* name;
    Fault fault;
    Code accepted; // the result accepted before the failure
    Code failing;  // the code whose stamp fails
};

const Case kCases[] = {
    {"LockedRegistrationAfterRegistration", Fault::Lock, Code::Registration, Code::Registration},
    {"RefusedRegistrationAfterRegistration", Fault::Refusal, Code::Registration, Code::Registration},
    {"LockedGroupAfterGroup", Fault::Lock, Code::Group, Code::Group},
    {"RefusedGroupMembersAfterGroup", Fault::Refusal, Code::Group, Code::Group},
    {"RefusedGroupMembersAfterRegistration", Fault::Refusal, Code::Registration, Code::Group},
    {"LockedRegistrationAfterGroup", Fault::Lock, Code::Group, Code::Registration},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

#ifdef PICKUP_STATEMENTS_RUN_ELSEWHERE
const QString kLockedText = OperatorMessages::text(OperatorMessages::Fault::Deadlock);
#else
const QString kLockedText = QStringLiteral("A base de dados está ocupada");
#endif

const char* const kResultFields[] = {"FXDorsal_No",       "FXProva", "FXProva_Tipo", "FXnome_union",
                                     "FXdata_nascimento", "FXemail", "FXgrupo"};
using Panel = std::array<QString, 7>;
} // namespace

class ReshowAfterFailure : public StationFixture, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        lock.reset();
        StationFixture::TearDown();
    }

    Panel shown() const {
        Panel p;
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = text(kResultFields[i]);
        return p;
    }

    QString codeOf(Code c, bool failing) const {
        if (c == Code::Group)
            return failing ? codes.group : codes.groupEmpty;
        return failing ? codes.moreValid.value(0) : codes.valid;
    }

    Value stampOf(Code c, const QString& code) const {
        return c == Code::Group ? groupStamp(code) : registrationStamp(code);
    }

    void injectFault(Fault f, Code failing, const QString& code) {
#ifdef PICKUP_STATEMENTS_RUN_ELSEWHERE
        // SQL Server refuses a stamp when it picks this session as a deadlock
        // victim; the test server raises that error on the next two stamps of
        // the failing kind (both failing scans below).
        if (f == Fault::Lock) {
            const QString stamp = failing == Code::Group
                                      ? QStringLiteral("UPDATE tbMaratonas_Grupos SET pickup_code_checked")
                                      : QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked");
            for (int i = 0; i < 2; ++i)
                ASSERT_EQ(server->command(QStringLiteral("error 1205 ") + stamp), QStringLiteral("ok error"));
            return;
        }
#endif
        if (f == Fault::Lock) {
            lock = std::make_unique<WriteLock>(dbPath);
            shortenBusyTimeout(50, lock->connection());
            lock->take();
        } else if (failing == Code::Registration) {
            exec(QStringLiteral("CREATE TRIGGER fault BEFORE UPDATE ON tbMaratonas_Inscricoes WHEN "
                                "OLD.pickup_code = '") +
                 code + QStringLiteral("' BEGIN SELECT RAISE(ABORT, 'stamp refused'); END"));
        } else {
            // The group's own stamp succeeds; its members' stamp fails inside
            // the same transaction.
            exec(QStringLiteral("CREATE TRIGGER fault BEFORE UPDATE ON tbMaratonas_Inscricoes WHEN "
                                "NEW.grupo_id IS NOT NULL BEGIN SELECT RAISE(ABORT, 'stamp refused'); END"));
        }
    }

    void removeFault(Fault f) {
#ifdef PICKUP_STATEMENTS_RUN_ELSEWHERE
        if (f == Fault::Lock) {
            EXPECT_EQ(server->stat("pending_errors"), 0); // both refusals were really sent
            return;
        }
#endif
        if (f == Fault::Lock)
            lock->release();
        else
            exec(QStringLiteral("DROP TRIGGER fault"));
    }

    void expectShownAgain(const Panel& accepted, const char* step) {
        EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << step;
        EXPECT_EQ(shown(), accepted) << step;
        EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")}) << step;
    }

    std::unique_ptr<WriteLock> lock;
};

TEST_P(ReshowAfterFailure, OnlyACommittedResultIsShownAgain) {
    const Case& c = GetParam();
    const QString a = codeOf(c.accepted, false);
    const QString b = codeOf(c.failing, true);

    scan(a);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    const Panel accepted = shown();
    const Value aStamp = stampOf(c.accepted, a);
    ASSERT_FALSE(aStamp.isNull());
    const int stampedBefore = stampedRegistrations();

    injectFault(c.fault, c.failing, b);
    sounds.clear();
    scan(b);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    EXPECT_TRUE(remark().contains(c.fault == Fault::Refusal ? OperatorMessages::text(OperatorMessages::Fault::Refused) : kLockedText))
        << remark().toStdString();
    // A failed pickup leaves no bib on the orange panel.
    EXPECT_EQ(text("FXDorsal_No"), QString());
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(stampOf(c.failing, b).isNull());
    EXPECT_EQ(stampedRegistrations(), stampedBefore);
    EXPECT_EQ(desk->core().lastCode(), a);

    // The earlier code again, with the fault still there: its own result.
    sounds.clear();
    scan(a);
    expectShownAgain(accepted, "earlier code again");

    // An emptied field: the same.
    sounds.clear();
    scan(QString());
    expectShownAgain(accepted, "emptied field");

    // The failing code again is looked up afresh and fails again.
    sounds.clear();
    scan(b);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    EXPECT_TRUE(stampOf(c.failing, b).isNull());

    // Once the fault is gone it is green, and only because it is stamped now.
    removeFault(c.fault);
    sounds.clear();
    scan(b);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_FALSE(stampOf(c.failing, b).isNull());
    EXPECT_FALSE(text("FXDorsal_No").isEmpty());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")});
    const Panel now = shown();
    EXPECT_NE(now, accepted);

    sounds.clear();
    scan(QString());
    expectShownAgain(now, "emptied field after the stamp");
    EXPECT_EQ(stampOf(c.accepted, a), aStamp);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReshowAfterFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

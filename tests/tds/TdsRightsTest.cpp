#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "tds/TdsStationFixture.h"

// The station's least-privilege login (docs/INSTALL.md, pickup-login.sql),
// as the TDS test server enforces it for every test of this folder: every
// verdict works with those rights. With one right taken away, the scan that
// needs it is refused, the desk does not hand out, and the remark names the
// right to grant; nothing is written.

namespace {
class LeastPrivilege : public TdsStationFixture {};
} // namespace

TEST_F(LeastPrivilege, AScanWithARightMissingNamesIt) {
    // Every kind of verdict with exactly the login's rights.
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    scan(codes.collected);
    EXPECT_EQ(panelColor(), VerdictColors::CollectedRed) << remark().toStdString();
    scan(codes.cancelled);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange) << remark().toStdString();
    EXPECT_TRUE(server->unsupported().isEmpty()) << server->unsupported().join(QLatin1Char('\n')).toStdString();

    const struct {
        const char* revoke;
        QString code;
        const char* named;
    } cases[] = {
        {"revoke update tbMaratonas_Inscricoes.pickup_code_checked", codes.moreValid.value(0),
         "permissão de UPDATE em tbMaratonas_Inscricoes.pickup_code_checked"},
        {"revoke select tbMaratonas_Grupos", codes.moreValid.value(1), "permissão de SELECT em tbMaratonas_Grupos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revoke);
        ASSERT_EQ(server->command(QString::fromLatin1(c.revoke)), QStringLiteral("ok revoke"));
        scan(c.code);
        EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange) << remark().toStdString();
        EXPECT_TRUE(remark().contains(QString::fromUtf8(c.named))) << remark().toStdString();
        EXPECT_TRUE(remark().contains(QStringLiteral("Não entregue o dorsal"))) << remark().toStdString();
        EXPECT_TRUE(registrationStamp(c.code).isNull());
    }
}

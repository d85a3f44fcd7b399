#include "Connection.h"
#include "DemoData.h"
#include "TestEnv.h"

#include <QDate>
#include <gtest/gtest.h>

namespace {

QString sqliteString(const QString& path) {
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=u;Password=secret-pw;"
                          "Initial Catalog=Maratona;Data Source=sqlite:") +
           path + QStringLiteral(";Connect Timeout=15");
}

const QString kRegistrationQuery = QStringLiteral(
    "SELECT inscricao_id, anulado, nome_union, data_nascimento, email, CASE WHEN dorsal_no IS NULL THEN "
    "'N/A' "
    "ELSE CAST(dorsal_no as varchar) END as dorsal_no, tbMaratonas_Inscricoes.pickup_code, "
    "tbMaratonas_Inscricoes.pickup_code_checked, tbMaratonas_Provas.descrit as prova, "
    "tbMaratonas_Provas_Tipos.descrit as prova_tipo, tbMaratonas_Grupos.descrit as grupo FROM "
    "tbMaratonas_Inscricoes LEFT JOIN tbMaratonas_Provas ON tbMaratonas_Inscricoes.prova_id = "
    "tbMaratonas_Provas.prova_id LEFT JOIN tbMaratonas_Provas_Tipos ON "
    "tbMaratonas_Provas_Tipos.prova_tipo_id = "
    "tbMaratonas_Provas.prova_tipo_id LEFT JOIN tbMaratonas_Grupos ON tbMaratonas_Grupos.grupo_id = "
    "tbMaratonas_Inscricoes.grupo_id WHERE tbMaratonas_Inscricoes.validade >= GETDATE() AND "
    "tbMaratonas_Inscricoes.pickup_code = ?");

class EmbeddedConnection : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file(QStringLiteral("demo.db"));
        codes = createDemoDatabase(path);
        cn.setConnectionString(sqliteString(path));
        cn.Open();
    }
    TempDir dir;
    QString path;
    DemoCodes codes;
    Connection cn;
};

TEST_F(EmbeddedConnection, ReadsTheRegistrationWithItsTypes) {
    auto rs = cn.Execute(kRegistrationQuery, {codes.valid});
    ASSERT_FALSE(rs->EOF_());
    EXPECT_EQ(rs->Fields(QStringLiteral("inscricao_id")), Value(qint64(1)));
    EXPECT_TRUE(rs->Fields(QStringLiteral("ANULADO")).isNull());
    EXPECT_EQ(rs->Fields(QStringLiteral("dorsal_no")), Value(QStringLiteral("1234")));
    EXPECT_EQ(rs->Fields(QStringLiteral("data_nascimento")), Value(QDate(1985, 4, 12)));
    EXPECT_TRUE(rs->Fields(QStringLiteral("pickup_code_checked")).isNull());
    EXPECT_EQ(rs->Fields(QStringLiteral("grupo")), Value(QStringLiteral("Os Maratonistas")));
    rs->MoveNext();
    EXPECT_TRUE(rs->EOF_());
}
} // namespace

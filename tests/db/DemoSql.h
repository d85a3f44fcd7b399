#pragma once

#include <QString>

// The station's two lookups, with the code as a parameter.
inline const QString kRegistrationQuery = QStringLiteral(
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

inline const QString kGroupQuery = QStringLiteral(
    "SELECT grupo_id, descrit, tbMaratonas_Grupos.pickup_code, tbMaratonas_Grupos.pickup_code_checked "
    "FROM tbMaratonas_Grupos WHERE tbMaratonas_Grupos.validade >= GETDATE() AND "
    "tbMaratonas_Grupos.pickup_code = ?");

inline QString sqliteConnectionString(const QString& path) {
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;"
                          "Password=Pw-5D2E8B41-never-shown;Initial Catalog=Maratona;Data Source=sqlite:") +
           path + QStringLiteral(";Connect Timeout=15");
}

#pragma once

#include <QString>

// The statements of the pickup flow. The scanned code is always bound as a
// parameter, never spliced into the text.
namespace PickupQueries {
inline const QString Registration = QStringLiteral(
    "SELECT GETDATE() as agora, inscricao_id, anulado, nome_union, data_nascimento, email, CASE WHEN dorsal_no IS NULL THEN "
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

// Both lookups read the server's clock with the row: a stamp whose answer is
// lost is then known to be this desk's when the row carries a time between
// that reading and the moment the attempt ended.

// Only a registration that is still uncollected is stamped; the count of rows
// changed tells whether this station really handed the bib out.
inline const QString StampRegistration = QStringLiteral(
    "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() WHERE inscricao_id = ? AND "
    "pickup_code_checked IS NULL");

// The same stamps marking the row with the attempt's token, where the
// database has the column: a lost answer is then settled by the token.
inline const QString StampRegistrationMarked = QStringLiteral(
    "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE(), pickup_token = ? WHERE inscricao_id = ? "
    "AND pickup_code_checked IS NULL");
inline const QString StampGroupMarked = QStringLiteral(
    "UPDATE tbMaratonas_Grupos SET pickup_code_checked = GETDATE(), pickup_token = ? WHERE grupo_id = ? AND "
    "pickup_code_checked IS NULL");
inline const QString RegistrationStampAndToken = QStringLiteral(
    "SELECT pickup_code_checked, pickup_token FROM tbMaratonas_Inscricoes WHERE inscricao_id = ?");
inline const QString GroupStampAndToken =
    QStringLiteral("SELECT pickup_code_checked, pickup_token FROM tbMaratonas_Grupos WHERE grupo_id = ?");
// Fails where either table lacks the column; reads no row.
inline const QString TokenColumns = QStringLiteral(
    "SELECT tbMaratonas_Inscricoes.pickup_token, tbMaratonas_Grupos.pickup_token FROM tbMaratonas_Inscricoes, "
    "tbMaratonas_Grupos WHERE 1 = 0");

inline const QString RegistrationCheckedTime =
    QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE inscricao_id = ?");

inline const QString Group = QStringLiteral(
    "SELECT GETDATE() as agora, grupo_id, descrit, tbMaratonas_Grupos.pickup_code, tbMaratonas_Grupos.pickup_code_checked FROM "
    "tbMaratonas_Grupos WHERE tbMaratonas_Grupos.validade >= GETDATE() AND tbMaratonas_Grupos.pickup_code = "
    "?");

inline const QString StampGroup = QStringLiteral("UPDATE tbMaratonas_Grupos SET pickup_code_checked = "
                                                 "GETDATE() WHERE grupo_id = ? AND pickup_code_checked IS "
                                                 "NULL");

inline const QString StampGroupMembers =
    QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() WHERE grupo_id = ?");

inline const QString GroupCheckedTime =
    QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Grupos WHERE grupo_id = ?");
} // namespace PickupQueries

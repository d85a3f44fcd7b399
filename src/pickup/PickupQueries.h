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

// Every stamp of a registration or a group row, live or replayed, is this one
// statement: only a row that is still uncollected is stamped, and the count
// of rows changed tells whether this station really handed the bib out.
// Live, the time is the server's GETDATE(); a replayed handout binds its own
// moment first. Marked, the row also gets the attempt's token (bound before
// the key), where the database has the column: a lost answer is then settled
// by the token.
enum class StampTime { ServerNow, Bound };
inline QString stamp(const char* table, const char* key, StampTime time, bool marked) {
    return QStringLiteral("UPDATE %1 SET pickup_code_checked = %2%3 WHERE %4 = ? AND pickup_code_checked IS NULL")
        .arg(QLatin1String(table), time == StampTime::Bound ? QStringLiteral("?") : QStringLiteral("GETDATE()"),
             marked ? QStringLiteral(", pickup_token = ?") : QString(), QLatin1String(key));
}
inline QString stampRegistration(StampTime time, bool marked) {
    return stamp("tbMaratonas_Inscricoes", "inscricao_id", time, marked);
}
inline QString stampGroup(StampTime time, bool marked) {
    return stamp("tbMaratonas_Grupos", "grupo_id", time, marked);
}
inline const QString StampRegistration = stampRegistration(StampTime::ServerNow, false);
inline const QString StampRegistrationMarked = stampRegistration(StampTime::ServerNow, true);
inline const QString StampGroupMarked = stampGroup(StampTime::ServerNow, true);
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

inline const QString StampGroup = stampGroup(StampTime::ServerNow, false);

inline const QString StampGroupMembers =
    QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() WHERE grupo_id = ?");
// Marked, the members carry the group's token: a member's own earlier stamp
// is then no longer the desk's that made it, and cannot be undone alone
// while the group holds it.
inline const QString StampGroupMembersMarked = QStringLiteral(
    "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE(), pickup_token = ? WHERE grupo_id = ?");

// A group's members, in id order, read in the group's transaction before
// their stamp: the bibs for the journal, and (marked) each one's stamp as it
// was, for an undo.
inline const QString GroupMemberBibs = QStringLiteral(
    "SELECT dorsal_no FROM tbMaratonas_Inscricoes WHERE grupo_id = ? ORDER BY inscricao_id");
inline const QString GroupMembersBefore =
    QStringLiteral("SELECT inscricao_id, dorsal_no, pickup_code_checked, pickup_token FROM tbMaratonas_Inscricoes "
                   "WHERE grupo_id = ? ORDER BY inscricao_id");

// Undoing a handout: only while the row still carries the handout's token,
// so that nothing another desk or a later scan wrote is ever touched.
inline const QString UndoRegistration =
    QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = NULL, pickup_token = NULL WHERE "
                   "inscricao_id = ? AND pickup_token = ?");
inline const QString UndoGroup = QStringLiteral(
    "UPDATE tbMaratonas_Grupos SET pickup_code_checked = NULL, pickup_token = NULL WHERE grupo_id = ? AND "
    "pickup_token = ?");
// A member gets back the stamp it had before the group's; NULLs are written
// in the text, so only values are bound (the stamp, the token, then the key
// and the group's token).
inline QString restoreMember(bool stamped, bool token) {
    return QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = %1, pickup_token = %2 WHERE "
                          "inscricao_id = ? AND pickup_token = ?")
        .arg(stamped ? QStringLiteral("?") : QStringLiteral("NULL"),
             token ? QStringLiteral("?") : QStringLiteral("NULL"));
}

inline const QString GroupCheckedTime =
    QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Grupos WHERE grupo_id = ?");

// What a replayed handout is judged by, read by the row's key: what the live
// lookup reads (anulado, the stamp), whether the row still has the scanned
// code (the live lookup's own `pickup_code = ?`, so the server's collation
// decides as it does live) and whether it was valid at the handout's moment
// (the live lookup's `validade >=` with that moment for GETDATE()).
// Parameters: the code, the handout's moment (server clock), the key.
inline QString replayCheck(bool group, bool marked) {
    return QStringLiteral("SELECT %1 pickup_code_checked%2, CASE WHEN pickup_code = ? THEN 1 ELSE 0 END AS "
                          "same_code, CASE WHEN validade >= ? THEN 1 ELSE 0 END AS valid_then FROM %3 WHERE %4 = ?")
        .arg(group ? QString() : QStringLiteral("anulado,"), marked ? QStringLiteral(", pickup_token") : QString(),
             group ? QStringLiteral("tbMaratonas_Grupos") : QStringLiteral("tbMaratonas_Inscricoes"),
             group ? QStringLiteral("grupo_id") : QStringLiteral("inscricao_id"));
}
} // namespace PickupQueries

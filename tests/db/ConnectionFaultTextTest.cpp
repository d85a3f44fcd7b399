#include "db/ConnectionFaultText.h"

#include <gtest/gtest.h>

using OperatorMessages::Fault;

namespace {
const QDateTime kNow(QDate(2024, 12, 13), QTime(17, 40));
const QDateTime kSince(QDate(2024, 12, 13), QTime(17, 11));
} // namespace

// One line per cause, with the entry's label and host as configured; with the
// desk deciding from its copy, the same line also says that handouts are
// provisional and since when (never a second, contradicting text): after
// what a server that answered refused, or as the desk's usual "no server"
// when none was reached.
TEST(ConnectionFaultText, NamesTheCauseTheServerAndWhatToDo) {
    const struct {
        Fault fault;
        const char* server;
        const char* host;
        bool fromCopy;
        QDateTime since;
        const char* line;
    } cases[] = {
        {Fault::LoginRefused, "Principal", "sql01", false, {},
         "Principal (sql01) recusou o utilizador ou a palavra-passe — chame o técnico"},
        {Fault::LoginRefused, "Principal", "sql01", true, kSince,
         "Principal (sql01) recusou o utilizador ou a palavra-passe: entregas PROVISÓRIAS desde 17:11 — chame o "
         "técnico"},
        {Fault::NothingListening, "Backup (local)", "10.0.0.5,1533", false, {},
         "Backup (local): nada responde em 10.0.0.5,1533 — verifique o endereço e a porta (anfitrião,porta) ou "
         "chame o técnico"},
        {Fault::NothingListening, "Mirrored", "sql02\\Vekta,14333", true, kSince.addDays(-1),
         "SEM SERVIDOR desde 12/12 17:11: entregas PROVISÓRIAS (Mirrored: nada responde em sql02\\Vekta,14333) — "
         "chame o técnico"},
        {Fault::UnknownHost, "Principal", "sql-principl", false, {},
         "Principal: a máquina «sql-principl» não existe na rede — verifique o nome nas definições ou chame o "
         "técnico"},
        // host:port written with a colon: the line says how to write it.
        {Fault::UnknownHost, "Principal", "192.168.10.5:1433", false, {},
         "Principal: «192.168.10.5:1433» não é um nome de máquina — a porta escreve-se com vírgula: "
         "192.168.10.5,1433"},
        {Fault::UnknownHost, "Principal", "sql01\\EVENTO:1433", true, kSince,
         "SEM SERVIDOR desde 17:11: entregas PROVISÓRIAS (Principal: «sql01\\EVENTO:1433» não é um nome de "
         "máquina) — chame o técnico"},
        {Fault::EncryptionRefused, "Principal", "sql01", true, kSince,
         "Principal (sql01) não cifra a ligação, que Encrypt=require exige: entregas PROVISÓRIAS desde 17:11 — "
         "chame o técnico"},
        {Fault::EncryptionRefused, "Principal", "sql01", false, {},
         "Principal (sql01) não cifra a ligação, que Encrypt=require exige — chame o técnico"},
        {Fault::LoginTimeout, "Principal", "sql01", true, kSince,
         "SEM SERVIDOR desde 17:11: entregas PROVISÓRIAS (Principal (sql01) não respondeu a tempo) — chame o "
         "técnico"},
        // Faults the line does not name leave it to the generic texts.
        {Fault::None, "Principal", "sql01", true, kSince, ""},
        {Fault::Closed, "Principal", "sql01", false, {}, ""},
        {Fault::NoServer, "Principal", "sql01", true, kSince, ""},
        {Fault::ConnectionLost, "Principal", "sql01", false, {}, ""},
    };
    for (const auto& c : cases) {
        const ConnectionFaultText::Situation s{c.fault, QString::fromUtf8(c.server), QString::fromUtf8(c.host),
                                               c.fromCopy, c.since};
        EXPECT_EQ(ConnectionFaultText::line(s, kNow).toStdString(), c.line) << int(c.fault) << " " << c.host;
        EXPECT_EQ(ConnectionFaultText::named(c.fault), *c.line != '\0') << int(c.fault);
    }
}

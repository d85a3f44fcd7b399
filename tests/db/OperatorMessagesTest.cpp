#include "db/OperatorMessages.h"

#include "db/Connection.h"

#include <gtest/gtest.h>

using OperatorMessages::Fault;

TEST(OperatorMessages, ConnectionFaultsAreToldApartFromOtherErrors) {
    // Classification uses both inputs: 20009 with masked words and 0 with the plain words both
    // give NothingListening, while -2147467259 is told apart by its description into NoServer,
    // LoginRefused, ConnectionLost or FileReplaced.
    struct Case {
        int number;
        const char* description;
        Fault fault;
    } cases[] = {
        {3709,
         "The connection cannot be used to perform this operation. It is either closed or invalid in this "
         "context.",
         Fault::Closed},
        {20009, "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist",
         Fault::NothingListening},
        {20013, "[FreeTDS][SQL Server]Unknown host machine name.", Fault::UnknownHost},
        // A short password masked inside the driver's words: the number still tells.
        {20009, "Unable to connect: Adaptive Server is unavailable or does not e********ist", Fault::NothingListening},
        {0, "Adaptive Server is unavailable or does not exist", Fault::NothingListening},
        {229, "permission was denied", Fault::PermissionDenied},
        {-2147467259,
         "SQL Server instance Vekta on sql01 was not found (no answer from the browser service on UDP "
         "port 1434).",
         Fault::NoServer},
        {-2147467259, "The database file does not exist: /srv/event.db", Fault::NoServer},
        {20003, "[FreeTDS][SQL Server]Login timeout expired", Fault::LoginTimeout},
        {0, "Adaptive Server connection timed out", Fault::LoginTimeout},
        {18456, "[FreeTDS][SQL Server]Login failed for user 'maratona.admin'.", Fault::LoginRefused},
        {-2147467259, "[FreeTDS][SQL Server]Login failed for user 'x'.", Fault::LoginRefused},
        {20006, "[FreeTDS][SQL Server]Write to the server failed", Fault::ConnectionLost},
        {10054, "[FreeTDS][SQL Server]Communication link failure", Fault::ConnectionLost},
        {-2147467259, "The database file is no longer available: /srv/event.db", Fault::ConnectionLost},
        {5, "database is locked Unable to fetch row", Fault::Busy},
        {1222, "Lock request time out period exceeded.", Fault::Busy},
        {20017, "[FreeTDS][SQL Server]Unexpected EOF from the server", Fault::ConnectionLost},
        {20020, "[FreeTDS][SQL Server]Bad token from the server: Datastream processing out of sync",
         Fault::ConnectionLost},
        {kErrStatementGivenUp, "The statement did not answer in time; the connection was given up.",
         Fault::ConnectionLost},
        {1205,
         "Transaction (Process ID 53) was deadlocked on lock resources with another process and has been "
         "chosen as the deadlock victim.",
         Fault::Deadlock},
        {8152, "String or binary data would be truncated.", Fault::Refused},
        {1811, "Unable to fetch row: stamp refused", Fault::Refused},
        {8, "attempt to write a readonly database Unable to fetch row", Fault::ReadOnly},
        {-2147467259, "The database file was replaced: /srv/event.db", Fault::FileReplaced},
        // Nothing foreseen: still a Portuguese text, never the engine's words.
        {13, "Type mismatch", Fault::Unexpected},
        {3704, "Operation is not allowed when the object is closed.", Fault::Unexpected},
    };
    // Each case checks three things: the Fault, that forOperator shows exactly that Fault's text,
    // and that the driver name FreeTDS never reaches the operator.
    for (const Case& c : cases) {
        const QString description = QString::fromLatin1(c.description);
        EXPECT_EQ(OperatorMessages::classify(c.number, description), c.fault) << c.description;
        const QString shown = OperatorMessages::forOperator(c.number, description);
        EXPECT_EQ(shown, OperatorMessages::text(c.fault)) << c.description;
        EXPECT_FALSE(shown.contains(QStringLiteral("FreeTDS"))) << c.description;
    }
}

TEST(OperatorMessages, EachFaultSaysWhatHappenedAndWhatToDo) {
    // Each text says what happened and then what the operator should do; Fault::None maps to an
    // empty text.
    const struct {
        Fault fault;
        const char* text;
    } cases[] = {
        {Fault::Closed, "Sem ligação à base de dados. Escolha outro servidor ou chame o técnico."},
        {Fault::NoServer, "O servidor não responde. Escolha outro servidor ou chame o técnico."},
        {Fault::LoginTimeout,
         "O servidor demorou demasiado a responder. Leia o código de novo ou escolha outro servidor."},
        {Fault::LoginRefused, "O servidor recusou o utilizador ou a palavra-passe. Chame o técnico."},
        {Fault::ConnectionLost, "A ligação à base de dados caiu. Leia o código de novo; se voltar a falhar, "
                                "escolha outro servidor."},
        {Fault::Busy, "A base de dados está ocupada. Leia o código de novo daqui a pouco."},
        {Fault::None, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OperatorMessages::text(c.fault).toStdString(), c.text);
}

TEST(OperatorMessages, AnUnusableServerEntryExplainsTheClosedConnection) {
    // Only the closed-connection error 3709 takes the entry fault's wording; with an empty
    // ServerStanding it gets the generic Closed text.
    const QString closed = QStringLiteral("The connection cannot be used to perform this operation.");
    const QString fault =
        QStringLiteral("Servidor 1 - Principal: falta a palavra-passe em Database/Password.");
    OperatorMessages::ServerStanding standing;
    // entryFault describes a server entry that cannot be used, here one missing its password in
    // the settings.
    standing.entryFault = fault;
    EXPECT_EQ(OperatorMessages::forOperator(AppError(3709, closed), standing), fault);
    // Other faults keep their own text.
    EXPECT_EQ(OperatorMessages::forOperator(AppError(18456, QStringLiteral("Login failed for user 'u'.")), standing),
              OperatorMessages::text(Fault::LoginRefused));
    EXPECT_EQ(OperatorMessages::forOperator(AppError(3709, closed), OperatorMessages::ServerStanding{}),
              OperatorMessages::text(Fault::Closed));
}

// All servers share the user and password: after a refused login the
// operator reads the refusal (call the technician), on the status line and
// on a scan's remark, not the advice to pick another server. The other
// causes an installer can fix are named too, with the entry and its host;
// any other end of an open leaves the generic text.
TEST(OperatorMessages, AFailedOpenExplainsTheClosedConnectionUntilAnOpenSucceeds) {
    const QString closed = QStringLiteral("The connection cannot be used to perform this operation.");
    OperatorMessages::ServerStanding standing;
    standing.label = QStringLiteral("1 - Principal, host sql01,1433");
    // splitLabel takes the name after the number and dash as server and the text after host as
    // host, giving Principal and sql01,1433 here.
    OperatorMessages::splitLabel(standing.label, &standing.server, &standing.host);
    EXPECT_EQ(standing.server, QStringLiteral("Principal"));
    EXPECT_EQ(standing.host, QStringLiteral("sql01,1433"));
    struct Case {
        std::optional<AppError> openError;
        bool encryptionRequired;
        // An empty remark means the generic Closed text is expected instead.
        QString remark; // empty: the generic text of a closed connection
    };
    // 18456 and 18488 both count as a refused login; 20002 is a named cause only when encryption
    // was required; a successful open, nullopt, leaves the generic text.
    const Case cases[] = {
        {AppError(18456, QStringLiteral("[FreeTDS][SQL Server]Login failed for user 'maratona.admin'.")), false,
         QStringLiteral("Principal (sql01,1433) recusou o utilizador ou a palavra-passe — chame o técnico.")},
        {AppError(18488, QStringLiteral("Password must be changed.")), false,
         QStringLiteral("Principal (sql01,1433) recusou o utilizador ou a palavra-passe — chame o técnico.")},
        {AppError(20009, QStringLiteral("Unable to connect: Adaptive Server is unavailable or does not exist")),
         false,
         QStringLiteral("Principal: nada responde em sql01,1433 — verifique o endereço e a porta "
                        "(anfitrião,porta) ou chame o técnico.")},
        {AppError(20002, QStringLiteral("Adaptive Server connection failed")), true,
         QStringLiteral("Principal (sql01,1433) não cifra a ligação, que Encrypt=require exige — chame o técnico.")},
        // The same words without encryption required are no named cause.
        {AppError(20002, QStringLiteral("Adaptive Server connection failed")), false, QString()},
        {std::nullopt, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openError ? c.openError->description().toStdString() : "opened");
        // The open's error is classified once, together with encryptionRequired, and stored as
        // openFault; Fault::None stands for an open that succeeded.
        standing.openFault = c.openError ? OperatorMessages::classifyOpen(c.openError->number(),
                                                                          c.openError->description(),
                                                                          c.encryptionRequired)
                                         : Fault::None;
        // The error is always the same 3709; only openFault in standing changes between cases, and
        // it alone chooses the remark.
        const QString remark = OperatorMessages::forOperator(AppError(3709, closed), standing);
        EXPECT_EQ(remark, c.remark.isEmpty() ? OperatorMessages::text(Fault::Closed) : c.remark);
    }
}

// A right the login lacks is named, so that the technician knows what to
// grant; the server's own words stay in the log.
TEST(OperatorMessages, AMissingRightIsNamed) {
    // The right is read from the server's words: the permission and the object, joined as
    // table.column when a column is named, and the text ends by telling the operator not to hand
    // out the bib.
    const struct {
        int number;
        const char* description;
        const char* shown;
    } cases[] = {
        {230,
         "[FreeTDS][SQL Server]The UPDATE permission was denied on the column 'pickup_token' of the object "
         "'tbMaratonas_Grupos', database 'Maratona', schema 'dbo'.",
         "O utilizador da base de dados não tem permissão de UPDATE em tbMaratonas_Grupos.pickup_token. Não "
         "entregue o dorsal; chame o técnico."},
        {229,
         "[FreeTDS][SQL Server]The SELECT permission was denied on the object 'tbConfig', database "
         "'Maratona', schema 'dbo'.",
         "O utilizador da base de dados não tem permissão de SELECT em tbConfig. Não entregue o dorsal; chame o "
         "técnico."},
    };
    for (const auto& c : cases) {
        // A detailed description still classifies as PermissionDenied, but forOperator shows the
        // named right instead of the fault's generic text.
        EXPECT_EQ(OperatorMessages::classify(c.number, QString::fromUtf8(c.description)), Fault::PermissionDenied);
        EXPECT_EQ(OperatorMessages::forOperator(c.number, QString::fromUtf8(c.description)).toStdString(), c.shown);
    }
}

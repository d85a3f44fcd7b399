#include "station/ServerSelection.h"

#include "db/Connection.h"
#include "db/clsData.h"
#include "db/modEncriptSerial.h"
#include "db/modSQLConnection.h"
#include "station/ConnectionChoice.h"
#include "station/StationLogging.h"

namespace ServerSelection {
namespace {
// The pick whose connection string the connection carries, and the file it
// is remembered in; only the desk's thread reads or writes them.
struct Pick {
    QString choice;
    QString file;
};
Pick& latestPick() {
    static Pick pick;
    return pick;
}

void rememberChoice() {
    const Pick& pick = latestPick();
    ConnectionChoice::write(pick.file, pick.choice);
}

void letGo(Connection& cn) {
    if (cn.State() != adStateClosed)
        cn.Close();
    strSQLMasterConnString.clear();
}
} // namespace

std::optional<AppError> connect(const QByteArray& sealed, const QString& choice, const QString& choiceFile) {
    try {
        Connection& cn = objData().cnSQL();
        // An open still under way for an earlier pick is let go: this pick
        // takes effect now, not after that server's login timeout.
        letGo(cn);
        latestPick() = Pick{choice, choiceFile};
        // A later reconnect that reaches this server (after this selection
        // could not) is remembered as well.
        SQLSetConnectedHandler([] { rememberChoice(); });
        strSQLMasterConnString = sealed;
        cn.setConnectionString(QString::fromLatin1(DencriptSerial(sealed)));
        SQLCheckConnection();
        // A pick made while this one waited has replaced the connection
        // string: whatever is open now is that pick's server.
        if (cn.State() == adStateOpen)
            rememberChoice();
    } catch (const AppError& e) {
        return e;
    }
    return std::nullopt;
}

void forget() {
    try {
        letGo(objData().cnSQL());
    } catch (const AppError& e) {
        qCWarning(lcStation) << "letting the server go failed:" << e.number() << e.description();
    }
}

void closeConnection() {
    try {
        Connection& cn = objData().cnSQL();
        if (cn.State() != adStateClosed)
            cn.Close();
    } catch (...) {
        // Closing is never refused.
    }
}

} // namespace ServerSelection

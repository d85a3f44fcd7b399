/*
 * Reads the configured screen face from tbConfig through the shared connection and hands the
 * reader to the layout loader. Both entry points catch every exception and turn it into nothing or
 * false.
 */
#include "station/StationFont.h"

#include "db/Connection.h"
#include "db/clsData.h"
#include "db/modSQLConnection.h"
#include "layout/ScreenFont.h"

namespace {

constexpr int kStationModule = 3;

// The configured face, the last non-null "FXFontName" row winning; empty when
// there is none, nothing when the connection check refuses.
std::optional<QString> readConfiguredFace() {
    // A non-empty text from the check is a refusal.
    if (!SQLCheckConnection().isEmpty())
        return std::nullopt;
    auto rs = objData().cnSQL().Execute(
        QStringLiteral("SELECT valor, variavel FROM tbConfig WHERE (variavel = 'FXFontName' OR variavel = "
                       "'FXFontSize') AND module_id = %1")
            .arg(kStationModule));
    QString face;
    // Rows come in no stated order; each non-null FXFontName row overwrites face, and a non-text
    // value gives an empty face. FXFontSize rows are read but skipped.
    while (!rs->EOF_()) {
        const Value key = rs->Fields(QStringLiteral("variavel"));
        if (!key.isNull() && key.kind() == Value::Kind::Text && key.asText() == QLatin1String("FXFontName")) {
            const Value value = rs->Fields(QStringLiteral("valor"));
            if (!value.isNull())
                face = value.kind() == Value::Kind::Text ? value.asText() : QString();
        }
        rs->MoveNext();
    }
    rs->Close();
    return face;
}

} // namespace

std::optional<QString> ReadConfiguredScreenFace() {
    try {
        if (objData().cnSQL().State() != adStateOpen)
            return std::nullopt;
        return readConfiguredFace();
    } catch (...) {
        return std::nullopt;
    }
}

bool LoadScreenFont(QWidget* window, Connection* connection) {
    try {
        if (!window)
            return false;
        const Connection& probe = connection ? *connection : objData().cnSQL();
        // The reader itself is passed, not its result, so the query runs only if the loader calls
        // it.
        return LoadScreenFont(window, probe.State() == adStateOpen, readConfiguredFace);
    } catch (...) {
        return false;
    }
}

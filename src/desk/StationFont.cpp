/*
 * Reads the configured screen face from tbConfig through a connection check. A closed connection,
 * a refused check or any thrown failure gives no value; no matching row, or only null rows, gives
 * an empty face.
 */
#include "desk/StationFont.h"

#include "db/Connection.h"
#include "db/ConnectionCheck.h"

namespace {

constexpr int kStationModule = 3;

// The configured face, the last non-null "FXFontName" row winning; empty when
// there is none, nothing when the connection check refuses.
std::optional<QString> readConfiguredFace(ConnectionCheck& check) {
    if (!check.run().proceed())
        return std::nullopt;
    auto rs = check.connection().Execute(
        QStringLiteral("SELECT valor, variavel FROM tbConfig WHERE (variavel = 'FXFontName' OR variavel = "
                       "'FXFontSize') AND module_id = %1")
            .arg(kStationModule));
    QString face;
    // Every row is walked, so a later non-null FXFontName row replaces an earlier one; a non-text
    // value sets the face back to empty.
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

std::optional<QString> ReadConfiguredScreenFace(ConnectionCheck& check) {
    // The catch-all also covers a failure in State() or in the check itself, so the caller never
    // sees an exception.
    try {
        if (check.connection().State() != adStateOpen)
            return std::nullopt;
        return readConfiguredFace(check);
    } catch (...) {
        return std::nullopt;
    }
}

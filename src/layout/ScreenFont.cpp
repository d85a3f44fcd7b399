#include "layout/ScreenFont.h"

#include "db/Connection.h"
#include "db/clsData.h"
#include "db/modSQLConnection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QWidget>

QString strScreenFontName;

namespace {

constexpr int kStationModule = 3;

bool takesScreenFont(const QWidget* w) {
    return qobject_cast<const QRadioButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QCheckBox*>(w) ||
           qobject_cast<const QLabel*>(w) || qobject_cast<const QListWidget*>(w);
}

// The configured face, the last non-null "FXFontName" row winning; empty when
// there is none.
QString readConfiguredFace() {
    auto rs = objData().cnSQL().Execute(
        QStringLiteral("SELECT valor, variavel FROM tbConfig WHERE (variavel = 'FXFontName' OR variavel = "
                       "'FXFontSize') AND module_id = %1")
            .arg(kStationModule));
    QString face;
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

// The face as spelled in the database when the machine has it (compared
// without regard to letter case), otherwise empty.
QString installedFace(const QString& face) {
    if (face.isEmpty())
        return {};
    const QString wanted = face.toUpper();
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families)
        if (family.toUpper() == wanted)
            return face;
    return {};
}

// Controls in the window's order. A control that takes the face is not
// searched further: its inner parts (a combo box's editor and list) follow it.
void applyFace(QWidget* parent, const QString& face) {
    const QObjectList children = parent->children();
    for (QObject* child : children) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow())
            continue;
        if (takesScreenFont(w)) {
            QFont font = w->font();
            font.setFamilies({face});
            w->setFont(font);
        } else {
            applyFace(w, face);
        }
    }
}

} // namespace

bool LoadScreenFont(QWidget* window, Connection* connection) {
    try {
        if (!window)
            return false;
        const Connection& probe = connection ? *connection : objData().cnSQL();
        if (probe.State() != adStateOpen)
            return false;
        if (strScreenFontName.isEmpty()) {
            if (!SQLCheckConnection().isEmpty())
                return false;
            strScreenFontName = installedFace(readConfiguredFace());
        }
        if (strScreenFontName.isEmpty() || strScreenFontName == QLatin1String("MS Sans Serif"))
            return false;
        applyFace(window, strScreenFontName);
        return true;
    } catch (...) {
        return false;
    }
}

/*
 * Checks whether a configured screen font face is installed and spreads it over a window's
 * text-bearing controls. load() asks the query only while no face is kept, matches the answer
 * against the installed families with InstalledFace, then walks the widget tree with applyFace,
 * changing only each control's font family.
 */
#include "layout/ScreenFont.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QWidget>

namespace {

bool takesScreenFont(const QWidget* w) {
    return qobject_cast<const QRadioButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QCheckBox*>(w) ||
           qobject_cast<const QLabel*>(w) || qobject_cast<const QListWidget*>(w);
}

// Controls in the window's order. A control that takes the face is not
// searched further: its inner parts (a combo box's editor and list) follow it.
void applyFace(QWidget* parent, const QString& face) {
    const QObjectList children = parent->children();
    for (QObject* child : children) {
        auto* w = qobject_cast<QWidget*>(child);
        // Child windows parented here are skipped; any other widget that does not take the face,
        // such as a frame, is searched for its own children.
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

QString InstalledFace(const QString& face) {
    if (face.isEmpty())
        return {};
    const QString wanted = face.toUpper();
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families)
        if (family.toUpper() == wanted)
            return face;
    return {};
}

bool ScreenFont::load(QWidget* window, bool connectionOpen, const ConfiguredFaceQuery& configuredFace) {
    try {
        if (!window || !connectionOpen)
            return false;
        // Once m_face is set, whether by a query or by settle(), the query is not asked again; an
        // empty or uninstalled configured face leaves m_face empty, so the next call queries
        // again.
        if (m_face.isEmpty()) {
            const std::optional<QString> face = configuredFace ? configuredFace() : std::nullopt;
            if (!face)
                return false;
            m_face = InstalledFace(*face);
        }
        if (m_face.isEmpty() || m_face == QLatin1String("MS Sans Serif"))
            return false;
        applyFace(window, m_face);
        return true;
    } catch (...) {
        // Any exception, including one thrown by the query, ends in false.
        return false;
    }
}

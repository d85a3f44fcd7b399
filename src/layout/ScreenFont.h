#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// Reads the configured face: an empty text when none is configured, nothing
// when the configuration cannot be read. It may throw; the loader then gives
// false.
using ConfiguredFaceQuery = std::function<std::optional<QString>()>;

// The screen font face chosen for this installation, as the window that owns
// it keeps it: empty until load() finds a configured face that is installed,
// then kept.
class ScreenFont {
public:
    // Gives the configured face to the window's text-bearing controls (labels,
    // text boxes, combo boxes, option buttons, check boxes, list boxes), keeping
    // each control's size and weight. Frames and the background shape keep their
    // designed faces.
    //
    // connectionOpen: the state of the connection the caller checked; a closed
    // one gives false before anything else. The query runs only while no face has
    // been chosen: after that, later calls apply the kept face again.
    //
    // Returns true when the face was applied. A missing, null or uninstalled face,
    // "MS Sans Serif" (the designed default), a closed connection or any error
    // gives false, silently.
    bool load(QWidget* window, bool connectionOpen, const ConfiguredFaceQuery& configuredFace);

    QString face() const { return m_face; }
    // Settles the face without a query: later loads apply it (the designed
    // default applies nothing).
    void settle(const QString& face) { m_face = face; }

private:
    QString m_face;
};

// The face as given when the machine has a font of that name (compared
// without regard to letter case), otherwise empty.
QString InstalledFace(const QString& face);

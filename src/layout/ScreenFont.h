#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The screen font face chosen for this installation: empty until
// LoadScreenFont finds a configured face that is installed, then kept for the
// life of the process.
extern QString strScreenFontName;

// Reads the configured face: an empty text when none is configured, nothing
// when the configuration cannot be read. It may throw; the loader then gives
// false.
using ConfiguredFaceQuery = std::function<std::optional<QString>()>;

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
bool LoadScreenFont(QWidget* window, bool connectionOpen, const ConfiguredFaceQuery& configuredFace);

// The face as given when the machine has a font of that name (compared
// without regard to letter case), otherwise empty.
QString InstalledFace(const QString& face);

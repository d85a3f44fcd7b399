#pragma once

#include <QString>

class Connection;
class QWidget;

// The screen font face chosen for this installation: empty until
// LoadScreenFont finds a configured face that is installed, then kept for the
// life of the process.
extern QString strScreenFontName;

// Gives the face configured in tbConfig ("FXFontName" of module 3) to the
// window's text-bearing controls (labels, text boxes, combo boxes, option
// buttons, check boxes, list boxes), keeping each control's size and weight.
// Frames and the background shape keep their designed faces.
//
// connection: when given, only its state is checked; the query always runs on
// the shared connection. The database is read once: after a face was chosen,
// later calls apply it again without a query.
//
// Returns true when the face was applied. A missing, null or uninstalled face,
// "MS Sans Serif" (the designed default), a closed connection or any error
// gives false, silently.
bool LoadScreenFont(QWidget* window, Connection* connection);

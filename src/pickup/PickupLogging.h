#pragma once

#include <QLoggingCategory>

// The live scan on the server.
Q_DECLARE_LOGGING_CATEGORY(lcPickup)
// The desk's folder and the files in it.
Q_DECLARE_LOGGING_CATEGORY(lcDeskFiles)

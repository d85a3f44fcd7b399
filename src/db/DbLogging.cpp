#include "db/DbLogging.h"

// Connection events for the desk's IT staff; texts pass the redacting log
// handler, and no connection string is ever logged.
Q_LOGGING_CATEGORY(lcDb, "pickup.db")

/*
 * Declares the logging category for the desk's offline handouts, outbox and replay.
 */
#include "offline/OfflineLogging.h"

Q_LOGGING_CATEGORY(lcOffline, "pickup.offline")

/*
 * Defines lcOffline, the pickup.offline category that offline code logs to.
 */
#include "pickup/OfflineLogging.h"

Q_LOGGING_CATEGORY(lcOffline, "pickup.offline")

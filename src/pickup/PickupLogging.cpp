/*
 * Defines the two logging categories the pickup code writes under.
 */
#include "pickup/PickupLogging.h"

Q_LOGGING_CATEGORY(lcPickup, "pickup.lookup")
Q_LOGGING_CATEGORY(lcDeskFiles, "pickup.files")

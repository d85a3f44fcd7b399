#include "pickup/PickupLogging.h"

Q_LOGGING_CATEGORY(lcPickup, "pickup.lookup")

#include "pickup/StationFixture.h"

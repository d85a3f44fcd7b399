#include "values/Value.h"

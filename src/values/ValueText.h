#pragma once

#include "values/Value.h"

#include <QString>

// The value's text under the user locale, as the runtime converts any value to
// text: a number in plain form (PlainNumberText), a boolean as "True" or
// "False", a date in the short date form with its time when it carries one,
// NULL as the empty text.
QString ValueText(const Value& value);

#pragma once

#include <QLoggingCategory>

// The offline mode: the event copy, provisional verdicts, the outbox and its
// replay.
Q_DECLARE_LOGGING_CATEGORY(lcOffline)

#pragma once

#include "desk/Desk.h"
#include "desk/ServerSelection.h"

#include <QCoreApplication>

// Tells the desk what its connection's check would report, as the check
// does from the desk's thread, and lets the report arrive.
inline void driveLink(Desk& desk, DeskStatus::Link link, const QString& problem = {}) {
    ConnectionObserver* observer = desk.servers().check().observer();
    OperatorMessages::ServerStanding standing;
    standing.entryFault = problem;
    switch (link) {
    case DeskStatus::Link::Connecting:
        observer->reconnectStarted();
        break;
    case DeskStatus::Link::Connected:
        observer->reconnectEnded(true, standing);
        break;
    case DeskStatus::Link::Failed:
        if (problem.isEmpty())
            observer->linkLost();
        else
            observer->entryChanged(standing);
        break;
    case DeskStatus::Link::Idle:
        observer->entryChanged(standing);
        break;
    }
    QCoreApplication::processEvents();
}

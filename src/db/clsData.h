#pragma once

#include "db/Connection.h"

// The program-wide data holder: it owns the one shared connection. Reach it
// through objData(); it is made on first use and kept until the application
// object goes away, when its connection is closed and its thread ended.
class clsData {
public:
    clsData();
    ~clsData();
    clsData(const clsData&) = delete;
    clsData& operator=(const clsData&) = delete;

    // Always the same connection object.
    Connection& cnSQL() { return m_cnSQL; }

private:
    Connection m_cnSQL;
};

clsData& objData();

// CPU used while the connection check waits on a server that accepts the TCP
// connection and never answers the login. The first open of the reconnect
// waits the full login timeout; the master string points at a refused port
// so the later opens fail at once. Prints wall time and user+sys CPU time.
#include "db/FakeServers.h"
#include "db/Connection.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
QString serverString(int port) {
    return QStringLiteral("Provider=SQLOLEDB.1;User ID=u;Password=p;Initial Catalog=Maratona;"
                          "Data Source=127.0.0.1,%1;Connect Timeout=10")
        .arg(port);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SilentServer silent;
    ConnectionSeal seal;
    Connection cn;
    ConnectionCheck check(cn, seal);
    check.setServer(seal.seal(serverString(RefusedPort()).toLatin1()));
    cn.setConnectionString(serverString(silent.port()));
    cn.setConnectionTimeout(10);

    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const QString result = check.run().error;
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    std::printf("check result \"%s\", %d opens, wall %.2f s, cpu (user+sys) %.3f s, %.2f%% of one core\n",
                result.toUtf8().constData(), cn.openCount(), seconds, cpu, 100.0 * cpu / seconds);
    return 0;
}

#include "demo-data/DemoData.h"
#include "report/AppError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>

namespace {
const char* const kUsage = "usage: pickup-demo-data PATH [--large N]\n"
                           "       pickup-demo-data --help\n"
                           "Creates (replacing) an SQLite demo database for the pickup station at PATH\n"
                           "and lists codes to try. --large N adds N registrations for load tests.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}
void show(const char* verdict, const QString& code) {
    std::printf("  %-44s %s\n", verdict, code.toUtf8().constData());
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.isEmpty() || args.size() == 2 || args.size() > 3)
        return usage();
    // A path that looks like an option is a mistyped option, not a file to create.
    if (args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "pickup-demo-data: unknown option %s\n", args[0].toUtf8().constData());
        return usage();
    }
    int large = 0;
    if (args.size() == 3) {
        bool ok = false;
        large = args[2].toInt(&ok);
        if (args[1] != QLatin1String("--large") || !ok || large < 0)
            return usage();
    }
    QElapsedTimer timer;
    timer.start();
    DemoCodes c;
    try {
        c = createDemoDatabase(args[0], large);
    } catch (const AppError& e) {
        std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
        return 1;
    }
    std::printf("Created %s (%d extra registrations) in %.2f s\n", args[0].toUtf8().constData(), large,
                timer.nsecsElapsed() / 1e9);
    std::printf("Data Source=sqlite:%s\nCodes to try:\n", args[0].toUtf8().constData());
    show("accepted (bib, race, name, group):", c.valid);
    show("accepted, more:", c.moreValid.mid(0, 3).join(QStringLiteral(", ")));
    show("accepted, bib shown as N/A:", c.noBib);
    show("accepted, no race, group, name or e-mail:", c.noRaceNoGroup);
    show("accepted, anulado 0:", c.cancelledZero);
    show("accepted, code with apostrophe:", c.apostrophe);
    show("refused, cancelled:", c.cancelled);
    show("refused, cancelled (also collected):", c.cancelledCollected);
    show("already collected (05-Mar 09:07):", c.collected);
    show("not found (registration expired):", c.expired);
    show("group accepted (3 members):", c.group);
    show("group already collected:", c.groupCollected);
    show("group not found (expired):", c.groupExpired);
    show("group accepted, no members:", c.groupEmpty);
    show("group with apostrophe:", c.groupApostrophe);
    show("registration and group share the code:", c.sharedCode);
    show("not found:", c.unknown);
    if (large > 0)
        show("large set, first and last:", LargeCode(0) + QStringLiteral(", ") + LargeCode(large - 1));
    return 0;
}

/*
 * Builds the pickup station's SQLite demo database at a path given on the command line, then
 * prints the codes to try at the desk and the verdict each one should give. A lone --help or
 * --version is answered before any parsing; otherwise one pass over the arguments gathers --force,
 * --large N and exactly one path. The path is made absolute, and an existing entry is refused
 * unless --force is given. An AppError from createDemoDatabase is printed and ends the run. Exit
 * status is 0 on success, 1 when the path is refused or creation fails, and 2 for a bad command
 * line.
 */
#include "demo-data/DemoData.h"
#include "report/AppError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace {
const char* const kUsage = "usage: pickup-demo-data PATH [--large N] [--force]\n"
                           "       pickup-demo-data --help | --version\n"
                           "Creates an SQLite demo database for the pickup station at PATH and lists\n"
                           "codes to try. --large N adds N registrations for load tests. An existing\n"
                           "PATH is refused unless --force is given, which replaces it.\n";

// What was wrong, then the usage.
int usage(const QString& what) {
    // Each call reports one problem and then repeats the usage; returning 2 lets every parse error
    // end main with a single return usage(...).
    std::fprintf(stderr, "pickup-demo-data: %s\n", what.toUtf8().constData());
    std::fputs(kUsage, stderr);
    return 2;
}
void show(const char* verdict, const QString& code) {
    // The verdict is left-justified in 44 columns so the codes form one aligned column.
    std::printf("  %-44s %s\n", verdict, code.toUtf8().constData());
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, so args holds only what the user typed.
    const QStringList args = app.arguments().mid(1);
    // --help is honoured only on its own; "--help db.sqlite" falls into the loop and is refused as
    // an unknown option.
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        std::printf("pickup-demo-data %s\n", PICKUP_VERSION);
        return 0;
    }
    QString path;
    int large = 0;
    bool force = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--force")) {
            force = true;
        } else if (a == QLatin1String("--large")) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("--large needs a number of registrations"));
            bool ok = false;
            // The pre-increment consumes the number, so it is not also taken as the path: "--large
            // 500 db.sqlite" gives large 500 and path db.sqlite, while "--large -3" or "--large x"
            // reach the usage error.
            large = args[++i].toInt(&ok);
            if (!ok || large < 0)
                return usage(QStringLiteral("--large needs a whole number of 0 or more, not \"%1\"").arg(args[i]));
        } else if (a.startsWith(QLatin1Char('-'))) {
            // A path that looks like an option is a mistyped option, not a file to create.
            return usage(QStringLiteral("unknown option %1").arg(a));
        } else if (!path.isEmpty()) {
            // A second bare argument is an error rather than silently replacing the first path.
            return usage(QStringLiteral("one PATH only, not both \"%1\" and \"%2\"").arg(path, a));
        } else {
            path = a;
        }
    }
    if (path.isEmpty())
        return usage(QStringLiteral("no PATH given"));
    // The station takes only a full path, so that is what is named and printed.
    path = QFileInfo(path).absoluteFilePath();
    const QFileInfo existing(path);
    // isSymLink is checked as well because exists() follows links and is false for a dangling one,
    // which would otherwise be overwritten without --force.
    if ((existing.exists() || existing.isSymLink()) && !force) {
        std::fprintf(stderr, "pickup-demo-data: %s already exists; give --force to replace it\n",
                     path.toUtf8().constData());
        return 1;
    }
    // This is reached only with --force, yet a folder is still never replaced.
    if (existing.isDir()) {
        std::fprintf(stderr, "pickup-demo-data: %s is a folder\n", path.toUtf8().constData());
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    DemoCodes c;
    try {
        c = createDemoDatabase(path, large);
    } catch (const AppError& e) {
        std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
        return 1;
    }
    // nsecsElapsed counts nanoseconds, so dividing by 1e9 prints seconds, e.g. 1,250,000,000 ns as
    // 1.25 s.
    std::printf("Created %s (%d extra registrations) in %.2f s\n", path.toUtf8().constData(), large,
                timer.nsecsElapsed() / 1e9);
    std::printf("Data Source=sqlite:%s\nCodes to try:\n", path.toUtf8().constData());
    show("accepted (bib, race, name, group):", c.valid);
    // Only the first three extra codes are listed; with fewer, mid returns what there is.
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

// The station's own reading and writing of the remembered server, run as
// another user by the two-operator test:
//   choice_writer write PATH CHOICE   replaces the choice (exit 1 on failure)
//   choice_writer read PATH           prints the server a start would pick
#include "report/AppError.h"
#include "desk/ConnectionChoice.h"

#include <QString>
#include <cstdio>
#include <sys/stat.h>

int main(int argc, char** argv) {
    // A desktop session's usual mask: files come out rw-r--r-- unless the
    // writer sets their mode itself.
    ::umask(022);
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    try {
        if (command == QLatin1String("write") && argc == 4) {
            ConnectionChoice::write(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
            return 0;
        }
        if (command == QLatin1String("read") && argc == 3) {
            std::printf("%d\n", ConnectionChoice::serverFromLine(
                                    ConnectionChoice::readFirstLine(QString::fromLocal8Bit(argv[2]))));
            return 0;
        }
    } catch (const AppError& e) {
        std::fprintf(stderr, "%s\n", e.description().toLocal8Bit().constData());
        return 1;
    }
    std::fputs("usage: choice_writer write PATH CHOICE | read PATH\n", stderr);
    return 2;
}

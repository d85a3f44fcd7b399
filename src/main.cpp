#include "desk/Settings.h"
#include "station/StationApp.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#ifndef PICKUP_VERSION
#error "PICKUP_VERSION must be defined by the build"
#endif

namespace {
const char* const kUsage =
    "usage: pickup-station [--settings FILE]\n"
    "       pickup-station --help | --version\n"
    "Starts the bib pickup desk's window.\n"
    "\n"
    "  --settings FILE  read only FILE, not ~/.config/pickup-station/pickup-station.ini\n"
    "                   and /etc/xdg/pickup-station/pickup-station.ini\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY). See pickup-station(1).\n";

struct CommandLine {
    enum Action { Run, Help, Version, Wrong } action = Run;
    std::string settingsFile;
    std::string wrong; // what was wrong, for Wrong
};

// Read before Qt sees the arguments, so that asking for help or the version
// needs no display and never opens the window; Qt's own options (-platform,
// -display, …) are left to QApplication.
CommandLine parse(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h"))
            return CommandLine{CommandLine::Help, {}, {}};
        if (!std::strcmp(a, "--version"))
            return CommandLine{CommandLine::Version, {}, {}};
        if (!std::strcmp(a, "--settings") || !std::strncmp(a, "--settings=", 11)) {
            const char* value = a[10] == '=' ? a + 11 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!value || !*value)
                return CommandLine{CommandLine::Wrong, {}, "--settings needs a file"};
            line.settingsFile = value;
            continue;
        }
        // The options Qt's platform layer reads itself, with their value.
        static const char* const qtWithValue[] = {"-platform", "-display", "-geometry", "-style", "-qwindowgeometry",
                                                  "-qwindowtitle", "-qwindowicon", "-platformpluginpath",
                                                  "-platformtheme", "-plugin"};
        bool qt = false;
        for (const char* q : qtWithValue)
            if (!std::strcmp(a, q)) {
                qt = true;
                ++i;
            }
        if (qt)
            continue;
        if (a[0] == '-')
            return CommandLine{CommandLine::Wrong, {}, std::string("unknown option ") + a};
        return CommandLine{CommandLine::Wrong, {}, std::string("unexpected argument ") + a};
    }
    return line;
}

// Whether a platform the window can open on is named at all. Qt's own answer
// to a missing display is an abort with advice to reinstall, which sends an
// installer the wrong way.
std::optional<std::string> missingDisplay(int argc, char** argv) {
    std::string platform;
    if (const char* p = std::getenv("QT_QPA_PLATFORM"))
        platform = p;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-platform"))
            platform = argv[i + 1];
    const std::string name = platform.substr(0, platform.find(':'));
    const bool x11 = name.empty() || name == "xcb";
    const bool wayland = name.empty() || name.rfind("wayland", 0) == 0;
    if (!x11 && !wayland)
        return std::nullopt; // offscreen, vnc, …: no display needed
    const char* display = std::getenv("DISPLAY");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && display && *display) || (wayland && waylandDisplay && *waylandDisplay))
        return std::nullopt;
    return std::string("no display: DISPLAY") + (wayland ? " and WAYLAND_DISPLAY are" : " is") +
           " not set; start pickup-station from a desktop session";
}

// A display that is named but cannot be opened (the X server is gone, no
// right to use it) is only found by Qt itself, while the application is
// made: its complaints and its fatal advice to reinstall are turned into one
// line and a plain failure. Nothing else logs yet at that point, so every
// other message goes to stderr as Qt's own handler would write it.
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg && context.category && !std::strncmp(context.category, "qt.qpa.", 7))
        return;
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "pickup-station: cannot open the display \"%s\" (no X server there, or this user may not "
                     "use it); the window cannot be shown\n",
                     display ? display : "");
        std::fflush(stderr);
        ::_exit(1);
    }
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}
} // namespace

int main(int argc, char** argv) {
    SetUpProcessMemory();
    const CommandLine line = parse(argc, argv);
    switch (line.action) {
    case CommandLine::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case CommandLine::Version:
        std::printf("pickup-station %s\n", PICKUP_VERSION);
        return 0;
    case CommandLine::Wrong:
        std::fprintf(stderr, "pickup-station: %s\n", line.wrong.c_str());
        std::fputs(kUsage, stderr);
        return 2;
    case CommandLine::Run:
        break;
    }
    if (const auto missing = missingDisplay(argc, argv)) {
        std::fprintf(stderr, "pickup-station: %s\n", missing->c_str());
        return 1;
    }

    qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("pickup-station"));
    // Diagnostics stay quiet on a desk machine; QT_LOGGING_RULES turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return RunStation(app, line.settingsFile.empty()
                               ? Settings::standardFiles()
                               : Settings::fromFile(QString::fromLocal8Bit(line.settingsFile.c_str())));
}

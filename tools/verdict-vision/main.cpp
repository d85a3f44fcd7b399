// Renders the station window offscreen at 1366x768 for every verdict and
// writes each picture as seen with normal vision, with deuteranopia and
// protanopia (Machado, Oliveira and Fernandes 2009, severity 1.0) and in
// greyscale (Rec. 709 luma), plus one contact sheet per vision; prints the
// band colours' CIE 1976 differences under each vision and the cue's
// contrast against its backing.
//
//   verdict-vision [OUTPUT_DIR]   (default: the source tree's docs/screenshots/vision)

#include "verdict-vision/VerdictCases.h"

#include "db/JobThread.h"
#include "demo-data/DemoData.h"
#include "desk/Desk.h"
#include "desk/Settings.h"
#include "panel/VerdictColors.h"
#include "panel/VisionSimulation.h"
#include "pickup/ProgressCounter.h"
#include "sound/Sound.h"
#include "station/StationWindow.h"
#include "values/UserLocale.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <memory>

namespace {
// Every verdict is rendered at this window size, and the contact-sheet cells keep its aspect
// ratio.
constexpr int kWidth = 1366;
constexpr int kHeight = 768;
// Each verdict's own pictures, and the sheets: small enough to keep in the
// repository, large enough to read the cue.
constexpr int kImageWidth = 683;
constexpr int kSheetWidth = 800;
constexpr int kColumns = 3;

// The desk needs a VerdictSounds; this one plays nothing, so rendering makes no sound.
class Silence final : public VerdictSounds {
public:
    void playOk() override {}
    void playError() override {}
    void playProvisional() override {}
};

// Polls in 20 ms slices until the desk is idle or 60 s have passed, then runs one more pass so
// events posted while it became idle are handled. It returns after the limit even if the desk is
// still busy.
void settle(Desk& desk) {
    QElapsedTimer waited;
    waited.start();
    while (!desk.idle() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
}

// A screen of flat colours and their antialiased edges: its 256 most
// frequent colours hold every flat colour exactly, and the rarer edge shades
// go to the nearest of them. The file takes a third of its true-colour size.
QImage withPalette(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++counts[line[x] | 0xff000000u];
    }
    std::vector<std::pair<int, QRgb>> byCount;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        byCount.emplace_back(it.value(), it.key());
    // Sorting the pairs in descending order puts the most frequent colours first; equal counts are
    // ordered by the larger colour value.
    std::sort(byCount.begin(), byCount.end(), std::greater<>());
    QList<QRgb> palette;
    // The palette holds at most 256 entries; a screen with fewer colours gets a shorter palette.
    for (std::size_t i = 0; i < byCount.size() && i < 256; ++i)
        palette.append(byCount[i].second);
    // Without dithering, each flat area stays one palette index, which keeps the PNG small.
    return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither | Qt::AvoidDither);
}

bool save(const QImage& image, const QString& path) {
    // For PNG, Qt's quality 0 means the strongest compression.
    if (withPalette(image.convertToFormat(QImage::Format_RGB32)).save(path, "PNG", 0))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

QImage contactSheet(const std::vector<QImage>& shots) {
    const int gap = 6;
    const int caption = 18;
    // Worked through: (800 - 6*4) / 3 gives 258-pixel cells, 258*768/1366 gives 145-pixel rows,
    // and 9 cases make 3 rows, so the sheet is 6 + 3*(145+18+6) = 513 pixels tall.
    const int cell = (kSheetWidth - gap * (kColumns + 1)) / kColumns;
    const int cellHeight = cell * kHeight / kWidth;
    const int rows = int(shots.size() + kColumns - 1) / kColumns;
    QImage sheet(kSheetWidth, gap + rows * (cellHeight + caption + gap), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::black);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const int x = gap + int(i % kColumns) * (cell + gap);
        const int y = gap + int(i / kColumns) * (cellHeight + caption + gap);
        p.drawImage(QRect(x, y, cell, cellHeight),
                    shots[i].scaled(cell, cellHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        p.drawText(QRect(x, y + cellHeight, cell, caption), Qt::AlignCenter,
                   QString::fromLatin1(VerdictCases()[i].title));
    }
    return sheet;
}

void printBandDifferences() {
    struct Band {
        const char* name;
        QColor colour;
    };
    const Band bands[] = {{"green", VerdictColors::AcceptedGreen}, {"red", VerdictColors::CollectedRed},
                          {"orange", VerdictColors::RefusalOrange}, {"blue", VerdictColors::UndoneBlue},
                          {"grey", VerdictColors::EmptyGrey}};
    std::printf("Band colours, CIE 1976 colour difference (Delta E*ab):\n%-16s", "pair");
    for (Vision v : kVisions)
        std::printf(" %13s", VisionName(v));
    std::printf("\n");
    // Each unordered pair is printed once: 5 bands give 10 rows, one column per vision.
    for (std::size_t i = 0; i < std::size(bands); ++i)
        for (std::size_t j = i + 1; j < std::size(bands); ++j) {
            std::printf("%-16s", (std::string(bands[i].name) + "/" + bands[j].name).c_str());
            for (Vision v : kVisions)
                std::printf(" %13.1f", DeltaE76(SimulateVision(v, bands[i].colour),
                                                SimulateVision(v, bands[j].colour)));
            std::printf("\n");
        }
}
} // namespace

int main(int argc, char** argv) {
    // Offscreen rendering is used unless the user chose a platform, so no display is needed; it
    // must be set before QApplication exists.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    // The desk's journal and copy go to the scratch folder, not the user's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(QStringLiteral("data"))));
    setUpUserLocale();
    QApplication app(argc, argv);
    // A blinking caret would change the pictures from one run to the next.
    QApplication::setCursorFlashTime(0);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QStringLiteral(PICKUP_SOURCE_DIR "/docs/screenshots/vision");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(out));
        return 1;
    }

    const QString db = work.filePath(QStringLiteral("event.db"));
    // The small demo set only; largeCount keeps its default of 0.
    createDemoDatabase(db);
    const QString ini = work.filePath(QStringLiteral("station.ini"));
    {
        // The block closes this QSettings so its values are written out before Settings::fromFile
        // reads the same file.
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + db);
        s.setValue(QStringLiteral("Paths/CommonAppData"), work.filePath(QStringLiteral("common")));
        s.setValue(QStringLiteral("Paths/Journal"), work.filePath(QStringLiteral("journal")));
        s.setValue(QStringLiteral("Offline/Enabled"), QStringLiteral("no"));
    }
    QDir().mkpath(work.filePath(QStringLiteral("common/Vekta Software")));
    const Settings settings = Settings::fromFile(ini);
    Silence silence;
    auto desk = std::make_unique<Desk>(settings, silence);
    auto window = std::make_unique<StationWindow>(*desk);
    desk->counter().setEnabled(false);
    window->show();
    // Form_Load runs after show, and settle then waits for the desk to finish the work it started.
    window->Form_Load();
    settle(*desk);
    // Clearing the window state first lets the resize give exactly 1366x768.
    window->setWindowState(Qt::WindowNoState);
    window->resize(kWidth, kHeight);
    QCoreApplication::processEvents();

    std::vector<std::vector<QImage>> byVision(std::size(kVisions));
    bool ok = true;
    std::printf("Cue against its backing, WCAG 2 contrast ratio, from the rendered pixels:\n%-12s %-40s",
                "verdict", "cue");
    for (Vision v : kVisions)
        std::printf(" %13s", VisionName(v));
    std::printf("\n");
    for (const VerdictCase& c : VerdictCases()) {
        // Each case's verdict is emitted straight into the desk's signal, with no scan, and
        // processEvents lets the window repaint before the grab.
        Q_EMIT desk->verdict(c.verdict);
        QCoreApplication::processEvents();
        const QImage shot = GrabWindow(*window);
        const QRect cue = CueRect(*window);
        const QString cueText = window->findChild<QLabel*>(QStringLiteral("LBsinal"))->text();
        std::printf("%-12s %-40s", c.name, qPrintable(cueText));
        for (std::size_t k = 0; k < std::size(kVisions); ++k) {
            const Vision v = kVisions[k];
            const QImage seen = SimulateVision(v, shot);
            // The cue rectangle is taken from the normal picture, because the simulation changes
            // colours, not geometry; the backing is the commoner colour and the type the second.
            const auto [backing, type] = TwoMainColours(seen, cue);
            std::printf(" %12.1f:1", ContrastRatio(backing, type));
            byVision[k].push_back(seen);
            // ok &= keeps going after a failed write, so every file is still attempted and any
            // single failure makes the exit status 1.
            ok &= save(seen.scaledToWidth(kImageWidth, Qt::SmoothTransformation),
                       out + QStringLiteral("/%1-%2.png").arg(QLatin1String(c.name), QLatin1String(VisionName(v))));
        }
        std::printf("\n");
    }
    for (std::size_t k = 0; k < std::size(kVisions); ++k)
        ok &= save(contactSheet(byVision[k]),
                   out + QStringLiteral("/sheet-%1.png").arg(QLatin1String(VisionName(kVisions[k]))));
    std::printf("\n");
    printBandDifferences();
    std::printf("\nwritten to %s\n", qPrintable(out));

    // Teardown goes in order: close the window, let the desk go idle, destroy the window it was
    // built on before the desk, then give job threads up to 2 s to finish.
    window->close();
    settle(*desk);
    window.reset();
    desk.reset();
    JobThread::joinAll(std::chrono::seconds(2));
    return ok ? 0 : 1;
}

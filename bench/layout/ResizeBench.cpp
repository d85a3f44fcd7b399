#include "layout/RealWindow.h"

#include <QApplication>
#include <benchmark/benchmark.h>

// One Form_Resize pass over frmMain's 17 controls as real widgets, alternating
// between two window sizes so every pass moves and resizes controls.
static void BM_FormResizePass(benchmark::State& state) {
    RealWindow win;
    win.window.show();
    const float sizes[2][2] = {{20490, 11520}, {15000.5f, 10001.5f}};
    int i = 0;
    for (auto _ : state) {
        win.setSize(sizes[i][0], sizes[i][1]);
        Form_Resize(win, win.c);
        i ^= 1;
    }
}
BENCHMARK(BM_FormResizePass);

// The same pass when the size did not change: only the absolute steps write.
static void BM_FormResizePassUnchanged(benchmark::State& state) {
    RealWindow win;
    win.window.show();
    win.setSize(20490, 11520);
    Form_Resize(win, win.c);
    for (auto _ : state)
        Form_Resize(win, win.c);
}
BENCHMARK(BM_FormResizePassUnchanged);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

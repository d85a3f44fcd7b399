#include "layout/PanelFit.h"
#include "layout/RealWindow.h"

#include <QApplication>
#include <benchmark/benchmark.h>

// One Form_Resize pass over StationWindow's 17 controls as real widgets, alternating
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

// The pass as the window runs it: the resize pass, then the fitting of a
// long collected verdict (every text shown, the remark wrapping) to the frame.
static void BM_FormResizePassWithFit(benchmark::State& state) {
    RealWindow win;
    for (const DesignFont& f : DesignFonts()) {
        QFont font(QString::fromLatin1(f.family));
        font.setPointSizeF(f.pointSize);
        font.setBold(f.bold);
        win.widget(f.name)->setFont(font);
    }
    auto label = [&win](const char* name) { return static_cast<QLabel*>(win.widget(name)); };
    label("FXDorsal_No")->setText(QStringLiteral("1234567"));
    label("LBobs")->setText(
        QStringLiteral("Erro: The connection cannot be used to perform this operation. It is "
                       "either closed or invalid in this context. Escolha outro servidor."));
    label("FXProva_Tipo")->setText(QStringLiteral("Meia Maratona Internacional de Lisboa 21"));
    label("FXProva")->setText(QStringLiteral("Maratona de Lisboa"));
    label("FXnome_union")
        ->setText(QStringLiteral("Maria da Conceição Albuquerque Vasconcelos Magalhães Queirós"));
    label("FXdata_nascimento")->setText(QStringLiteral("27-03-1983"));
    label("FXemail")->setText(QStringLiteral("maria.conceicao@correio.exemplo.pt"));
    label("FXgrupo")->setText(QStringLiteral("Os Maratonistas"));
    label("LBobs")->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (const char* big : {"FXDorsal_No", "FXProva_Tipo", "FXProva"})
        label(big)->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    PanelFitControls fit;
    fit.frame = win.widget("Frame1");
    fit.codeCaption = win.widget("XCodigo_Label");
    fit.codeField = win.widget("XCodigo");
    fit.FXDorsal_No = label("FXDorsal_No");
    fit.LBobs = label("LBobs");
    fit.FXProva_Tipo = label("FXProva_Tipo");
    fit.FXProva = label("FXProva");
    fit.captions = {label("LBnome_union"), label("LBdata_nascimento"), label("LBemail"), label("LBgrupo")};
    fit.values = {label("FXnome_union"), label("FXdata_nascimento"), label("FXemail"), label("FXgrupo")};
    win.window.show();
    // 1366x768 and 1024x768 as a maximised window has them, in twips at 96 dpi.
    const float sizes[2][2] = {{20490, 11070}, {15360, 11070}};
    int i = 0;
    for (auto _ : state) {
        win.setSize(sizes[i][0], sizes[i][1]);
        Form_Resize(win, win.c);
        FitPanel(fit);
        i ^= 1;
    }
}
BENCHMARK(BM_FormResizePassWithFit);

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

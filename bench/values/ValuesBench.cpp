/*
 * Times, with Google Benchmark, the value conversions of the station: SqlValue literals of several
 * kinds, ShowField into a label, a line edit and a combo box, and FormatValue for a collected-at
 * remark. Each case first calls desk(), whose function-local scope sets a Portuguese locale with
 * "," and "." the first time and keeps it until exit, so every case runs under the same desk. main
 * creates a QApplication on the offscreen platform, because the widget cases need one, then hands
 * the arguments to the benchmark library.
 */
#include "values/ComboBox.h"
#include "values/FieldDisplay.h"
#include "values/SqlLiteral.h"
#include "values/UserLocale.h"
#include "values/ValueFormat.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <benchmark/benchmark.h>

// Every case runs under the Portuguese desk (decimal ",", grouping ".").
namespace {
// Constructed on the first call only and destroyed at exit, so the locale it sets stays in force
// across all later cases.
ScopedUserLocale& desk() {
    static ScopedUserLocale scope(QLocale(QLocale::Portuguese, QLocale::Portugal), QStringLiteral(","),
                                  QStringLiteral("."));
    return scope;
}

// value and kind come from each BENCHMARK_CAPTURE; DoNotOptimize keeps the literal from being
// discarded.
void sqlValue(benchmark::State& state, const Value& value, int kind) {
    desk();
    for (auto _ : state)
        benchmark::DoNotOptimize(SqlValue(value, kind));
}

const QDateTime kWhen(QDate(2018, 3, 7), QTime(10, 20, 30));
} // namespace

// The last argument is the literal kind passed to SqlValue: 3 is text, 6 a LIKE pattern, 2 and 7
// numbers, 5 a date and time, 1 a date alone.
BENCHMARK_CAPTURE(sqlValue, text_code, Value(QStringLiteral("AB12CD34")), 3);
BENCHMARK_CAPTURE(sqlValue, text_apostrophe, Value(QStringLiteral("  O'Neil  ")), 3);
BENCHMARK_CAPTURE(sqlValue, like_pattern, Value(QStringLiteral("ana d'ar silva")), 6);
// Under this desk "1.234,5" carries both marks and reads as 1234.5.
BENCHMARK_CAPTURE(sqlValue, number_text_both_marks, Value(QStringLiteral("1.234,5")), 2);
BENCHMARK_CAPTURE(sqlValue, number_negative_double, Value(-12345678.25), 7);
BENCHMARK_CAPTURE(sqlValue, date_time_value, Value(kWhen), 5);
BENCHMARK_CAPTURE(sqlValue, date_eight_characters, Value(QStringLiteral("07032018")), 1);

// The result panel's call: a label, display kind 3.
static void BM_ShowField_LabelText(benchmark::State& state) {
    desk();
    QLabel label;
    const Value value(QStringLiteral("Maria Albertina Sousa"));
    for (auto _ : state)
        ShowField(&label, value, 3);
}
BENCHMARK(BM_ShowField_LabelText);

static void BM_ShowField_LabelDate(benchmark::State& state) {
    desk();
    QLabel label;
    const Value value(kWhen);
    for (auto _ : state)
        ShowField(&label, value, 3);
}
BENCHMARK(BM_ShowField_LabelDate);

static void BM_ShowField_TextBoxMoney(benchmark::State& state) {
    desk();
    QLineEdit box;
    const Value value(1234567.891);
    for (auto _ : state)
        ShowField(&box, value, 4);
}
BENCHMARK(BM_ShowField_TextBoxMoney);

// Start-up's call: the server list, style 2, selecting by ItemData (raises Click).
static void BM_ShowField_ComboItemData(benchmark::State& state) {
    desk();
    ComboBox combo;
    combo.setStyle(ComboBox::DropDownList);
    combo.addItems({QStringLiteral("Principal"), QStringLiteral("Espelho"), QStringLiteral("Local")});
    for (int i = 0; i < 3; ++i)
        combo.setItemData(i, i + 1);
    // Alternating between 1 and 3 makes every iteration change the selection, so each ShowField
    // raises Click rather than finding the item already chosen.
    const Value values[] = {Value(qint64(1)), Value(qint64(3))};
    int i = 0;
    for (auto _ : state) {
        ShowField(&combo, values[i], 0);
        i ^= 1;
    }
}
BENCHMARK(BM_ShowField_ComboItemData);

// The earlier-pickup remark.
static void BM_FormatValue_CollectedRemark(benchmark::State& state) {
    desk();
    const Value when(kWhen);
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatValue(when, QStringLiteral("dd-mmm")) + QStringLiteral(" às ") +
                                 FormatValue(when, QStringLiteral("hh:NN")));
}
BENCHMARK(BM_FormatValue_CollectedRemark);

int main(int argc, char** argv) {
    // Offscreen is chosen before QApplication is built, so the widget cases run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

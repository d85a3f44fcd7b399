// Sealing cost by text length: it should grow linearly, and the volume serial
// is read only on the first call.
#include "db/modEncriptSerial.h"

#include <benchmark/benchmark.h>

namespace {
QByteArray plainText(qsizetype length) {
    const QByteArray piece = "Provider=SQLOLEDB.1;Password=secret;Data Source=host\\inst,1433;";
    QByteArray out;
    while (out.size() < length)
        out.append(piece);
    return out.left(length);
}

void BM_EncriptSerial(benchmark::State& state) {
    const QByteArray plain = plainText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncriptSerial(plain));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EncriptSerial)->RangeMultiplier(4)->Range(64, 65536)->Complexity(benchmark::oN);

void BM_DencriptSerial(benchmark::State& state) {
    const QByteArray sealed = EncriptSerial(plainText(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(DencriptSerial(sealed));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DencriptSerial)->RangeMultiplier(4)->Range(64, 65536)->Complexity(benchmark::oN);
} // namespace

BENCHMARK_MAIN();

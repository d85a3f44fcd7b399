// The desk's search on a large event: from a key in the search field to the
// list painted, offscreen, with the copy's word index, for names typed key by
// key (accents left out, as an operator types them), e-mails and bibs. The
// large registrations get names from a list of Portuguese first names and
// surnames, so the words repeat as at a real event.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_search [registrations] [rounds]
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "offline/OfflineClock.h"
#include "offline/OfflineEventCopy.h"
#include "station/SearchBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds a connection string whose `Data Source=sqlite:` part points Connection at the embedded
// database file. `giveNames` and `main` both use it on the same file.
QString connectionString(const QString& path) {
    // A bench database: the password is a placeholder, never a real one.
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=bench;Password=bench;"
                          "Initial Catalog=Maratona;Data Source=sqlite:") +
           path + QStringLiteral(";Connect Timeout=15");
}

// Takes the samples by value, so sorting leaves the caller's vector in its original order. It
// returns the sample at index round(p·(n−1)), clamped to the last index. With 200 samples and p =
// 0.99, that is 0.99·199 + 0.5 = 197.51, so index 197. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// 30 first names. `giveNames` picks one by `inscricao_id % 30`.
const char* const kFirst[] = {"João", "Maria", "Ana", "José", "Inês", "Rui", "Sofia", "Luís", "Beatriz", "Tomás",
                              "Mariana", "Gonçalo", "Leonor", "André", "Matilde", "Tiago", "Carolina", "Pedro",
                              "Catarina", "Nuno", "Francisca", "Miguel", "Margarida", "Duarte", "Constança",
                              "Martim", "Lara", "Simão", "Íris", "Vasco"};
// 50 surnames. Each name gets two of them from different digits of the id in base 30·50.
const char* const kSurname[] = {"Silva",    "Santos",  "Ferreira", "Pereira", "Oliveira", "Costa",   "Rodrigues",
                                "Martins",  "Jesus",   "Sousa",    "Fernandes", "Gonçalves", "Gomes", "Lopes",
                                "Marques",  "Alves",   "Almeida",  "Ribeiro", "Pinto",    "Carvalho", "Teixeira",
                                "Moreira",  "Correia", "Mendes",   "Nunes",   "Soares",   "Vieira",  "Monteiro",
                                "Cardoso",  "Rocha",   "Raposo",   "Neves",   "Coelho",   "Cruz",    "Cunha",
                                "Pires",    "Ramos",   "Reis",     "Simões",  "Antunes",  "Matos",   "Fonseca",
                                "Machado",  "Araújo",  "Barbosa",  "Tavares", "Lourenço", "Castro",  "Figueiredo",
                                "Azevedo"};

// Names for the large registrations: first name, two surnames.
void giveNames(const QString& db) {
    Connection cn;
    cn.setConnectionString(connectionString(db));
    cn.Open();
    // Temporary tables live only on this connection, so the UPDATE that reads them must run before
    // `Close`.
    cn.Execute(QStringLiteral("CREATE TEMP TABLE firsts (id INTEGER PRIMARY KEY, name TEXT)"));
    cn.Execute(QStringLiteral("CREATE TEMP TABLE surnames (id INTEGER PRIMARY KEY, name TEXT)"));
    int i = 0;
    // Ids run from 0 up to the array size minus 1. That makes every remainder taken in the UPDATE
    // match exactly one row.
    for (const char* f : kFirst)
        cn.Execute(QStringLiteral("INSERT INTO firsts VALUES (?, ?)"), {Value(qint64(i++)), Value(QString::fromUtf8(f))});
    i = 0;
    for (const char* s : kSurname)
        cn.Execute(QStringLiteral("INSERT INTO surnames VALUES (?, ?)"),
                   {Value(qint64(i++)), Value(QString::fromUtf8(s))});
    // `nf` is 30 and `ns` is 50, so the third placeholder is 1500.
    const qint64 nf = qint64(std::size(kFirst)), ns = qint64(std::size(kSurname));
    // The UPDATE uses integer division on integer ids. For id 1000000 it gives first name 1000000
    // % 30 = 10, surname (1000000/30) % 50 = 33, and surname (1000000/1500) % 50 = 16. Only ids
    // from 1000000 up are renamed. `arg` fills every `%1`.
    cn.Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET nome_union = (SELECT name FROM firsts WHERE id = "
                              "inscricao_id % %1) || ' ' || (SELECT name FROM surnames WHERE id = (inscricao_id / "
                              "%1) % %2) || ' ' || (SELECT name FROM surnames WHERE id = (inscricao_id / %3) % %2) "
                              "WHERE inscricao_id >= 1000000")
                   .arg(nf)
                   .arg(ns)
                   .arg(nf * ns));
    cn.Close();
}

} // namespace

int main(int argc, char** argv) {
    // Keeps a platform already set in the environment and falls back to offscreen. This has to
    // happen before the QApplication is built.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The registration count and the round count come from the positional arguments. They are read
    // with `atoi`, with no checks.
    const int registrations = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("event.db"));
    QElapsedTimer t;
    t.start();
    createDemoDatabase(db, registrations);
    // Names are given before the copy is taken, so the copy's word index is built over them.
    giveNames(db);
    std::printf("event database: %d extra registrations, made in %lld ms\n", registrations,
                static_cast<long long>(t.elapsed()));

    Connection cn;
    cn.setConnectionString(connectionString(db));
    cn.Open();
    // The copy file lives inside the temporary directory, which is removed when `dir` goes out of
    // scope.
    OfflineEventCopy copy(OfflineEventCopy::defaultPath(dir.filePath(QStringLiteral("desk"))));
    t.restart();
    const OfflineEventCopy::Stats taken = copy.take(cn);
    std::printf("copy taken with its word index: %lld rows in %lld ms\n", static_cast<long long>(taken.rowsRead),
                static_cast<long long>(t.elapsed()));

    // The window's search box, as large as on a 1366x768 desk.
    QWidget window;
    window.resize(1366, 768);
    SearchBox box(&window);
    window.show();
    box.open(QRect(60, 60, 1246, 600));
    // Processing events lets the window lay out the box before `rowsThatFit` is read.
    QApplication::processEvents();
    // `rows` is passed to each search as its limit, so no search returns more hits than the list
    // can show.
    const int rows = box.rowsThatFit();
    auto* field = box.findChild<QLineEdit*>(QStringLiteral("XProcura"));

    OfflineCopyReader reader(copy.path());
    const QDateTime now = OfflineClock::localCivilNow();
    // The texts are lowercase and without accents, which the index must still match. Each one is
    // typed one character at a time.
    const QStringList typed = {QStringLiteral("joao silva"), QStringLiteral("maria fernandes costa"),
                               QStringLiteral("ines marques"), QStringLiteral("goncalo araujo"),
                               QStringLiteral("a"), QStringLiteral("corredor12345@example"),
                               QStringLiteral("1012345"), QStringLiteral("s"), QStringLiteral("iris simoes")};
    std::vector<double> perKey;
    std::vector<std::pair<double, QString>> slowest;
    int keys = 0;
    size_t listed = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const QString& text : typed) {
            // Every prefix is one measured key. For example, "joao silva" yields 10 keys per
            // round.
            for (int n = 1; n <= text.size(); ++n) {
                const QString sofar = text.left(n);
                // The field's text is set before the timer starts. Only the search, the list fill
                // and the paint are timed.
                field->setText(sofar);
                QElapsedTimer k;
                k.start();
                const auto hits = reader.search(sofar, now, rows);
                // As the window does it: the list filled and painted.
                box.showFound(sofar, hits);
                // `repaint` paints at once rather than scheduling an update, so the painting falls
                // inside the measured time.
                box.findChild<QListWidget*>()->repaint();
                perKey.push_back(double(k.nsecsElapsed()) / 1e6);
                slowest.emplace_back(perKey.back(), sofar);
                listed += size_t(hits.size());
                ++keys;
            }
        }
    }
    std::printf("search, key to painted list (%d rows fit): %d keys, %zu rows listed; p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms\n",
                rows, keys, listed, percentile(perKey, 0.5), percentile(perKey, 0.99),
                *std::max_element(perKey.begin(), perKey.end()));
    // Sorts by time, slowest first, keeping each key's text so the eight worst prefixes can be
    // printed.
    std::sort(slowest.begin(), slowest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("slowest keys:");
    for (size_t i = 0; i < std::min<size_t>(8, slowest.size()); ++i)
        std::printf(" \"%s\" %.1f ms;", qPrintable(slowest[i].second), slowest[i].first);
    std::printf("\n");
    return 0;
}

#include "values/UserLocale.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

// The desk's and the copy's threads word values while the window's thread
// may change the locale (tests and settings do): every reading is one whole
// state, the old or the new, never a torn or freed one.
TEST(UserLocaleThreads, ReadersSeeOneWholeStateWhileItIsReplaced) {
    const QLocale pt(QLocale::Portuguese, QLocale::Portugal);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    ScopedUserLocale kept(pt, QStringLiteral(","), QStringLiteral("."));
    const QStringList dateForms{QStringLiteral("dd-MM-yyyy"), QStringLiteral("M/d/yyyy")};
    const QStringList decimals{QStringLiteral(","), QStringLiteral(".")};
    const QStringList marches{pt.monthName(3), us.monthName(3)};

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!dateForms.contains(UserShortDateFormat()) || !decimals.contains(UserDecimalSymbol()) ||
                    !marches.contains(UserMonthName(3)))
                    ++wrong;
                ++reads;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            setUserLocale(us);
        else {
            setUserLocale(pt);
            setUserLocaleSymbols(QStringLiteral(","), QStringLiteral("."));
        }
    }
    while (reads.load() < 1000)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

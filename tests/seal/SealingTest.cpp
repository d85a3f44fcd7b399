/*
 * Tests ConnectionSeal. Its key is a volume's serial written as a signed decimal, and it seals
 * text byte by byte by adding the key's character codes in turn, moving a set of sums to other
 * codes and wrapping past 255; unseal reverses this. The Sealing fixture builds seals on a stubbed
 * volume query that records each root asked for, and a recording reporter shows which failures
 * were reported. The key is fetched on first use and kept. In the failing cases shown, the output
 * is empty and the failure is reported.
 */
#include "common/TestEnv.h"
#include "db/VolumeSerial.h"
#include "db/ConnectionSeal.h"
#include "report/AppError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {
// Builds a byte array from integer codes, so expected sealed bytes above 127 can be written as
// plain numbers.
QByteArray bytes(std::initializer_list<int> codes) {
    QByteArray out;
    for (int c : codes)
        out.append(static_cast<char>(c));
    return out;
}

// The report entry expected for a failure in procedure: the fixed label fields, then the procedure
// and the description.
QString report(const char* procedure, const char* description) {
    return QStringLiteral("Report|EncriptSerial|EncriptSerial|modEncriptSerial|") + QLatin1String(procedure) +
           QLatin1Char('|') + QLatin1String(description);
}

class Sealing : public ::testing::Test {
protected:
    // A seal whose every volume answers with serial; the roots asked for
    // are kept.
    ConnectionSeal sealOn(std::optional<quint32> serial) {
        // The lambda records each root asked for and answers with the captured serial.
        return ConnectionSeal([this, serial](const QString& root) {
            askedRoots.append(root);
            return serial;
        });
    }

    RecordingReporter::Scope reporter;
    QStringList askedRoots;
};

TEST_F(Sealing, KeyIsTheSignedDecimalSerialOfDriveC) {
    const struct {
        std::optional<quint32> serial;
        const char* key;
    } cases[] = {
        {0x12345678u, "305419896"},  {0u, "0"},           {0xFFFFFFFFu, "-1"}, {0x80000000u, "-2147483648"},
        {0x7FFFFFFFu, "2147483647"}, {std::nullopt, "0"}, // unreadable volume
    };
    // 0xFFFFFFFF gives "-1" and 0x80000000 gives "-2147483648", so the serial is read as a signed
    // 32-bit number; an unreadable volume gives key "0".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        askedRoots.clear();
        const ConnectionSeal seal = sealOn(c.serial);
        EXPECT_EQ(seal.key(), QLatin1String(c.key));
        // key() is called twice, yet only one root is asked for: the key is fetched once and kept.
        EXPECT_EQ(seal.key(), QLatin1String(c.key));
        EXPECT_EQ(askedRoots, QStringList{QStringLiteral("C:\\")});
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(Sealing, TheVolumeKeyUsesTheFirstNonBlankCharacterAndRewritesTheDrive) {
    const ConnectionSeal seal = sealOn(0x12345678);
    const struct {
        const char* drive;
        const char* root;
    } cases[] = {{"C", "C:\\"}, {"  c:\\Windows", "c:\\"}, {"D", "D:\\"}, {"   ", ":\\"}};
    // Only the first non-blank character is kept, with its case, so "  c:\Windows" becomes "c:\"
    // and an all-blank drive leaves just ":\"; the rewritten root is both what is queried and what
    // the caller's string now holds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        askedRoots.clear();
        QString drive = QLatin1String(c.drive);
        EXPECT_EQ(seal.volumeKey(drive), QStringLiteral("305419896"));
        EXPECT_EQ(drive, QLatin1String(c.root));
        EXPECT_EQ(askedRoots, QStringList{QLatin1String(c.root)});
    }
}

TEST_F(Sealing, SealsByteExactlyWithTheKeyCycling) {
    // Key "12": 'A' 65+49=114, 'B' 66+50=116, ' ' 32+49=81, 'C' 67+50=117. Key "-5": 97+45=142,
    // then 97+53=150. Key "0": 'O' 79+48=127 is stored as 254, and '~' 126+48=174 is stored
    // unchanged.
    const struct {
        quint32 serial; // key in the comment
        QByteArray plain;
        QByteArray sealed;
    } cases[] = {
        // "12": codes 49, 50 alternate.
        {12, "AB C", bytes({114, 116, 81, 117})},
        // "-5": the sign's code 45 shifts characters 1, 3, ...
        {static_cast<quint32>(-5), "aaaa", bytes({142, 150, 142, 150})},
        // "0": 79 + 48 = 127 is remapped.
        {0, "O~", bytes({254, 174})},
        // "1": every reachable remapped sum: 127, 129, 141, 143, 144, 157.
        {1, "NP\\^_l", bytes({254, 255, 252, 251, 250, 248})},
        // "-2147483648": eleven codes, then the twelfth character starts over.
        {0x80000000u, "AAAAAAAAAAAA", bytes({110, 115, 114, 117, 120, 117, 121, 116, 119, 117, 121, 110})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain.toStdString());
        const ConnectionSeal seal = sealOn(c.serial);
        EXPECT_EQ(seal.seal(c.plain), c.sealed);
        // Each sealed row also unseals back to its plain text.
        EXPECT_EQ(seal.unseal(c.sealed), c.plain);
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(Sealing, EveryCodeUpTo190RoundTripsUnderAnyKey) {
    QByteArray plain;
    // 190 plus 57, the code of '9', makes 247, the largest sum that establishedSeal keeps.
    for (int c = 0; c <= 190; ++c)
        plain.append(static_cast<char>(c));
    plain.append("Provider=SQLOLEDB.1;Password=p@ss#$;Connect Timeout=15");
    // Each of these serials gives a different key, so every sealed form must differ from all
    // earlier ones.
    const std::vector<quint32> serials{0, 9, 0x12345678u, 0xFFFFFFFFu, 0x80000000u, 0x99999999u};
    std::vector<QByteArray> sealedForms;
    for (quint32 serial : serials) {
        SCOPED_TRACE(serial);
        const ConnectionSeal seal = sealOn(serial);
        const QByteArray sealed = seal.seal(plain);
        ASSERT_EQ(sealed.size(), plain.size());
        EXPECT_EQ(seal.unseal(sealed), plain);
        for (const QByteArray& other : sealedForms)
            EXPECT_NE(sealed, other) << "two machines gave the same sealed text";
        sealedForms.push_back(sealed);
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

// The seal of one code as it has always been computed, for the sums where it
// came back: the sum, moved to the top of the range when it is one of the
// eight remapped sums. nullopt where it did not come back (a sum above 247).
std::optional<int> establishedSeal(int plain, int key) {
    // Example: plain 78 with key 49 sums to 127, which is remapped to 254; plain 199 with key 49
    // sums to 248, above 247, so there is no value and the caller skips the pair.
    const int sum = plain + key;
    if (sum > 247)
        return std::nullopt;
    // The eight moved sums go to 248 through 255, the codes that a sum above 247 would otherwise
    // take.
    const std::pair<int, int> remap[] = {{127, 254}, {129, 255}, {35, 253}, {141, 252},
                                         {143, 251}, {144, 250}, {36, 249}, {157, 248}};
    for (const auto& [from, to] : remap)
        if (from == sum)
            return to;
    return sum;
}

TEST_F(Sealing, EveryTextThatCameBackKeepsItsSealedBytes) {
    // Every key code a serial gives ("-" and the digits) and any other code
    // a key could hold.
    for (int key = 1; key <= 255; ++key) {
        // A one-character key, so every plain code meets the same key code.
        const auto seal = ConnectionSeal::withKey(QString(QChar(key)));
        for (int plain = 0; plain <= 255; ++plain) {
            const auto expected = establishedSeal(plain, key);
            if (!expected)
                continue;
            ASSERT_EQ(seal.seal(bytes({plain})), bytes({*expected}))
                << "plain " << plain << " key " << key;
        }
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(Sealing, EveryCodeRoundTripsUnderEveryKeyCode) {
    QByteArray all;
    for (int c = 0; c <= 255; ++c)
        all.append(static_cast<char>(c));
    for (int key = 1; key <= 255; ++key) {
        const auto seal = ConnectionSeal::withKey(QString(QChar(key)));
        const QByteArray sealed = seal.seal(all);
        ASSERT_EQ(sealed.size(), 256) << "key " << key;
        // A one-to-one map of the 256 codes: no two plain codes share a seal.
        QByteArray sorted = sealed;
        // Sorting and then dropping adjacent duplicates leaves 256 codes only if no two plain
        // codes sealed alike.
        std::sort(sorted.begin(), sorted.end());
        QByteArray distinct = sorted;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(distinct.size(), 256) << "key " << key;
        ASSERT_EQ(seal.unseal(sealed), all) << "key " << key;
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(Sealing, AccentedPasswordsSealAndComeBack) {
    // ç (231), ã (227) and ñ (241) pass 255 with any digit's code.
    const QByteArray plain =
        QStringLiteral("Password=Conceição-Niño;Data Source=sql01\\EVENTO,1500").toLatin1();
    for (quint32 serial : {0u, 9u, 0x12345678u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(serial);
        const ConnectionSeal seal = sealOn(serial);
        const QByteArray sealed = seal.seal(plain);
        ASSERT_EQ(sealed.size(), plain.size());
        // Sealing must change the text.
        EXPECT_NE(sealed, plain);
        EXPECT_EQ(seal.unseal(sealed), plain);
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(Sealing, SumsPast247WrapAndComeBack) {
    const auto seal = ConnectionSeal::withKey(QStringLiteral("1")); // key code 49
    const struct {
        int plain;
        int sealed;
    } cases[] = {
        // Sums 248 to 255 take the codes the remapped sums leave free.
        {248 - 49, 157},
        {249 - 49, 36},
        {250 - 49, 144},
        {251 - 49, 143},
        {252 - 49, 141},
        {253 - 49, 35},
        {254 - 49, 127},
        {255 - 49, 129},
        // Sums past 255 wrap to the bottom of the range.
        {207, 0},
        {231, 24},
        {255, 48},
    };
    // Sums 248 to 255 take the remap's sources in reverse: 248 gives 157 and 255 gives 129. Sums
    // past 255 lose 256: 207+49=256 gives 0, and 255+49=304 gives 48.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(seal.seal(bytes({c.plain})), bytes({c.sealed}));
        EXPECT_EQ(seal.unseal(bytes({c.sealed})), bytes({c.plain}));
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(Sealing, FailureGivesEmptyTextAndOneReport) {
    // Thirty-one characters, one more than the 30 codes a key may hold.
    const QString longKey = QString(31, QLatin1Char('7'));
    const struct {
        const char* name;
        QString key;
        bool seal;
        QByteArray input;
        QString expectedReport;
    } cases[] = {
        {"key over 30 codes, sealing", longKey, true, "x", report("EncriptSerial", "Subscript out of range")},
        {"key over 30 codes, unsealing", longKey, false, "x",
         report("DencriptSerial", "Subscript out of range")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports are cleared per row, so each row's single report is counted alone.
        reporter.calls().clear();
        const auto seal = ConnectionSeal::withKey(c.key);
        const QByteArray result = c.seal ? seal.seal(c.input) : seal.unseal(c.input);
        EXPECT_TRUE(result.isEmpty()) << result.toHex().toStdString();
        EXPECT_EQ(reporter.reports(), QStringList{c.expectedReport});
    }
}

// The result is the first character whose code is above 255: 'ÿ' (255) still fits, 'ł' does not,
// and in "a€bł" the euro sign comes first.
TEST(SealableText, CharactersBeyondSingleByteTextAreFound) {
    const struct {
        const char* text;
        std::optional<char16_t> first;
    } cases[] = {
        {"plain ASCII", std::nullopt},
        {"Conceição Niño ÿ", std::nullopt},
        {"Wrocław", u'ł'},
        {"a€bł", u'€'},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = FirstUnsealableCharacter(QString::fromUtf8(c.text));
        ASSERT_EQ(found.has_value(), c.first.has_value()) << c.text;
        if (found)
            EXPECT_EQ(found->unicode(), *c.first) << c.text;
    }
}

TEST_F(Sealing, AFailingVolumeQueryLeavesTheKeyEmptyAndSealingFails) {
    // The volume query throws instead of answering.
    const ConnectionSeal seal([](const QString&) -> std::optional<quint32> {
        throw AppError(ErrNo::PathNotFound, QStringLiteral("Path not found"));
    });
    EXPECT_TRUE(seal.seal("abc").isEmpty());
    // The failed query is reported, and then sealing with the empty key fails too.
    EXPECT_EQ(reporter.reports(), (QStringList{report("ObterInfoDrive", "Path not found"),
                                               report("EncriptSerial", "Subscript out of range")}));

    // An empty text has no character to shift, so only the volume query fails.
    reporter.calls().clear();
    // The query is made again on the next use, as its second report shows, and the key stays
    // empty.
    EXPECT_TRUE(seal.unseal(QByteArray()).isEmpty());
    EXPECT_EQ(reporter.reports(), QStringList{report("ObterInfoDrive", "Path not found")});
    EXPECT_TRUE(seal.key().isEmpty());
}

TEST_F(Sealing, EmptyTextGivesEmptyTextAfterFetchingTheKey) {
    const ConnectionSeal seal = sealOn(0x12345678);
    EXPECT_TRUE(seal.seal(QByteArray()).isEmpty());
    EXPECT_TRUE(seal.unseal(QByteArray()).isEmpty());
    // The volume is asked for even with empty text, and only once for both calls.
    EXPECT_EQ(askedRoots.size(), 1);
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(Sealing, TheVolumeIsAskedOnceAndTheKeyKept) {
    quint32 serial = 0x12345678;
    const ConnectionSeal seal([&](const QString& root) {
        askedRoots.append(root);
        return std::optional<quint32>(serial);
    });
    const QByteArray sealed = seal.seal("Password=x");
    ASSERT_EQ(askedRoots.size(), 1);
    askedRoots.clear();
    serial = 42; // a different answer now would change the key if it were asked again
    // Unsealing and resealing give the first results, so the key kept from the first serial is
    // still in use.
    EXPECT_EQ(seal.unseal(sealed), QByteArray("Password=x"));
    EXPECT_EQ(seal.seal("Password=x"), sealed);
    EXPECT_TRUE(askedRoots.isEmpty())
        << "asked again for " << askedRoots.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(seal.key(), QStringLiteral("305419896"));
}

TEST(VolumeSerial, DriveCIsTheRootVolumeAndStable) {
    // Reads the running machine's real volume serial: "C:\" and "c:\" give the same answer, and
    // the test expects none for "Q:\".
    const std::optional<quint32> first = VolumeSerialNumber(QStringLiteral("C:\\"));
    ASSERT_TRUE(first.has_value()) << "the root volume gave no serial";
    EXPECT_EQ(VolumeSerialNumber(QStringLiteral("c:\\")), first);
    EXPECT_EQ(VolumeSerialNumber(QStringLiteral("C:\\")), first);
    EXPECT_EQ(VolumeSerialNumber(QStringLiteral("Q:\\")), std::nullopt);
}
} // namespace

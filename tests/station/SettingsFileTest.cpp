/*
 * Tests the station's settings file format from end to end. It checks how Settings reads INI text
 * (values kept verbatim, comments, line endings, byte order mark, duplicated keys and sections)
 * and what it refuses, with the line or the reason. It also checks that what it writes reads back
 * the same, and how user and system files, defaults, yes/no keys and server entries resolve.
 * Helpers write raw bytes to temporary files and read keys back through QSettings with
 * Settings::format(), so each case goes through the station's own reader. Later tests follow
 * values into the connection string, check the packaged file and the README example against what
 * they show, and search this test program's binary for the packaged password.
 */
#include "common/TestEnv.h"
#include "db/ConnectionString.h"
#include "desk/ServerConnection.h"
#include "desk/Settings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {
// Truncates any earlier content. A failed ASSERT returns only from this helper, so the calling
// test carries on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    // A file that is missing or cannot be opened reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Qt keeps a read settings file in a cache that trusts its size and time
// stamp, so a file rewritten within the same second at the same size would
// read as before: every case gets a file of its own.
QString freshFile(const TempDir& dir) {
    // The counter is shared by every test in the process, so the names run s1.ini, s2.ini and so
    // on and never repeat.
    static int n = 0;
    return dir.file(QStringLiteral("s%1.ini").arg(++n));
}

std::string show(const QString& s) {
    return s.toStdString();
}

// The value a key reads through QSettings with the station's format, or
// "<absent>" when the file does not hold it.
QString readBack(const QString& path, const QString& key) {
    // Opening with the station's format sends the file through Settings' own reader, not Qt's
    // stock INI parser.
    const QSettings s(path, Settings::format());
    // "<absent>" tells a missing key apart from one that is present but empty, which reads as "".
    return s.contains(key) ? s.value(key).toString() : QStringLiteral("<absent>");
}

// The first ```ini block of a Markdown file.
QByteArray iniBlockOf(const QString& markdownPath) {
    const QString text = QString::fromUtf8(readBytes(markdownPath));
    // The match is non-greedy and dots match newlines, so the capture runs over many lines and
    // stops at the first closing fence. The fence must be followed directly by "\n".
    const QRegularExpression block(QStringLiteral("```ini\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const auto m = block.match(text);
    // Empty when the file has no such block; the README test asserts against that.
    return m.hasMatch() ? m.captured(1).toUtf8() : QByteArray();
}
} // namespace

// Each line as an installer would type it, and what the station must read.
TEST(SettingsFile, ValuesAreReadExactlyAsWritten) {
    struct Case {
        const char* line;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        // The three server forms, and the forms a host takes.
        {"Principal=sql01", "Servers/Principal", "sql01"},
        {"Principal=192.168.10.5,1433", "Servers/Principal", "192.168.10.5,1433"},
        {"Principal=sql01\\EVENTO", "Servers/Principal", "sql01\\EVENTO"},
        {"Principal=sql01\\EVENTO,1500", "Servers/Principal", "sql01\\EVENTO,1500"},
        {"Principal=[fe80::1%eth0],1433", "Servers/Principal", "[fe80::1%eth0],1433"},
        {"Principal=[2001:db8::5],14333", "Servers/Principal", "[2001:db8::5],14333"},
        {"Principal=sql-a.event.example.lan", "Servers/Principal", "sql-a.event.example.lan"},
        {"Principal=sqlite:/var/lib/event db/é.db", "Servers/Principal", "sqlite:/var/lib/event db/é.db"},
        // A trailing backslash is a character, not a continuation.
        {"Principal=sql01\\", "Servers/Principal", "sql01\\"},
        // Passwords with every character that a reader might take for syntax.
        {"Password=ab;cd#ef", "Database/Password", "ab;cd#ef"},
        {"Password=a,b,c", "Database/Password", "a,b,c"},
        {"Password=x\\y\\\\z", "Database/Password", "x\\y\\\\z"},
        {"Password=\"quoted\"", "Database/Password", "\"quoted\""},
        {"Password='single'", "Database/Password", "'single'"},
        {"Password=a=b==c", "Database/Password", "a=b==c"},
        {"Password=with blanks  inside", "Database/Password", "with blanks  inside"},
        {"Password=;starts-like-a-comment", "Database/Password", ";starts-like-a-comment"},
        {"Password=#too", "Database/Password", "#too"},
        {"Password=}{[]", "Database/Password", "}{[]"},
        {"Password=çãñ€ł", "Database/Password", "çãñ€ł"},
        // Blanks around the key, the "=" and the value are not part of it.
        {"  Password  =   padded\t ", "Database/Password", "padded"},
        {"Password=", "Database/Password", ""},
        {"Password=   ", "Database/Password", ""},
        // Accented letters in a key's value and a key with a blank in its name.
        {"User=joão.conceição", "Database/User", "joão.conceição"},
        {"Encrypt=require", "Database/Encrypt", "require"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const QString path = freshFile(dir);
        const QString key = QString::fromUtf8(c.key);
        // The section is the text before the first slash. For example, "Database/Password" writes
        // "[Database]\n" followed by the case's line.
        const QByteArray section = key.section(QLatin1Char('/'), 0, 0).toUtf8();
        writeBytes(path, "[" + section + "]\n" + QByteArray(c.line) + "\n");
        // The written line is streamed with each failure, so it is clear which raw text was
        // misread.
        EXPECT_EQ(show(readBack(path, key)), c.expected) << c.line;
    }
}

TEST(SettingsFile, CommentsLineEndsAndByteOrderMark) {
    TempDir dir;
    struct Case {
        const char* name;
        QByteArray content;
        const char* principal;
        const char* password;
    };
    // Each case is a whole file. Both keys are read from it, and "<absent>" is expected where the
    // file never sets one.
    const Case cases[] = {
        {"LF", "[Servers]\nPrincipal=a\n[Database]\nPassword=p;q\n", "a", "p;q"},
        {"CRLF", "[Servers]\r\nPrincipal=a\r\n[Database]\r\nPassword=p;q\r\n", "a", "p;q"},
        {"BOM and CRLF", "\xEF\xBB\xBF[Servers]\r\nPrincipal=a\r\n[Database]\r\nPassword=p\r\n", "a", "p"},
        {"no final line end", "[Servers]\nPrincipal=a\n[Database]\nPassword=p", "a", "p"},
        {"whole-line comments", "; c\n# c\n  ; indented\n[Servers]\n#Principal=no\nPrincipal=a\n", "a",
         "<absent>"},
        {"comment signs inside values stay", "[Servers]\nPrincipal=a ; not a comment\n", "a ; not a comment",
         "<absent>"},
        {"duplicated key: the last wins", "[Servers]\nPrincipal=first\nPrincipal=second\n", "second",
         "<absent>"},
        {"a section opened twice adds to it", "[Servers]\nPrincipal=a\n[Database]\nPassword=p\n[Servers]\n",
         "a", "p"},
        {"blank lines and blanks around sections", "\n\n  [ Servers ]  \n\nPrincipal=a\n", "a", "<absent>"},
    };
    // Each case gets a fresh file, because Qt's cache could otherwise return an earlier case's
    // values.
    for (const Case& c : cases) {
        const QString path = freshFile(dir);
        writeBytes(path, c.content);
        EXPECT_EQ(show(readBack(path, QStringLiteral("Servers/Principal"))), c.principal) << c.name;
        EXPECT_EQ(show(readBack(path, QStringLiteral("Database/Password"))), c.password) << c.name;
    }
}

TEST(SettingsFile, WhatIsNotASettingsFileIsRefusedWithTheLine) {
    struct Case {
        const char* name;
        QByteArray content;
        const char* why; // part of the reason
    };
    const Case cases[] = {
        {"a line without =", "[Servers]\nPrincipal=a\njust some words\n", "line 3"},
        {"unclosed section", "[Servers\nPrincipal=a\n", "line 1"},
        {"empty section", "[]\nPrincipal=a\n", "line 1"},
        {"value without key", "[Servers]\n=a\n", "line 2"},
        {"binary",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01\0\0\0",
                    10),
         "NUL"},
        {"not UTF-8", "[Servers]\nPrincipal=caf\xe9\n", "UTF-8"},
    };
    for (const Case& c : cases) {
        QSettings::SettingsMap map;
        QString why;
        // Calls the parser directly, without QSettings, so the reason text it writes into why can
        // be checked.
        EXPECT_FALSE(Settings::parse(c.content, map, &why)) << c.name;
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << c.name << ": " << show(why);
    }
    // The same rules through QSettings: a file it cannot read is a format error.
    TempDir dir;
    const QString path = dir.file(QStringLiteral("s.ini"));
    // The bad line comes after a valid key.
    writeBytes(path, "[Servers]\nPrincipal=a\ngarbage\n");
    const QSettings s(path, Settings::format());
    EXPECT_EQ(s.status(), QSettings::FormatError);
    // A format error drops the whole file, including the valid key read before the bad line.
    EXPECT_FALSE(s.contains(QStringLiteral("Servers/Principal")));
}

TEST(SettingsFile, WrittenValuesReadBackUnchanged) {
    TempDir dir;
    // The list includes a null QString, which must write and read back as an empty value.
    const QStringList values{QStringLiteral("192.168.10.5,1433"), QStringLiteral("sql01\\EVENTO,1500"),
                             QStringLiteral("ab;cd#ef,\"'= x"), QStringLiteral("çãñ"), QString()};
    for (const QString& v : values) {
        const QString path = freshFile(dir);
        {
            QSettings s(path, Settings::format());
            s.setValue(QStringLiteral("Servers/Principal"), v);
            // A key with no section, which must read back under its bare name.
            s.setValue(QStringLiteral("TopLevel"), QStringLiteral("t"));
            // sync writes the file now, so the status checked next reflects the write.
            s.sync();
            EXPECT_EQ(s.status(), QSettings::NoError) << show(v);
        }
        EXPECT_EQ(show(readBack(path, QStringLiteral("Servers/Principal"))), show(v));
        EXPECT_EQ(show(readBack(path, QStringLiteral("TopLevel"))), "t");
        // What an installer would see when opening the file.
        EXPECT_TRUE(readBytes(path).contains("Principal=" + v.toUtf8() + "\n"))
            << readBytes(path).constData();
    }
}

// The password line of the package's settings file, read as plain text.
QString packagedPassword() {
    // PICKUP_SOURCE_DIR comes from the build and locates the source tree's packaged file.
    const QString text =
        QString::fromUtf8(readBytes(QStringLiteral(PICKUP_SOURCE_DIR "/packaging/pickup-station.ini")));
    // Multiline mode anchors at each line, so this takes the first line starting with "Password="
    // and everything after the "=" up to the line end. The result is empty when there is no such
    // line or the file cannot be read.
    const auto m = QRegularExpression(QStringLiteral("^Password=(.*)$"), QRegularExpression::MultilineOption)
                       .match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The package's settings file and the README's example each read back to
// exactly what they show.
TEST(SettingsFile, PackageFileAndReadmeExampleReadAsShown) {
    const QString packageFile = QStringLiteral(PICKUP_SOURCE_DIR "/packaging/pickup-station.ini");
    struct Expect {
        const char* key;
        const char* value;
    };
    const Expect package[] = {
        {"Servers/Principal", "localhost"}, {"Servers/Mirror", "localhost"},
        {"Servers/Backup", "localhost"},    {"Database/User", "maratona.admin"},
        {"Database/Encrypt", "request"},    {"Paths/CommonAppData", "/var/lib"},
        {"Paths/Journal", ""},              {"Offline/Enabled", "yes"},
        {"Desk/Folder", "/var/lib/pickup-station"}, {"Desk/Name", ""},
    };
    for (const Expect& e : package)
        EXPECT_EQ(show(readBack(packageFile, QString::fromLatin1(e.key))), e.value) << e.key;
    // The password is taken from the file's text here, so that this program
    // does not carry it either.
    EXPECT_EQ(readBack(packageFile, QStringLiteral("Database/Password")), packagedPassword());
    // NoPasswordIsBuiltIn splits the password at 36, which gives two halves of 36 characters each
    // at this length.
    EXPECT_EQ(packagedPassword().size(), 72);
    // The count is the table's entries plus the password, so any extra key in the package file
    // fails the test.
    EXPECT_EQ(QSettings(packageFile, Settings::format()).allKeys().size(), std::size(package) + 1);

    const QByteArray example = iniBlockOf(QStringLiteral(PICKUP_SOURCE_DIR "/README.md"));
    ASSERT_FALSE(example.isEmpty());
    TempDir dir;
    const QString path = dir.file(QStringLiteral("readme.ini"));
    // Writing the block to a file means it is read exactly as an installer copying it would read
    // it.
    writeBytes(path, example);
    const Expect readme[] = {
        {"Servers/Principal", "sql-principal.example.lan"},
        {"Servers/Mirror", "sql-mirror.example.lan"},
        {"Servers/Backup", "192.168.10.5,1433"},
        {"Database/User", "maratona.admin"},
        {"Database/Password", "..."},
        {"Database/Encrypt", "request"},
        {"Paths/CommonAppData", "/var/lib"},
    };
    for (const Expect& e : readme)
        EXPECT_EQ(show(readBack(path, QString::fromLatin1(e.key))), e.value) << e.key;
    // The README example must hold exactly these keys and no more.
    EXPECT_EQ(QSettings(path, Settings::format()).allKeys().size(), std::size(readme));
}

// A user's own file wins key by key; keys it lacks come from the system file.
TEST(SettingsFile, UserFileOverridesTheSystemFileKeyByKey) {
    TempDir dir;
    const QString user = dir.file(QStringLiteral("user"));
    const QString system = dir.file(QStringLiteral("system"));
    QDir().mkpath(user + QStringLiteral("/pickup-station"));
    QDir().mkpath(system + QStringLiteral("/pickup-station"));
    // Both scopes of the station's format are pointed at temporary folders. standardFiles then
    // reads pickup-station/pickup-station.ini under each of them.
    QSettings::setPath(Settings::format(), QSettings::UserScope, user);
    QSettings::setPath(Settings::format(), QSettings::SystemScope, system);
    writeBytes(system + QStringLiteral("/pickup-station/pickup-station.ini"),
               "[Servers]\nPrincipal=sys-a\nMirror=sys-b\n[Database]\nPassword=system;pw\n");
    writeBytes(user + QStringLiteral("/pickup-station/pickup-station.ini"),
               "[Servers]\nPrincipal=user-a\\I,1500\n[Paths]\nCommonAppData=/srv/x\n");
    // Keys are resolved one at a time: first from the user file, then the system file, then the
    // defaults.
    const Settings s = Settings::standardFiles();
    EXPECT_EQ(show(s.value(Settings::PrincipalServer)), "user-a\\I,1500");
    EXPECT_EQ(show(s.value(Settings::MirrorServer)), "sys-b");
    // The user file only sets Principal and the system file sets no Backup, so Backup falls back
    // to its default.
    EXPECT_EQ(show(s.value(Settings::BackupServer)), "localhost"); // in neither: the default
    EXPECT_EQ(show(s.value(Settings::DatabasePassword)), "system;pw");
    EXPECT_EQ(show(s.value(Settings::CommonAppDataFolder)), "/srv/x");
    // The files are listed in the order they are looked up, user first.
    EXPECT_EQ(s.files(), (QStringList{user + QStringLiteral("/pickup-station/pickup-station.ini"),
                                      system + QStringLiteral("/pickup-station/pickup-station.ini")}));
    EXPECT_FALSE(s.fileProblem().has_value());
}

TEST(SettingsFile, AFileThatCannotBeUsedIsNamedWithTheReason) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("pickup-station.ini"));
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder in its place", [&] { QDir().mkpath(path); }, "folder"},
        {"garbage", [&] { writeBytes(path, "\x01\x02 this is no settings\nfile\n"); }, "line 1"},
        {"no permission to read it",
         [&] {
             writeBytes(path, "[Servers]\nPrincipal=a\n");
             // Write-only for the owner, so opening the file for reading fails.
             QFile::setPermissions(path, QFileDevice::WriteOwner);
         },
         "cannot be opened"},
    };
    for (const Case& c : cases) {
        // Clears whatever the previous case left behind. One of the two calls always has nothing
        // to remove.
        QFile::remove(path);
        QDir().rmdir(path);
        c.make();
        // Permissions do not stop root, so that case is skipped when running as root, after make()
        // has already run.
        if (QString::fromLatin1(c.name).startsWith(QLatin1String("no permission")) && ::geteuid() == 0)
            continue; // root reads every file
        const auto problem = Settings::fromFile(path).fileProblem();
        ASSERT_TRUE(problem.has_value()) << c.name;
        EXPECT_EQ(problem->path, path) << c.name;
        EXPECT_TRUE(problem->reason.contains(QLatin1String(c.reason)))
            << c.name << ": " << show(problem->reason);
        // The status text starts with a fixed sentence and names the path, so the operator sees
        // which file failed.
        const QString line = Settings::statusText(*problem);
        EXPECT_TRUE(line.startsWith(QStringLiteral("Não foi possível ler o ficheiro de configuração")))
            << show(line);
        EXPECT_TRUE(line.contains(path)) << show(line);
    }
    // Gives the owner read access back before the file is removed and written again below.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A missing file and a good file are no problem.
    QFile::remove(path);
    // A missing file is not a problem; built-in values are used instead.
    const Settings settings = Settings::fromFile(path);
    EXPECT_FALSE(settings.fileProblem().has_value());
    writeBytes(path, "[Servers]\nPrincipal=a\n");
    EXPECT_FALSE(settings.fileProblem().has_value());
}

// The values of the settings file reach the connection exactly: the server
// forms as the driver needs them and the password character for character.
TEST(SettingsFile, ValuesReachTheConnectionIntact) {
    struct Case {
        const char* principal;
        const char* password;
        const char* host;
        const char* instance;
        int port;
    } cases[] = {
        {"sql01", "ab;cd#ef", "sql01", "", 0},
        {"192.168.10.5,1433", "a,b,c", "192.168.10.5", "", 1433},
        {"sql01\\EVENTO", "x\\y \"q\" 'r' = s", "sql01", "EVENTO", 0},
        {"sql-a.event.lan\\EVENTO,1500", "çãñ;#", "sql-a.event.lan", "EVENTO", 1500},
        {"[2001:db8::5],14333", "'quoted start", "[2001:db8::5]", "", 14333},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const QString path = freshFile(dir);
        writeBytes(path, QByteArray("[Servers]\nPrincipal=") + c.principal +
                             "\n[Database]\nPassword=" + c.password + "\n");
        const Settings s = Settings::fromFile(path);
        // An empty text means server entry 1, the principal, is usable.
        EXPECT_EQ(ServerEntryProblem(1, s), QString()) << c.principal;
        // The connection string is built and then parsed back, so each field is checked after
        // going through whatever quoting the string applies.
        const auto t = ConnectionTarget::parse(BuildConnectionString(1, s));
        EXPECT_EQ(show(t.host), c.host) << c.principal;
        EXPECT_EQ(show(t.instance), c.instance) << c.principal;
        EXPECT_EQ(t.port, c.port) << c.principal;
        EXPECT_EQ(show(t.password), c.password) << c.principal;
        // The file sets no user, so this value comes from the defaults.
        EXPECT_EQ(show(t.user), "maratona.admin");
    }
}

// The program holds no password: the package's settings file carries it. This
// test program links the same settings code as the station.
TEST(SettingsFile, NoPasswordIsBuiltIn) {
    EXPECT_EQ(Settings::defaults().value(Settings::DatabasePassword), QString());
    const QString password = packagedPassword();
    ASSERT_FALSE(password.isEmpty());
    // Reads this test program's own executable, which links the same settings code as the station.
    const QByteArray program = readBytes(QCoreApplication::applicationFilePath());
    ASSERT_FALSE(program.isEmpty());
    // The raw UTF-16 bytes of the password in the machine's byte order, in case the text is stored
    // as a wide string.
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    EXPECT_FALSE(program.contains(password.toLatin1()));
    EXPECT_FALSE(program.contains(utf16));
    // Nor any of its two halves.
    EXPECT_FALSE(program.contains(password.left(36).toLatin1()));
    EXPECT_FALSE(program.contains(password.mid(36).toLatin1()));
}

TEST(SettingsFile, AnUnusableEntryIsNamedWithItsKey) {
    TempDir dir;
    const QString path = freshFile(dir);
    // Mirror holds only blanks, and it counts as missing just like the empty entries.
    writeBytes(path, "[Servers]\nPrincipal=\nMirror=  \nBackup=\n[Database]\nPassword=x\n");
    const Settings settings = Settings::fromFile(path);
    const struct {
        int item;
        const char* text;
    } cases[] = {
        {1, "Servidor 1 - Principal: falta o servidor em Servers/Principal. Chame o técnico."},
        {2, "Servidor 2 - Mirrored: falta o servidor em Servers/Mirror. Chame o técnico."},
        {3, "Servidor 3 - Backup (local): falta o servidor em Servers/Backup. Chame o técnico."},
        {0, "Servidor 1 - Principal: falta o servidor em Servers/Principal. Chame o técnico."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(ServerEntryProblem(c.item, settings)), c.text) << c.item;
}

// Whatever the writer accepts, the reader gives back: maps of many shapes,
// drawn with a fixed seed so that a failure repeats.
TEST(SettingsFile, WhatIsWrittenIsReadBackForManyMaps) {
    // The alphabet mixes INI syntax characters, quotes, a tab and non-ASCII letters, so the
    // generated keys and values test quoting and escaping.
    const QString alphabet = QStringLiteral("aZ09 ;#=,\\\"'[]{}/.:-_çãñ€ł\t");
    // A fixed seed draws the same maps on every run.
    std::mt19937 random(20261213);
    // Both bounds are included in the range.
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    auto text = [&](int length) {
        QString s;
        for (int i = 0; i < length; ++i)
            s += alphabet.at(pick(0, int(alphabet.size()) - 1));
        return s;
    };
    int written = 0;
    for (int round = 0; round < 2000; ++round) {
        QSettings::SettingsMap map;
        const int keys = pick(1, 6);
        for (int k = 0; k < keys; ++k) {
            // About one key in four has no section, because pick(0, 3) is 0 a quarter of the time.
            // Slashes are removed so that the only slash is the separator added below.
            const QString section = pick(0, 3) == 0 ? QString() : text(pick(1, 6)).remove(QLatin1Char('/'));
            const QString key = text(pick(1, 6)).remove(QLatin1Char('/'));
            // A key drawn twice keeps its last value, because the map overwrites it.
            map.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, text(pick(0, 12)));
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // writeFile returns false when a key or value cannot be written in the format. Such maps
        // are skipped and not counted.
        if (!Settings::writeFile(buffer, map))
            continue; // a key or value the format cannot hold
        ++written;
        QSettings::SettingsMap back;
        QString why;
        // Anything writeFile produced must be accepted by parse.
        ASSERT_TRUE(Settings::parse(buffer.data(), back, &why)) << why.toStdString() << "\n"
                                                                << buffer.data().toStdString();
        QMap<QString, QString> expected, got;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // A key under "General/", matched in any letter case, reads back without its section.
            // For example, "general/ab" is expected back as "ab", with the first 8 characters
            // dropped.
            const QString k = it.key().startsWith(QLatin1String("General/"), Qt::CaseInsensitive)
                                  ? it.key().mid(8)
                                  : it.key();
            expected.insert(k, it.value().toString());
        }
        for (auto it = back.cbegin(); it != back.cend(); ++it)
            got.insert(it.key(), it.value().toString());
        // When stripping the prefix made two keys collide, the expected map is shorter than the
        // one written, and that round is skipped.
        if (expected.size() != map.size())
            continue; // a "General/" key met its top-level twin
        // Values are compared as strings.
        ASSERT_EQ(got, expected) << buffer.data().toStdString();
    }
    // Most maps can be written: the test is not vacuous.
    EXPECT_GT(written, 100);
}

// A yes/no key as installers type it; a typo keeps the default and says so.
TEST(SettingsFile, YesNoKeysReadAsInstallersWriteThem) {
    struct Case {
        const char* line; // nullptr: the key is absent
        bool on;
        bool understood;
    } cases[] = {
        {nullptr, true, true},         {"Enabled=yes", true, true}, {"Enabled=Sim", true, true},
        {"Enabled= 1 ", true, true},   {"Enabled=no", false, true}, {"Enabled=NÃO", false, true},
        {"Enabled=nao", false, true},  {"Enabled=off", false, true}, {"Enabled=0", false, true},
        {"Enabled=nop", true, false},  {"Enabled=", true, false},
    };
    TempDir dir;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(absent)");
        const QString path = dir.file(QStringLiteral("station-%1.ini").arg(i++));
        // The absent case still writes a file, one with only an unrelated key, so Offline/Enabled
        // is truly missing from an existing file.
        writeBytes(path, c.line ? "[Offline]\n" + QByteArray(c.line) + "\n" : QByteArray("[Paths]\nJournal=\n"));
        bool understood = false;
        // flag returns the resolved value and reports through the pointer whether the text was
        // recognised.
        EXPECT_EQ(Settings::fromFile(path).flag(Settings::OfflineEnabled, &understood), c.on);
        EXPECT_EQ(understood, c.understood);
    }
}

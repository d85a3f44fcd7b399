/*
 * Reads the station's INI settings through its own QSettings format, whose parser is stricter than
 * Qt's: it refuses NUL bytes, text that is not UTF-8, and any line that is not a comment, a
 * [section] or key=value. The writer refuses any map the parser could not read back the same. The
 * kKeys table gives every key its full name and default, so value() returns the file's entry or
 * that default. Other members scan the listed files and report, as Portuguese status text, a file
 * that exists but cannot be used, no file at all, or a key outside the table.
 */
#include "desk/Settings.h"

#include "report/Secrets.h"
#include "desk/DeskLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {
// name is the full "Section/Key" path. kKeys is indexed by the Key value, so the table's order
// must follow that of the keys.
struct KeyInfo {
    const char* name;
    const char* defaultValue;
};

// One table of keys with their defaults. There is no default password: the
// package's settings file, readable only by root and the station's group,
// carries it.
constexpr KeyInfo kKeys[] = {
    {"Servers/Principal", "localhost"},  {"Servers/Mirror", "localhost"}, {"Servers/Backup", "localhost"},
    {"Database/User", "maratona.admin"}, {"Database/Password", ""},       {"Paths/CommonAppData", "/var/lib"},
    {"Database/Encrypt", "request"},     {"Paths/Journal", ""},          {"Offline/Enabled", "yes"},
    {"Desk/Folder", "/var/lib/pickup-station"}, {"Desk/Name", ""},
};

// Organization and application together give QSettings its standard user and system file
// locations.
const QString kOrganization = QStringLiteral("pickup-station");
const QString kApplication = QStringLiteral("pickup-station");

// The section "[General]" is where Qt's own INI writer puts keys that have no
// group; reading it as the top level keeps such files meaning what they meant.
QString sectionPrefix(const QString& section) {
    // "[general]" in any case maps to the top level; "Servers" becomes the prefix "Servers/".
    if (section.isEmpty() || section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return QString();
    return section + QLatin1Char('/');
}

QStringList standardFilePaths() {
    // Only fileName() is taken from these objects; the paths are listed user first, then system.
    const QSettings user(Settings::format(), QSettings::UserScope, kOrganization, kApplication);
    const QSettings system(Settings::format(), QSettings::SystemScope, kOrganization, kApplication);
    return {user.fileName(), system.fileName()};
}
} // namespace

Settings::Settings(std::unique_ptr<QSettings> settings, QStringList files)
    : m_settings(std::move(settings)), m_files(std::move(files)) {
    // The password is handed to Secrets as soon as any Settings is built, before anything else can
    // read it.
    Secrets::registerSecret(value(DatabasePassword));
}

QString Settings::keyName(Key key) {
    return QString::fromLatin1(kKeys[key].name);
}

// " Sim " lowers to "sim" and gives true. "NÃO" lowers to "não" and gives false. For "maybe",
// understood is set false and the result is whether the key's default is a yes word;
// Offline/Enabled, whose default is "yes", then reads true.
bool Settings::flag(Key key, bool* understood) const {
    static const QStringList yes = {QStringLiteral("yes"), QStringLiteral("sim"), QStringLiteral("1"),
                                    QStringLiteral("true"), QStringLiteral("on")};
    static const QStringList no = {QStringLiteral("no"),  QStringLiteral("não"),   QStringLiteral("nao"),
                                   QStringLiteral("0"),   QStringLiteral("false"), QStringLiteral("off")};
    const QString v = value(key).trimmed().toLower();
    if (understood)
        *understood = true;
    if (yes.contains(v))
        return true;
    if (no.contains(v))
        return false;
    if (understood)
        *understood = false;
    return yes.contains(defaultValue(key));
}

QString Settings::defaultValue(Key key) {
    return QString::fromLatin1(kKeys[key].defaultValue);
}

// map is replaced only on success. error gets "line N: why", with N counted from 1, or just the
// reason when the whole text is refused.
bool Settings::parse(const QByteArray& bytes, QSettings::SettingsMap& map, QString* error) {
    auto fail = [error](int line, const QString& why) {
        if (error)
            *error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(why) : why;
        return false;
    };
    // The NUL check runs before decoding, so a binary file gets its own message.
    if (bytes.contains('\0'))
        return fail(0, QStringLiteral("it holds NUL bytes, it is not a text file"));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder drops a byte-order mark at the start by itself.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(0, QStringLiteral("it is not UTF-8 text"));

    QSettings::SettingsMap read;
    QString prefix;
    // Splitting on '\n' and then dropping a trailing '\r' makes CRLF files read the same as LF
    // files.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = int(i + 1);
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        // Comments are recognized only at the start of a trimmed line, so "a=b ;c" keeps ";c" in
        // the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return fail(lineNo, QStringLiteral("a section name without its closing ']'"));
            // "[ Servers ]" gives "Servers"; "[]" and "[ ]" fail as empty names.
            const QString section = line.mid(1, line.size() - 2).trimmed();
            if (section.isEmpty())
                return fail(lineNo, QStringLiteral("an empty section name"));
            prefix = sectionPrefix(section);
            continue;
        }
        // Only the first '=' splits the line, so "Password=a=b" under [Database] stores "a=b". A
        // repeated key keeps the later value. A top-level "Servers/Principal=x" reads as the same
        // key as Principal under [Servers].
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(lineNo, QStringLiteral("neither a comment, a [section] nor key=value"));
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            return fail(lineNo, QStringLiteral("a value without a key"));
        read.insert(prefix + key, line.mid(eq + 1).trimmed());
    }
    // The caller's map is assigned only here, so a failed parse leaves it untouched.
    map = std::move(read);
    return true;
}

// The hook QSettings calls; it has no way to pass on the error text.
bool Settings::readFile(QIODevice& device, QSettings::SettingsMap& map) {
    return parse(device.readAll(), map);
}

// One value or key that cannot be written returns false before anything is written, so a partial
// file is never produced.
bool Settings::writeFile(QIODevice& device, const QSettings::SettingsMap& map) {
    // Keys grouped by section, top-level keys first (they would otherwise fall
    // into the section above them).
    QMap<QString, QStringList> sections;
    // QMap keeps its keys sorted, so the empty top-level section comes first and keys within a
    // section follow key order.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString value = it.value().toString();
        // A line break or surrounding blanks cannot be written so that they read back.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
            value.trimmed() != value)
            return false;
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        // Splitting at the last '/' puts "A/B/C" under section "A/B" with key "C". parse then
        // reads "[A/B]" and C back as "A/B/C".
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        const QString key = it.key().mid(slash + 1);
        // A key may not hold '=' because parse splits at the first one. It may not start with '[',
        // ';' or '#', which parse would read as a section or a comment.
        if (key.isEmpty() || key.trimmed() != key || key.contains(QLatin1Char('=')) ||
            key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';')) ||
            key.startsWith(QLatin1Char('#')) || section.trimmed() != section ||
            section.contains(QLatin1Char('\n')))
            return false;
        sections[section].append(key + QLatin1Char('=') + value);
    }
    QByteArray out;
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
        if (!it.key().isEmpty())
            out += (out.isEmpty() ? "[" : "\n[") + it.key().toUtf8() + "]\n";
        for (const QString& line : it.value())
            out += line.toUtf8() + '\n';
    }
    // True only when every byte was written.
    return device.write(out) == out.size();
}

QSettings::Format Settings::format() {
    // The static registers the format once per process; every Settings then shares it.
    static const QSettings::Format f =
        QSettings::registerFormat(QStringLiteral("ini"), &Settings::readFile, &Settings::writeFile);
    return f;
}

Settings::~Settings() = default;

Settings Settings::standardFiles() {
    // A user-scope QSettings also falls back to the system-scope file when reading, which is why
    // both paths are listed for the problem reports.
    return Settings(std::make_unique<QSettings>(format(), QSettings::UserScope, kOrganization, kApplication),
                    standardFilePaths());
}

Settings Settings::fromFile(const QString& iniPath) {
    return Settings(std::make_unique<QSettings>(iniPath, format()), {iniPath});
}

// The file list is empty, so fileProblem, noFileFound and unknownKey never report anything.
Settings Settings::defaults() {
    // A file that does not exist: every key reads its default.
    return Settings(std::make_unique<QSettings>(QString(), format()), {});
}

QString Settings::value(Key key) const {
    // A missing key reads its default, but a key present with an empty value reads empty.
    return m_settings->value(keyName(key), defaultValue(key)).toString();
}

QString Settings::fileName() const {
    return m_settings->fileName();
}

QStringList Settings::files() const {
    return m_files;
}

// Empty and missing paths are skipped; the first problem in list order is returned.
std::optional<Settings::FileProblem> Settings::fileProblem() const {
    for (const QString& path : m_files) {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists())
            continue;
        if (info.isDir())
            return FileProblem{path, QStringLiteral("it is a folder, not a file")};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return FileProblem{path, QStringLiteral("it cannot be opened: ") + file.errorString()};
        QSettings::SettingsMap map;
        QString why;
        if (!parse(file.readAll(), map, &why))
            return FileProblem{path, QStringLiteral("it is not a settings file: ") + why};
    }
    return std::nullopt;
}

QString Settings::statusText(const FileProblem& problem) {
    return QStringLiteral("Não foi possível ler o ficheiro de configuração %1. Chame o técnico.")
        .arg(QDir::toNativeSeparators(problem.path));
}

std::optional<Settings::UnknownKey> Settings::unknownKey() const {
    QStringList sections;
    // The known sections are collected in table order: Servers, Database, Paths, Offline, Desk.
    for (const KeyInfo& k : kKeys) {
        const QString section = QString::fromLatin1(k.name).section(QLatin1Char('/'), 0, 0);
        if (!sections.contains(section))
            sections << section;
    }
    for (const QString& path : m_files) {
        QFile file(path);
        if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            continue;
        QSettings::SettingsMap map;
        // A file that does not parse is skipped here.
        if (!parse(file.readAll(), map))
            continue; // told as a file problem
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            const QString& key = it.key();
            bool known = false;
            for (const KeyInfo& k : kKeys)
                known = known || key == QLatin1String(k.name);
            if (known)
                continue;
            // A key with no '/' has the empty section, which is never known, so it is reported
            // against the list of sections.
            const QString section = key.contains(QLatin1Char('/')) ? key.section(QLatin1Char('/'), 0, 0) : QString();
            if (!sections.contains(section))
                return UnknownKey{path, key, sections, false};
            QStringList keys;
            for (const KeyInfo& k : kKeys)
                if (QString::fromLatin1(k.name).startsWith(section + QLatin1Char('/')))
                    keys << QString::fromLatin1(k.name).section(QLatin1Char('/'), 1);
            // Only the first unknown key is returned, in the map's sorted order within the first
            // file that has one. For "Database/Port", known holds User, Password and Encrypt.
            return UnknownKey{path, key, keys, true};
        }
    }
    return std::nullopt;
}

QString Settings::statusText(const UnknownKey& unknown) {
    const QString path = QDir::toNativeSeparators(unknown.path);
    // The key is split at its last '/', so "Database/Port" is named as "Port" in [Database].
    const qsizetype slash = unknown.key.lastIndexOf(QLatin1Char('/'));
    if (!unknown.sectionKnown) {
        QStringList sections;
        for (const QString& s : unknown.known)
            sections << QLatin1Char('[') + s + QLatin1Char(']');
        return QStringLiteral("A chave %1 do ficheiro de configuração %2 está fora das secções conhecidas (%3). "
                              "Chame o técnico.")
            .arg(unknown.key, path, sections.join(QStringLiteral(", ")));
    }
    const QString section = unknown.key.left(slash);
    return QStringLiteral("Chave desconhecida %1 em [%2] no ficheiro de configuração %3 (as chaves de [%2] são "
                          "%4). Chame o técnico.")
        .arg(unknown.key.mid(slash + 1), section, path, unknown.known.join(QStringLiteral(", ")));
}

std::optional<QStringList> Settings::noFileFound() const {
    // An empty list, as from defaults(), never counts as "no file".
    if (m_files.isEmpty())
        return std::nullopt;
    for (const QString& path : m_files)
        if (!path.isEmpty() && QFileInfo::exists(path))
            return std::nullopt;
    // If even one listed path exists, the result is nullopt. Otherwise the whole list is returned,
    // for noFileText to join with " e ".
    return m_files;
}

QString Settings::noFileText(const QStringList& looked) {
    QStringList shown;
    for (const QString& path : looked)
        shown << QDir::toNativeSeparators(path);
    return QStringLiteral("Não há ficheiro de configuração (procurado em %1). Chame o técnico.")
        .arg(shown.join(QStringLiteral(" e ")));
}

// Only files that set the password key are checked. Others are warned about when their others-read
// bit is set; nothing is changed and nothing is returned.
void Settings::checkPasswordFilePermissions() const {
    for (const QString& path : m_files) {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        // Read with the same format, so the key names match those parse produces.
        const QSettings file(path, format());
        if (!file.contains(keyName(DatabasePassword)))
            continue;
        if (QFile::permissions(path) & QFileDevice::ReadOther)
            qCWarning(lcDesk) << "the settings file" << path
                                 << "holds the database password and can be read by every user;"
                                 << "restrict it, e.g. chmod 640 and a group for the station";
    }
}

/*
 * Reads an OLE DB style connection string into a ConnectionTarget and writes the DSN-less ODBC
 * string for the FreeTDS driver. splitPieces cuts the text into pairs with trimmed, lowercased
 * keys; parse() dispatches on each key, and parseDataSource chooses between an embedded database
 * file ("sqlite:") and a SQL Server host with an optional instance and port. Every refusal throws
 * an AppError numbered kErrInvalidConnectionString. odbcConnectString wraps user values in braces,
 * which is why parse() refuses any value holding "};". ConnectionStringValue goes the other way,
 * quoting a value so that splitPieces reads it back as given.
 */
#include "db/ConnectionString.h"

#include "report/AppError.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

AppError badString(const QString& why) {
    return AppError(kErrInvalidConnectionString, QStringLiteral("Invalid connection string: ") + why);
}

// Splits "k=v;k=v" honouring values quoted with ' or ", which may hold ';'
// and their own quote doubled.
QList<QPair<QString, QString>> splitPieces(const QString& text) {
    QList<QPair<QString, QString>> pieces;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        // A stretch with no '=' before the next ';' is allowed only when blank, as in "a=1;;b=2"
        // or a trailing ';'. For "a=1;junk;b=2" the stray "junk" throws, naming piece 2 because
        // one piece has been read.
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // The stray text is not quoted: it may be the tail of a password
            // that held a ';'.
            if (!text.mid(i, semi < 0 ? n - i : semi - i).trimmed().isEmpty())
                throw badString(QStringLiteral("piece %1 has no '='").arg(pieces.size() + 1));
            i = semi < 0 ? n : semi + 1;
            continue;
        }
        // Trimming and lowering the key lets " Data Source " match "data source" in parse().
        const QString key = text.mid(i, eq - i).trimmed().toLower();
        qsizetype v = eq + 1;
        while (v < n && text.at(v).isSpace())
            ++v;
        if (key.isEmpty())
            throw badString(QStringLiteral("a piece without a key"));
        qsizetype end;
        QString value;
        // Example: pwd='a;b''c' gives a;b'c. The doubled quote adds one quote, and the ';' inside
        // the quotes does not end the piece.
        if (v < n && (text.at(v) == QLatin1Char('"') || text.at(v) == QLatin1Char('\''))) {
            // Inside quotes a doubled quote stands for one.
            const QChar q = text.at(v);
            qsizetype p = v + 1;
            bool closed = false;
            while (p < n) {
                if (text.at(p) == q) {
                    if (p + 1 < n && text.at(p + 1) == q) {
                        value += q;
                        p += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                value += text.at(p++);
            }
            if (!closed)
                throw badString(QStringLiteral("an unterminated quoted value for \"%1\"").arg(key));
            // The search starts past the closing quote. Anything but blanks before the next ';',
            // as in "pwd='x' y;", throws.
            end = text.indexOf(QLatin1Char(';'), p + 1);
            if (end < 0)
                end = n;
            if (!text.mid(p + 1, end - p - 1).trimmed().isEmpty())
                throw badString(QStringLiteral("text after the quoted value for \"%1\"").arg(key));
        } else {
            end = text.indexOf(QLatin1Char(';'), v);
            if (end < 0)
                end = n;
            // An unquoted value loses its blanks at either end, which is why ConnectionStringValue
            // quotes such a value.
            value = text.mid(v, end - v).trimmed();
        }
        pieces.append({key, value});
        // When the piece was the last one, end is n and this moves i past it, ending the loop.
        i = end + 1;
    }
    return pieces;
}

void parseDataSource(ConnectionTarget& t, const QString& source) {
    // Any "word:" prefix counts as a scheme, and only "tcp:" is stripped. So "sql01:1433" (a colon
    // where the port takes a comma) is refused here rather than read as a host.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    if (source.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive)) {
        t.engine = ConnectionTarget::Engine::Embedded;
        // Seven characters is the length of "sqlite:".
        t.path = source.mid(7).trimmed();
        if (t.path.isEmpty())
            throw badString(QStringLiteral("Data Source \"sqlite:\" names no file"));
        // A relative path would depend on the folder the station was started from.
        if (!QFileInfo(t.path).isAbsolute())
            throw badString(
                QStringLiteral("the database file \"%1\" is not a full path (it must start with /)")
                    .arg(t.path));
        return;
    }
    QString rest = source;
    if (rest.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        rest = rest.mid(4);
    else if (scheme.match(rest).hasMatch())
        throw badString(QStringLiteral("unknown Data Source form \"%1\"").arg(source));

    t.engine = ConnectionTarget::Engine::SqlServer;
    // The port is cut off at the comma before the instance at the backslash. For example,
    // "tcp:sql01\EVENTO,1500" gives port 1500, instance EVENTO and host sql01.
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        bool ok = false;
        const int port = rest.mid(comma + 1).trimmed().toInt(&ok);
        // toInt fails on empty text, so "sql01," throws as a bad port.
        if (!ok || port <= 0 || port > 65535)
            throw badString(QStringLiteral("bad port in Data Source \"%1\"").arg(source));
        t.port = port;
        rest = rest.left(comma);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        t.instance = rest.mid(slash + 1).trimmed();
        rest = rest.left(slash);
        if (t.instance.isEmpty())
            throw badString(QStringLiteral("empty instance name in Data Source \"%1\"").arg(source));
    }
    t.host = rest.trimmed();
    static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9._\\-\\[\\]:()%]+$"));
    // An empty host, or one holding a character outside the set (such as a blank inside the name),
    // throws.
    if (t.host.isEmpty() || !hostChars.match(t.host).hasMatch())
        throw badString(QStringLiteral("unknown Data Source form \"%1\"").arg(source));
}

// ODBC values in braces survive ';' and '='. The FreeTDS driver takes a
// braced value up to the first "};" as it stands, a '}' inside included, and
// does not undo doubled braces; parse() refuses the one text that cannot be
// carried this way.
QString braced(const QString& value) {
    return QLatin1Char('{') + value + QLatin1Char('}');
}

// Checks a value that odbcConnectString will brace, so that the driver's first "};" cannot end the
// value early.
void requireBraceable(const QString& value, const char* what) {
    if (value.contains(QLatin1String("};")))
        throw badString(QStringLiteral("the %1 holds \"};\", which the database driver cannot be given")
                            .arg(QLatin1String(what)));
}

} // namespace

ConnectionTarget ConnectionTarget::parse(const QString& connectionString) {
    ConnectionTarget t;
    bool haveSource = false;
    // A key given twice keeps its last value for the simple fields.
    for (const auto& [key, value] : splitPieces(connectionString)) {
        if (key == QLatin1String("data source") || key == QLatin1String("server") ||
            key == QLatin1String("address") || key == QLatin1String("addr")) {
            // haveSource follows the last source piece. A source piece left empty after a filled
            // one therefore makes parse() throw.
            haveSource = !value.isEmpty();
            if (haveSource)
                parseDataSource(t, value);
        } else if (key == QLatin1String("user id") || key == QLatin1String("uid")) {
            t.user = value;
        } else if (key == QLatin1String("password") || key == QLatin1String("pwd")) {
            t.password = value;
        } else if (key == QLatin1String("initial catalog") || key == QLatin1String("database")) {
            t.catalog = value;
        } else if (key == QLatin1String("encrypt")) {
            // Only these two words pass. Anything else, such as "true", throws rather than being
            // read as no encryption.
            const QString level = value.trimmed().toLower();
            if (level != QLatin1String("request") && level != QLatin1String("require"))
                throw badString(QStringLiteral("Encrypt must be \"request\" or \"require\""));
            t.encryptRequired = level == QLatin1String("require");
        } else if (key == QLatin1String("connect timeout") || key == QLatin1String("connection timeout")) {
            bool ok = false;
            const int seconds = value.toInt(&ok);
            // An empty value fails toInt and throws; zero seconds is accepted.
            if (!ok || seconds < 0)
                throw badString(QStringLiteral("Connect Timeout is not a whole number of seconds"));
            t.connectTimeout = seconds;
        }
    }
    if (!haveSource)
        throw badString(QStringLiteral("no Data Source piece"));
    // These checks run after all pieces are read, so the order of the pieces does not matter.
    requireBraceable(t.user, "user name");
    requireBraceable(t.password, "password");
    requireBraceable(t.catalog, "catalog");
    return t;
}

QString ConnectionTarget::odbcConnectString() const {
    QString s = QStringLiteral("DRIVER=") + braced(freeTdsDriverPath()) + QLatin1Char(';');
    // A named instance has been turned into its port before this is asked for.
    s += QStringLiteral("Server=") + braced(host) + QLatin1Char(';');
    // A port of 0 (none given) becomes 1433.
    s += QStringLiteral("Port=") + QString::number(port > 0 ? port : 1433) + QLatin1Char(';');
    if (!catalog.isEmpty())
        s += QStringLiteral("Database=") + braced(catalog) + QLatin1Char(';');
    s += QStringLiteral("UID=") + braced(user) + QLatin1Char(';');
    s += QStringLiteral("PWD=") + braced(password) + QLatin1Char(';');
    s += QStringLiteral("TDS_Version=7.4;ClientCharset=UTF-8;");
    // Without it the driver encrypts when the server offers to (FreeTDS's
    // "request"); with it a server that cannot encrypt is refused.
    if (encryptRequired)
        s += QStringLiteral("Encryption=require;");
    return s;
}

QString ConnectionStringValue(const QString& value) {
    // A value passes bare only when splitPieces would read it back unchanged. That means it holds
    // no ';', does not start with either quote, and has no blanks at its ends.
    const bool plain = !value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('"')) &&
                       !value.startsWith(QLatin1Char('\'')) && value.trimmed() == value;
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString freeTdsDriverPath() {
    // The lambda runs once per process, so the chosen path is fixed from the first call on. When
    // no candidate exists it falls back to the first candidate, and the driver load fails later
    // under that path.
    static const QString path = [] {
        const QStringList candidates{QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"),
                                     QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so"),
                                     QStringLiteral("/usr/lib/odbc/libtdsodbc.so")};
        for (const QString& c : candidates)
            if (QFileInfo::exists(c))
                return c;
        return candidates.front();
    }();
    return path;
}

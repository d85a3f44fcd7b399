// Input: byte 0 picks the literal kind (0..8, so unlisted kinds are hit too),
// byte 1 the desk and the value's type, the rest is the payload: the text
// (UTF-8 or raw UTF-16), the bytes of a double or of a whole number, or the
// fields of a date. Every literal must be well-formed T-SQL of its kind.

#include "report/AppError.h"
#include "values/SqlLiteral.h"
#include "values/UserLocale.h"
#include "values/ValueText.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Prints what went wrong, the kind, the value's text and the literal, then aborts so the fuzzer
// keeps the input as a crash.
[[noreturn]] void fail(const char* what, const QString& literal, const Value& v, int kind) {
    std::fprintf(stderr, "%s\nkind %d, value text \"%s\"\nliteral \"%s\"\n", what, kind,
                 ValueText(v).toUtf8().constData(), literal.toUtf8().constData());
    std::abort();
}

// One quoted string, or strings joined by the escape form; gives the text the
// server will see, or nothing when the literal is malformed.
std::optional<QString> unquote(const QString& literal) {
    // A literal that does not open with a quote is malformed.
    if (!literal.startsWith(QLatin1Char('\'')))
        return std::nullopt;
    QString out;
    qsizetype i = 1;
    for (;;) {
        // The next quote ends a run of plain text. If it is the last character the literal is
        // complete; otherwise the escape form must begin at that quote, and it adds one apostrophe
        // to the text.
        const qsizetype close = literal.indexOf(QLatin1Char('\''), i);
        if (close < 0)
            return std::nullopt;
        out += literal.mid(i, close - i);
        if (close == literal.size() - 1)
            return out;
        if (QStringView(literal).mid(close).startsWith(kApostropheEscape)) {
            out += QLatin1Char('\'');
            i = close + kApostropheEscape.size();
        } else {
            return std::nullopt;
        }
    }
}

// Caches the desk in use, starting from −1 so the first call always applies one; the locale is
// changed only when the input asks for the other desk.
void setDesk(bool pt) {
    static int current = -1;
    if (current == int(pt))
        return;
    current = int(pt);
    if (pt) {
        setUserLocale(QLocale(QLocale::Portuguese, QLocale::Portugal));
        setUserLocaleSymbols(QStringLiteral(","), QStringLiteral("."));
    } else {
        setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
}

// type % 7 picks the type. 0 reads UTF-8 text and 1 raw UTF-16, dropping an odd last byte. 2 and 3
// copy up to 8 bytes into a double or a qint64, leaving the rest zero. 4 is a boolean from the low
// bit, 5 a date and time, and 6 a null Value.
Value makeValue(uint8_t type, const uint8_t* p, size_t n) {
    switch (type % 7) {
    case 0:
        return Value(QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(n)));
    case 1:
        return Value(QString(reinterpret_cast<const QChar*>(p), qsizetype(n / 2)));
    case 2: {
        double d = 0;
        std::memcpy(&d, p, std::min(n, sizeof d));
        return Value(d);
    }
    case 3: {
        qint64 i = 0;
        std::memcpy(&i, p, std::min(n, sizeof i));
        return Value(i);
    }
    case 4:
        return Value(n > 0 && (p[0] & 1));
    case 5: {
        uint8_t f[8] = {};
        std::memcpy(f, p, std::min(n, sizeof f));
        // Little-endian signed 16-bit year: bytes E2 07 give 0x07E2 = 2018. Month % 14 and day %
        // 33 also reach 0, 13 and 32, so dates that do not exist are produced.
        const int year = int(int16_t(f[0] | (f[1] << 8)));
        return Value(QDateTime(QDate(year, f[2] % 14, f[3] % 33), QTime(f[4] % 25, f[5] % 61, f[6] % 61)));
    }
    default:
        return Value();
    }
}

void checkNumber(const QString& literal, const Value& v, int kind) {
    // Decimal: no leading zeros and no trailing zero after the point, so "12.5" and "-0.25" pass
    // while "012" and "12.50" fail. Floating: one nonzero digit before the point and a signed
    // exponent, as "1.5E+20".
    static const QRegularExpression decimal(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]*[1-9])?$"));
    static const QRegularExpression floating(QStringLiteral("^-?[1-9](\\.[0-9]*[1-9])?E[+-][0-9]+$"));
    // Null passes for a boolean, a blank text or a value that is no number; it fails for anything
    // IsNumberText accepts.
    if (literal == QLatin1String("null")) {
        if (v.kind() != Value::Kind::Boolean && !trimSpaces(ValueText(v)).isEmpty() && IsNumberText(v))
            fail("a number came out null", literal, v, kind);
        return;
    }
    if (v.kind() == Value::Kind::Boolean) {
        if (literal != (v.asBoolean() ? QLatin1String("1") : QLatin1String("0")))
            fail("boolean", literal, v, kind);
        return;
    }
    if (!IsNumberText(v))
        fail("a literal for something that is no number", literal, v, kind);
    if (floating.match(literal).hasMatch())
        return;
    if (!decimal.match(literal).hasMatch())
        fail("malformed number", literal, v, kind);
    // Counts digits as the 38-digit limit of T-SQL decimals does: the zero in "0." or "-0." is not
    // counted, so "-0.25" counts 2.
    qsizetype digits = 0;
    for (QChar c : literal)
        digits += c.isDigit() ? 1 : 0;
    if (literal.startsWith(QLatin1String("0.")) || literal.startsWith(QLatin1String("-0.")))
        --digits;
    if (digits > 38)
        fail("decimal constant beyond 38 digits", literal, v, kind);
}

void checkDate(const QString& literal, const Value& v, int kind) {
    static const QRegularExpression day(
        QStringLiteral("^CONVERT\\(DATETIME,'([0-9]{4}-[0-9]{2}-[0-9]{2})',102\\)$"));
    static const QRegularExpression dayTime(QStringLiteral(
        "^CONVERT\\(DATETIME,'([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})',102\\)$"));
    if (literal == QLatin1String("null"))
        return;
    // Kind 1 expects a date alone, any other kind a date with a time.
    const auto m = (kind == 1 ? day : dayTime).match(literal);
    if (!m.hasMatch())
        fail("malformed date", literal, v, kind);
    const QString inner = m.captured(1);
    // The regular expression passes "2018-02-30", so the text is parsed back to confirm that the
    // date exists.
    const QDateTime parsed =
        kind == 1 ? QDateTime(QDate::fromString(inner, QStringLiteral("yyyy-MM-dd")), QTime(0, 0))
                  : QDateTime::fromString(inner, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!parsed.isValid())
        fail("no such date", literal, v, kind);
}

void checkText(const QString& literal, const Value& v, int kind) {
    const QString trimmed = trimSpaces(ValueText(v));
    // Blank or null text must give null for kind 3, an empty quoted string for kind 4 and a quoted
    // '%%' for kind 6.
    if (trimmed.isEmpty() || v.isNull()) {
        const char* blank = kind == 3 ? "null" : kind == 4 ? "''" : "'%%'";
        if (literal != QLatin1String(blank))
            fail("blank", literal, v, kind);
        return;
    }
    const auto inner = unquote(literal);
    if (!inner)
        fail("malformed quoted text", literal, v, kind);
    QString expected = trimmed;
    // Kind 6 turns each space into % and wraps the text in %, so "ana d'ar silva" must unquote to
    // "%ana%d'ar%silva%".
    if (kind == 6)
        expected = QLatin1Char('%') + expected.replace(QLatin1Char(' '), QLatin1Char('%')) + QLatin1Char('%');
    if (*inner != expected)
        fail("the server would see another text", literal, v, kind);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // Nine kinds, 0 to 8. Kinds 0 and 8 are outside the listed ones and must give an empty
    // literal.
    const int kind = data[0] % 9;
    setDesk(data[1] & 1);
    const Value v = makeValue(data[1] >> 1, data + 2, size - 2);

    IsNumberText(v);
    QString literal;
    try {
        literal = SqlValue(v, kind);
    } catch (const AppError& e) {
        // The only error allowed is an overflow of a numeric kind on a value whose text has a
        // minus sign; any other AppError aborts.
        if ((kind == 2 || kind == 7) && e.number() == ErrNo::Overflow &&
            ValueText(v).contains(QLatin1Char('-')))
            return 0;
        fail("unexpected error", e.description(), v, kind);
    }
    switch (kind) {
    case 1:
    case 5:
        checkDate(literal, v, kind);
        break;
    case 2:
    case 7:
        checkNumber(literal, v, kind);
        break;
    case 3:
    case 4:
    case 6:
        checkText(literal, v, kind);
        break;
    // Kinds 0 and 8 must give an empty literal; any text here aborts.
    default:
        if (!literal.isEmpty())
            fail("unlisted kind gave a literal", literal, v, kind);
    }
    return 0;
}

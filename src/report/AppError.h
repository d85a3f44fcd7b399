#pragma once

#include <QString>
#include <exception>

// Error numbers the station raises or inspects. They follow the numbering the
// database and runtime layers have always used, so that filters such as
// "3709 is not worth a report" keep their meaning.
namespace ErrNo {
constexpr int None = 0;
constexpr int InvalidProcedureCall = 5;
constexpr int Overflow = 6;
constexpr int SubscriptOutOfRange = 9;
constexpr int TypeMismatch = 13;
constexpr int FileNotFound = 53;
constexpr int BadFileMode = 54;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
constexpr int InvalidPropertyValue = 380;
constexpr int CannotCreateComponent = 429;
constexpr int ItemNotFound = 3265;         // no such column in the recordset
constexpr int ObjectClosed = 3704;         // operation not allowed when the object is closed
constexpr int ObjectOpen = 3705;           // operation not allowed when the object is open or connecting
constexpr int ConnectionClosed = 3709;     // operation on a closed or invalid connection
constexpr int ProviderError = -2147467259; // generic provider failure (0x80004005)
} // namespace ErrNo

// The one error type of the station: a number and a description, as every
// error report and operator message expects them.
class AppError : public std::exception {
public:
    AppError(int number, QString description);

    int number() const noexcept { return m_number; }
    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_number;
    QString m_description;
    QByteArray m_what;
};

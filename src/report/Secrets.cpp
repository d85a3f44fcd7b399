#include "report/Secrets.h"

#include <QStringList>
#include <mutex>

namespace {
std::mutex& secretsMutex() {
    static std::mutex m;
    return m;
}
QStringList& secrets() {
    static QStringList s;
    return s;
}
QtMessageHandler previousHandler = nullptr;

void redactingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousHandler)
        previousHandler(type, context, Secrets::redact(message));
}
} // namespace

namespace Secrets {
void registerSecret(const QString& secret) {
    // Very short secrets would blank out ordinary words; the password setting
    // is long, and a short one still gets its own warning from the settings.
    if (secret.size() < 4)
        return;
    std::lock_guard lock(secretsMutex());
    if (!secrets().contains(secret))
        secrets().append(secret);
}

void clear() {
    std::lock_guard lock(secretsMutex());
    secrets().clear();
}

QString redact(QString text) {
    std::lock_guard lock(secretsMutex());
    for (const QString& s : secrets())
        text.replace(s, QStringLiteral("********"));
    return text;
}

void installRedactingMessageHandler() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(redactingHandler); });
}
} // namespace Secrets

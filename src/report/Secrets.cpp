#include "report/Secrets.h"

#include <QStringList>
#include <algorithm>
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
} // namespace

namespace Secrets {
void registerSecret(const QString& secret) {
    // A short secret masks every place its letters appear, ordinary words
    // included: an unreadable word in a log is the lesser harm.
    if (secret.isEmpty())
        return;
    std::lock_guard lock(secretsMutex());
    if (secrets().contains(secret))
        return;
    // Longest first, so that a secret holding another one is masked whole.
    auto at = std::find_if(secrets().begin(), secrets().end(),
                           [&](const QString& s) { return s.size() < secret.size(); });
    secrets().insert(at, secret);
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

} // namespace Secrets

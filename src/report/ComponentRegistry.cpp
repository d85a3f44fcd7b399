/*
 * Keeps one process-wide table from lower-cased identifier to factory, guarded by one mutex;
 * registering, removing and looking up each take the lock, and create() builds a new component on
 * every call.
 */
#include "report/ComponentRegistry.h"

#include "report/AppError.h"

#include <QHash>
#include <mutex>

namespace {
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
QHash<QString, ComponentRegistry::Factory>& factories() {
    static QHash<QString, ComponentRegistry::Factory> f;
    return f;
}
} // namespace

void ComponentRegistry::registerFactory(const QString& progId, Factory factory) {
    std::lock_guard lock(registryMutex());
    // Lower-casing makes lookups case-blind: "ErrorReporting.General" and "errorreporting.general"
    // are one entry, and a second registration replaces the first.
    factories().insert(progId.toLower(), std::move(factory));
}

void ComponentRegistry::unregister(const QString& progId) {
    std::lock_guard lock(registryMutex());
    factories().remove(progId.toLower());
}

ComponentRegistry::Factory ComponentRegistry::factory(const QString& progId) {
    std::lock_guard lock(registryMutex());
    return factories().value(progId.toLower());
}

std::unique_ptr<IErrorReporting> ComponentRegistry::create(const QString& progId) {
    Factory factory;
    {
        std::lock_guard lock(registryMutex());
        factory = factories().value(progId.toLower());
    }
    std::unique_ptr<IErrorReporting> component;
    if (factory)
        component = factory();
    if (!component)
        throw AppError(ErrNo::CannotCreateComponent, QStringLiteral("ActiveX component can't create object"));
    return component;
}

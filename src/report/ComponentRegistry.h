#pragma once

#include "report/ErrorReporting.h"

#include <QString>
#include <functional>
#include <memory>

// Resolves a programmatic identifier to a factory, as a platform component
// registry would. An identifier with no factory cannot be created:
// create() then raises AppError 429, and callers treat that as "component not
// installed".
class ComponentRegistry {
public:
    using Factory = std::function<std::unique_ptr<IErrorReporting>()>;

    static void registerFactory(const QString& progId, Factory factory);
    static void unregister(const QString& progId);
    // The factory registered under progId, or an empty one.
    static Factory factory(const QString& progId);

    // Throws AppError(ErrNo::CannotCreateComponent) when nothing is registered
    // under progId or the factory gives nothing.
    static std::unique_ptr<IErrorReporting> create(const QString& progId);
};

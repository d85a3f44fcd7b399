/*
 * Keeps the Tag in a dynamic property named "Tag"; a null control reads as empty text and ignores
 * writes.
 */
#include "values/Tag.h"

#include <QVariant>

namespace {
constexpr char kTagProperty[] = "Tag";
}

QString Tag(const QObject* control) {
    return control ? control->property(kTagProperty).toString() : QString();
}

void setTag(QObject* control, const QString& text) {
    if (control)
        control->setProperty(kTagProperty, text);
}

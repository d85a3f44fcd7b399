/*
 * Test doubles for the layout pass. FakeControl keeps its geometry in plain fields and logs each
 * setter call as a string in writes, so a test can check both where a control ended up and the
 * exact order in which it was written. A negative Width or Height throws AppError before anything
 * is logged or stored. FakeForm exposes its size and WindowState as public fields that a test
 * changes between passes. It seeds the inherited recorded size and counts how often its size is
 * read.
 */
#pragma once

#include "report/AppError.h"
#include "layout/LayoutControl.h"

#include <QString>
#include <QStringList>

// A control that logs every write ("hide", "show", "Left=200", ...) and refuses
// a negative Width or Height as the window system does.
class FakeControl : public LayoutControl {
public:
    FakeControl(float left = 0, float top = 0, float width = 0, float height = 0, bool visible = true)
        : m_left(left), m_top(top), m_width(width), m_height(height), m_visible(visible) {}

    float Left() const override { return m_left; }
    float Top() const override { return m_top; }
    float Width() const override { return m_width; }
    float Height() const override { return m_height; }
    bool Visible() const override { return m_visible; }

    void setLeft(float v) override {
        record(QStringLiteral("Left"), v);
        m_left = v;
    }
    void setTop(float v) override {
        record(QStringLiteral("Top"), v);
        m_top = v;
    }
    void setWidth(float v) override {
        // The refusal comes before record, so a refused size leaves neither a log entry nor a
        // changed field. The Frame1 log therefore ends just before the failing write.
        refuseNegative(v);
        record(QStringLiteral("Width"), v);
        m_width = v;
    }
    void setHeight(float v) override {
        refuseNegative(v);
        record(QStringLiteral("Height"), v);
        m_height = v;
    }
    void setVisible(bool v) override {
        writes.append(v ? QStringLiteral("show") : QStringLiteral("hide"));
        m_visible = v;
    }

    QStringList writes;

private:
    void record(const QString& property, float v) {
        // Formatting with 'g' and 12 significant digits prints whole twips without decimals and
        // keeps halves, for example 200 becomes "Left=200" and 9000.5 becomes "Left=9000.5". Tests
        // build their expected strings the same way.
        writes.append(property + QLatin1Char('=') + QString::number(double(v), 'g', 12));
    }
    static void refuseNegative(float v) {
        if (v < 0)
            throw AppError(ErrNo::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    }

    float m_left, m_top, m_width, m_height;
    bool m_visible;
};

// A window whose size and state the test sets; counts how often its size is read.
class FakeForm : public LayoutForm {
public:
    FakeForm(float width = 0, float height = 0, qint32 lastWidth = 0, qint32 lastHeight = 0)
        : w(width), h(height) {
        // Seeds the size that the previous pass recorded. Passing the current size makes the next
        // pass see no change.
        lngLastWidth = lastWidth;
        lngLastHeight = lastHeight;
    }
    float Width() const override {
        ++reads;
        return w;
    }
    float Height() const override {
        ++reads;
        return h;
    }
    int WindowState() const override { return state; }

    float w, h;
    int state = 0;
    // Mutable so that the const size getters can count reads.
    mutable int reads = 0;
};

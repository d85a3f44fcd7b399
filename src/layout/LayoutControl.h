#pragma once

#include <QtGlobal>

// A control as the layout pass sees it: position and size in twips (single
// precision, as the window system keeps them) and visibility. Setting a
// negative Width or Height is refused with AppError(ErrNo::InvalidPropertyValue).
class LayoutControl {
public:
    virtual ~LayoutControl() = default;

    virtual float Left() const = 0;
    virtual float Top() const = 0;
    virtual float Width() const = 0;
    virtual float Height() const = 0;
    virtual bool Visible() const = 0;

    virtual void setLeft(float twips) = 0;
    virtual void setTop(float twips) = 0;
    virtual void setWidth(float twips) = 0;
    virtual void setHeight(float twips) = 0;
    virtual void setVisible(bool visible) = 0;
};

// The window as the layout pass sees it: its outer size in twips, its window
// state (0 normal, 1 minimised, 2 maximised) and the two sizes recorded at the
// end of the last completed pass.
class LayoutForm {
public:
    virtual ~LayoutForm() = default;

    virtual float Width() const = 0;
    virtual float Height() const = 0;
    virtual int WindowState() const = 0;

    qint32 lngLastWidth = 0;
    qint32 lngLastHeight = 0;
};

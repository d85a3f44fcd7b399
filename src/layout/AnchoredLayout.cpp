/*
 * Implements the four anchoring operations through one routine. anchor picks the Left/Width or
 * Top/Height accessors by axis, treats a zero position or count as 1, takes the share of the size
 * change from shareOf, then has adjust add the share to the size (Expand only) and share ×
 * (position − 1) to the offset. Only AppError is caught; it is reported under the public
 * operation's name, and a size written before the error stays written.
 */
#include "layout/AnchoredLayout.h"

#include "report/AppError.h"
#include "report/ErrorReport.h"
#include "layout/LayoutArithmetic.h"

namespace {

enum class Axis { Along, Bottom };
enum class Kind { Expand, Move };

using Getter = float (LayoutControl::*)() const;
using Setter = void (LayoutControl::*)(float);

// Adds d to one property. An unchanged value is not written at all, so a pass
// that finds nothing to do neither flickers nor repaints the control. A
// visible control is hidden for the write so it repaints once, in its new
// place; if the control refuses the value it is shown again unchanged.
void adjust(LayoutControl& control, Getter get, Setter set, qint32 d) {
    // The float is widened to double before d is added, so a zero d gives an equal value and
    // nothing is written; the set call narrows the sum back to float.
    const double current = (control.*get)();
    const double wanted = current + d;
    if (wanted == current)
        return;
    if (!control.Visible()) {
        (control.*set)(float(wanted));
        return;
    }
    // Hiding and then showing the control makes the write one repaint in the new place. If the
    // setter throws, the control is shown again and the error is rethrown to anchor.
    control.setVisible(false);
    try {
        (control.*set)(float(wanted));
    } catch (...) {
        control.setVisible(true);
        throw;
    }
    control.setVisible(true);
}

// A zero count would divide by zero in shareOf, and a zero position would move the control back by
// one share. Both become 1, and negative values are left as they are.
void normalise(qint32& position, qint32& count) {
    if (count == 0)
        count = 1;
    if (position == 0)
        position = 1;
}

qint32 shareOf(const LayoutForm& form, Axis axis, qint32 count, qint32 horizontalChange,
               qint32 verticalChange) {
    double change;
    // With no explicit change, the window's growth since the last pass is shared. For example,
    // Width 12000, lngLastWidth 10000 and count 5 give a change of 2000 and a share of 400. With
    // explicit changes, only this axis's value counts: Along with horizontalChange 0 and
    // verticalChange 300 gives 0.
    if (horizontalChange == 0 && verticalChange == 0) {
        change = axis == Axis::Along ? double(form.Width()) - double(form.lngLastWidth)
                                     : double(form.Height()) - double(form.lngLastHeight);
    } else {
        change = axis == Axis::Along ? horizontalChange : verticalChange;
    }
    // The per-control share is rounded to an integer before anything is written, so every control
    // on the axis moves by the same whole amount.
    return RoundToLong(change / double(count));
}

void anchor(const char* name, Kind kind, Axis axis, const LayoutForm& form, LayoutControl& control,
            qint32 position, qint32 count, qint32 horizontalChange, qint32 verticalChange) {
    const Getter getPos = axis == Axis::Along ? &LayoutControl::Left : &LayoutControl::Top;
    const Setter setPos = axis == Axis::Along ? &LayoutControl::setLeft : &LayoutControl::setTop;
    const Getter getSize = axis == Axis::Along ? &LayoutControl::Width : &LayoutControl::Height;
    const Setter setSize = axis == Axis::Along ? &LayoutControl::setWidth : &LayoutControl::setHeight;
    try {
        normalise(position, count);
        // A control that stays put needs nothing from the window or itself.
        if (kind == Kind::Move && position == 1)
            return;
        const qint32 share = shareOf(form, axis, count, horizontalChange, verticalChange);
        if (kind == Kind::Expand) {
            adjust(control, getSize, setSize, share);
            if (position == 1)
                return;
        }
        // For example, a share of 400 at position 3 moves the control by 800. An Expand at
        // position 1 has already returned, so it grows but never moves.
        adjust(control, getPos, setPos, CheckedMul(share, CheckedSub(position, 1)));
    } catch (const AppError& error) {
        // The public operation's name, passed down from the entry points, identifies which call
        // failed.
        ReportError(ReportLabels::Layout, QString::fromLatin1(name), error);
    }
}

} // namespace

void Rpl_Expand_Along(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                      qint32 horizontalChange, qint32 verticalChange) {
    anchor("Rpl_Expand_Along", Kind::Expand, Axis::Along, form, control, position, count, horizontalChange,
           verticalChange);
}

void Rpl_Expand_Bottom(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                       qint32 horizontalChange, qint32 verticalChange) {
    anchor("Rpl_Expand_Bottom", Kind::Expand, Axis::Bottom, form, control, position, count, horizontalChange,
           verticalChange);
}

void Rpl_Move_Along(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                    qint32 horizontalChange, qint32 verticalChange) {
    anchor("Rpl_Move_Along", Kind::Move, Axis::Along, form, control, position, count, horizontalChange,
           verticalChange);
}

void Rpl_Move_Bottom(const LayoutForm& form, LayoutControl& control, qint32 position, qint32 count,
                     qint32 horizontalChange, qint32 verticalChange) {
    anchor("Rpl_Move_Bottom", Kind::Move, Axis::Bottom, form, control, position, count, horizontalChange,
           verticalChange);
}

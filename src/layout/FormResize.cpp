/*
 * Lays out the station window on each resize. ResizeControlsByName fills a ResizeControls through
 * a name-to-member table. Form_Resize then skips minimized windows, stretches Shape1, places
 * Frame1 inside margins taken from the height, and widens the full-width rows. It also aligns the
 * caption and value columns, moves the rows and FXServidor through the anchoring operations, and
 * finally records the size. The anchoring operations measure change against
 * lngLastWidth/lngLastHeight, so the record must come after them.
 */
#include "layout/FormResize.h"

#include "layout/AnchoredLayout.h"
#include "layout/LayoutArithmetic.h"
#include "report/AppError.h"
#include "report/ErrorReport.h"

#include <cstring>

namespace {
constexpr int kWindowMinimized = 1;

struct Slot {
    const char* name;
    LayoutControl* ResizeControls::*member;
};

constexpr Slot kSlots[] = {
    {"Shape1", &ResizeControls::Shape1},
    {"FXServidor", &ResizeControls::FXServidor},
    {"Frame1", &ResizeControls::Frame1},
    {"XCodigo_Label", &ResizeControls::XCodigo_Label},
    {"XCodigo", &ResizeControls::XCodigo},
    {"FXDorsal_No", &ResizeControls::FXDorsal_No},
    {"LBobs", &ResizeControls::LBobs},
    {"FXProva_Tipo", &ResizeControls::FXProva_Tipo},
    {"FXProva", &ResizeControls::FXProva},
    {"LBnome_union", &ResizeControls::LBnome_union},
    {"FXnome_union", &ResizeControls::FXnome_union},
    {"LBdata_nascimento", &ResizeControls::LBdata_nascimento},
    {"FXdata_nascimento", &ResizeControls::FXdata_nascimento},
    {"LBemail", &ResizeControls::LBemail},
    {"FXemail", &ResizeControls::FXemail},
    {"LBgrupo", &ResizeControls::LBgrupo},
    {"FXgrupo", &ResizeControls::FXgrupo},
};
} // namespace

// find may return null for any name; the controls are checked only by Form_Resize's Q_ASSERT,
// which works in debug builds.
ResizeControls ResizeControlsByName(const std::function<LayoutControl*(const char* name)>& find) {
    ResizeControls c{};
    for (const Slot& slot : kSlots)
        c.*slot.member = find(slot.name);
    return c;
}

void Form_Resize(LayoutForm& form, const ResizeControls& c) {
    Q_ASSERT(c.Shape1 && c.FXServidor && c.Frame1 && c.XCodigo_Label && c.XCodigo && c.FXDorsal_No &&
             c.LBobs && c.FXProva_Tipo && c.FXProva && c.LBnome_union && c.FXnome_union &&
             c.LBdata_nascimento && c.FXdata_nascimento && c.LBemail && c.FXemail && c.LBgrupo && c.FXgrupo);
    try {
        const float w = form.Width();
        const float h = form.Height();
        // Both frame margins come from the height so the inset looks even on
        // wide screens.
        const qint32 margin = RoundToLong(double(h) * 0.1);
        // The recorded size is left untouched here, so the pass after the window is restored
        // shares all growth since the last full pass.
        if (form.WindowState() == kWindowMinimized)
            return;

        // Position 1 of 1 grows Shape1 by the whole change on each axis without moving it.
        Rpl_Expand_Along(form, *c.Shape1, 1, 1, 0, 0);
        Rpl_Expand_Bottom(form, *c.Shape1, 1, 1, 0, 0);

        const qint32 twoMargins = CheckedMul(2, margin);
        c.Frame1->setTop(float(margin));
        c.Frame1->setLeft(float(margin));
        // For example, height 10000 and margin 1000 give a frame height of 10000 − 2000 − 550 =
        // 7450.
        c.Frame1->setHeight(float(double(h) - twoMargins - 550));
        c.Frame1->setWidth(float(double(w) - twoMargins - 200));

        // The width is read back from Frame1 and not recomputed, so the rows get the width the
        // frame actually holds.
        const float frameWidth = c.Frame1->Width();
        for (LayoutControl* wide : {c.FXDorsal_No, c.FXProva_Tipo, c.FXProva, c.LBobs})
            wide->setWidth(frameWidth);

        // For example, a frame width of 16350 puts the captions at 8175 + 100 = 8275, just right
        // of the frame's middle.
        const float captionLeft = float(double(c.Frame1->Width()) / 2 + 100);
        LayoutControl* const captions[] = {c.LBnome_union, c.LBdata_nascimento, c.LBemail, c.LBgrupo};
        LayoutControl* const values[] = {c.FXnome_union, c.FXdata_nascimento, c.FXemail, c.FXgrupo};
        for (LayoutControl* caption : captions)
            caption->setLeft(captionLeft);
        // Each value starts 250 after its caption's right edge. For example, 8275 + 630 + 250 =
        // 9155 for FXnome_union.
        for (int i = 0; i < 4; ++i)
            values[i]->setLeft(float(double(captions[i]->Left()) + double(captions[i]->Width()) + 250));

        // The rows spread over the height change in fifths; the code entry
        // keeps the first fifth and the last stays below the data rows.
        for (LayoutControl* row : {c.FXDorsal_No, c.LBobs})
            Rpl_Move_Bottom(form, *row, 2, 5, 0, 0);
        // Position 3 of 5 moves these rows by two fifths. A height change of 500 gives a share of
        // 100 and a move of 200; the data rows below, at position 4, move by 300.
        for (LayoutControl* row : {c.FXProva, c.FXProva_Tipo})
            Rpl_Move_Bottom(form, *row, 3, 5, 0, 0);
        for (LayoutControl* row : {c.FXnome_union, c.LBnome_union, c.FXdata_nascimento, c.LBdata_nascimento,
                                   c.FXemail, c.LBemail, c.FXgrupo, c.LBgrupo})
            Rpl_Move_Bottom(form, *row, 4, 5, 0, 0);

        // Position 2 of count 1 moves FXServidor by the whole width change, so it keeps its
        // distance from the right edge.
        Rpl_Move_Along(form, *c.FXServidor, 2, 1, 0, 0);

        // Both sizes are converted before either is stored, so a failure
        // leaves the recorded pair consistent.
        const qint32 lastWidth = RoundToLong(w);
        const qint32 lastHeight = RoundToLong(h);
        // These are written only after every anchoring call has read the previous values.
        form.lngLastWidth = lastWidth;
        form.lngLastHeight = lastHeight;
    } catch (const AppError& error) {
        // A failure before the record leaves the previous size stored, so the next pass shares the
        // whole change again.
        ReportError(ReportLabels::Window, QStringLiteral("Form_Resize"), error);
    }
}

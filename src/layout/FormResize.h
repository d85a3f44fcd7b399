#pragma once

#include "layout/LayoutControl.h"

#include <functional>

// The controls of the station window that the resize pass places. All must be set.
struct ResizeControls {
    LayoutControl* Shape1;
    LayoutControl* FXServidor;
    LayoutControl* Frame1;
    LayoutControl* XCodigo_Label;
    LayoutControl* XCodigo;
    LayoutControl* FXDorsal_No;
    LayoutControl* LBobs;
    LayoutControl* FXProva_Tipo;
    LayoutControl* FXProva;
    LayoutControl* LBnome_union;
    LayoutControl* FXnome_union;
    LayoutControl* LBdata_nascimento;
    LayoutControl* FXdata_nascimento;
    LayoutControl* LBemail;
    LayoutControl* FXemail;
    LayoutControl* LBgrupo;
    LayoutControl* FXgrupo;
};

// The pass's controls looked up by their designed names (DesignGeometry()).
ResizeControls ResizeControlsByName(const std::function<LayoutControl*(const char* name)>& find);

// The window's resize event: lays the station window out again for its current size.
// The frame and the result labels' widths and caption columns are placed
// absolutely from the window's size; the background, the result rows and the
// server box follow the change since the last pass, which is why the pass
// records the window's size in form.lngLastWidth / lngLastHeight at its end.
// A minimised window is left alone and keeps the recorded sizes, so restoring
// applies the whole change since the last real pass. An error outside the
// anchoring operations ends the pass, is reported as "Form_Resize", and leaves
// the recorded sizes as they were.
void Form_Resize(LayoutForm& form, const ResizeControls& c);

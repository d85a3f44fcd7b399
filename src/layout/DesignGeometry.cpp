/*
 * Holds the window's design as two fixed tables: control rectangles in creation order and fonts of
 * the text-bearing controls. Both are searched linearly by exact name with strcmp. IsInsideFrame1
 * depends on the rectangle table's order rather than on a stored flag, so moving an entry across
 * index 3 changes its container.
 */
#include "layout/DesignGeometry.h"

#include <cstring>

namespace {

// The order is creation order, and kFirstInsideFrame counts the leading entries that lie outside
// Frame1. Insert new entries with that count in mind.
constexpr DesignRect kGeometry[] = {
    {"Shape1", 0, -180, 18735, 12885},
    {"FXServidor", 14670, 405, 2850, 315},
    {"Frame1", 1170, 1125, 16350, 10140},
    {"XCodigo_Label", 315, 225, 1965, 285},
    {"XCodigo", 315, 630, 4470, 420},
    {"FXDorsal_No", 0, 675, 16350, 4380},
    {"LBobs", 0, 4350, 16350, 1005},
    {"FXProva_Tipo", 0, 4815, 16350, 1725},
    {"FXProva", 0, 6255, 16350, 690},
    {"LBnome_union", 8190, 7605, 630, 285},
    {"FXnome_union", 9360, 7605, 1815, 285},
    {"LBdata_nascimento", 8190, 8160, 1740, 285},
    {"FXdata_nascimento", 10440, 8160, 1905, 285},
    {"LBemail", 8190, 8670, 600, 285},
    {"FXemail", 9405, 8670, 705, 285},
    {"LBgrupo", 8190, 9180, 645, 285},
    {"FXgrupo", 9405, 9180, 1800, 285},
};

// Everything after the first three entries lives in Frame1.
constexpr int kFirstInsideFrame = 3;

// Shape1, FXServidor and Frame1 have no entry here, so FindDesignFont returns nullptr for them.
constexpr DesignFont kFonts[] = {
    {"XCodigo_Label", "Calibri", 12, false},     {"XCodigo", "MS Sans Serif", 12, true},
    {"FXDorsal_No", "Calibri", 180, true},       {"LBobs", "Calibri", 36, true},
    {"FXProva_Tipo", "Calibri", 72, true},       {"FXProva", "Calibri", 26.25, true},
    {"LBnome_union", "Calibri", 12, false},      {"FXnome_union", "Calibri", 12, true},
    {"LBdata_nascimento", "Calibri", 12, false}, {"FXdata_nascimento", "Calibri", 12, true},
    {"LBemail", "Calibri", 12, false},           {"FXemail", "Calibri", 12, true},
    {"LBgrupo", "Calibri", 12, false},           {"FXgrupo", "Calibri", 12, true},
};

// A null name finds nothing. With duplicate names, the first entry wins.
template <typename T, std::size_t N> const T* findByName(const T (&table)[N], const char* name) {
    if (!name)
        return nullptr;
    for (const T& entry : table)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

} // namespace

std::span<const DesignRect> DesignGeometry() {
    return kGeometry;
}

const DesignRect* FindDesignRect(const char* name) {
    return findByName(kGeometry, name);
}

bool IsInsideFrame1(const char* name) {
    const DesignRect* rect = FindDesignRect(name);
    // The pointer difference is the entry's index. XCodigo_Label (index 3) gives true, FXServidor
    // (index 1) gives false, and an unknown name gives false.
    return rect && rect - kGeometry >= kFirstInsideFrame;
}

std::span<const DesignFont> DesignFonts() {
    return kFonts;
}

const DesignFont* FindDesignFont(const char* name) {
    return findByName(kFonts, name);
}

QString DesignWindowTitle() {
    return QStringLiteral("Verificação de Entrega de Dorsais");
}

/*
 * Builds the designed controls as real Qt widgets, each wrapped in a TwipsControl that holds its
 * designed twips geometry, and exposes them as ResizeControls by name. The class is itself the
 * LayoutForm, whose twips size the caller sets through setSize, which also resizes the top-level
 * widget in pixels. The recorded size starts equal to the designed client size, so the first
 * Form_Resize sees no change.
 */
#pragma once

#include "layout/DesignGeometry.h"
#include "layout/FormResize.h"
#include "layout/TwipsControl.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <cstring>
#include <map>
#include <memory>
#include <string>

// StationWindow's controls as real widgets at their designed twips, each behind a
// TwipsControl, plus the window as a LayoutForm whose size the caller sets in
// twips (the top-level widget is resized to match).
class RealWindow : public LayoutForm {
public:
    RealWindow() {
        window.setWindowTitle(DesignWindowTitle());
        QWidget* frame = nullptr;
        for (const DesignRect& r : DesignGeometry()) {
            // Frame1 must come before any control inside it in DesignGeometry's order; otherwise
            // frame is still null when those controls are created.
            QWidget* parent = IsInsideFrame1(r.name) ? frame : &window;
            QWidget* widget = createWidget(r.name, parent);
            widget->setObjectName(QString::fromLatin1(r.name));
            if (std::strcmp(r.name, "Frame1") == 0)
                frame = widget;
            // The map owns the TwipsControls, while the widgets belong to window through Qt
            // parenting. Because window is declared before controls, the TwipsControls are
            // destroyed before the widgets they wrap.
            controls[r.name] = std::make_unique<TwipsControl>(widget, r.left, r.top, r.width, r.height);
        }
        // The handles stay valid as long as the unique_ptrs in controls own their objects.
        c = ResizeControlsByName([this](const char* n) { return controls.at(n).get(); });
        lngLastWidth = kDesignClientWidth;
        lngLastHeight = kDesignClientHeight;
        setSize(kDesignClientWidth, kDesignClientHeight);
    }

    void setSize(float widthTwips, float heightTwips) {
        w = widthTwips;
        h = heightTwips;
        const double dpi = logicalDpiOf(&window);
        // The pixel size follows from the twips size and the window's logical DPI, so the widget
        // and the Width and Height reported to the pass agree.
        window.resize(twipsToPixels(w, dpi), twipsToPixels(h, dpi));
    }

    float Width() const override { return w; }
    float Height() const override { return h; }
    int WindowState() const override { return 0; }

    QWidget* widget(const char* name) const { return controls.at(name)->widget(); }

    QWidget window;
    std::map<std::string, std::unique_ptr<TwipsControl>> controls;
    ResizeControls c{};

private:
    static QWidget* createWidget(const char* name, QWidget* parent) {
        if (std::strcmp(name, "Shape1") == 0) {
            auto* shape = new QFrame(parent);
            // Background filling is switched on so that the shape's area is drawn.
            shape->setAutoFillBackground(true);
            return shape;
        }
        if (std::strcmp(name, "Frame1") == 0)
            return new QGroupBox(parent);
        if (std::strcmp(name, "FXServidor") == 0)
            return new QComboBox(parent);
        if (std::strcmp(name, "XCodigo") == 0)
            return new QLineEdit(parent);
        // Every other designed control is shown as a QLabel.
        return new QLabel(parent);
    }

    float w = 0, h = 0;
};

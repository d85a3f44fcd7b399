#pragma once

#include "layout/LayoutControl.h"

#include <QWidget>
#include <memory>
#include <vector>

class CodeLookup;
class DeskRecord;
class ComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class ResultPanel;
class Shape;
class TwipsControl;
struct ResizeControls;

// The station's one window: the code entry, the coloured result panel, the
// hidden server list and the reconnect indicator.
class frmMain : public QWidget, public LayoutForm {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Start-up; called once before the window is shown.
    void Form_Load();

    // LayoutForm: the window's outer size in twips and its state.
    float Width() const override;
    float Height() const override;
    int WindowState() const override;

    // Handlers, public so that tests can drive them as the window system would.
    void FXServidor_Click();
    void XCodigo_Change();
    void XCodigo_KeyUp(int keyCode, int shift);
    void Form_DblClick();
    void Form_Resize();
    void Form_Unload();

    // The window's controls by name, for the tests and the layout pass.
    QWidget* control(const QString& name) const;
    TwipsControl* twips(const QString& name) const;
    ResultPanel& panel() const { return *m_panel; }
    CodeLookup& lookup() const { return *m_lookup; }
    ComboBox* FXServidor() const { return m_FXServidor; }
    QLineEdit* XCodigo() const { return m_XCodigo; }
    QLabel* reconnectIndicator() const { return m_indicator; }
    DeskRecord* deskRecord() const { return m_deskRecord.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    QLabel* addLabel(const char* name, QWidget* parent, const QString& text, double points, bool bold,
                     const QColor& color, Qt::Alignment alignment, bool autoSize);
    void place(QWidget* widget, const char* name);
    void repaintNow();
    void showReconnectStatus(int state, const QString& text);

    Shape* m_Shape1 = nullptr;
    ComboBox* m_FXServidor = nullptr;
    QFrame* m_Frame1 = nullptr;
    QLineEdit* m_XCodigo = nullptr;
    QLabel* m_indicator = nullptr;
    std::vector<std::unique_ptr<TwipsControl>> m_twips;
    std::unique_ptr<ResizeControls> m_resize;
    std::unique_ptr<ResultPanel> m_panel;
    std::unique_ptr<CodeLookup> m_lookup;
    std::unique_ptr<DeskRecord> m_deskRecord;
    // The layout pass works on the change since the recorded sizes, so it
    // waits until start-up has recorded them.
    bool m_sizesRecorded = false;
};

#pragma once

#include "layout/LayoutControl.h"
#include "layout/ScreenFont.h"
#include "panel/GlyphCache.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

class ComboBox;
class Desk;
class QFrame;
class QLabel;
class QLineEdit;
class ResultPanel;
class SearchBox;
class Shape;
class TwipsControl;
struct PanelFitControls;
struct ResizeControls;
struct Verdict;

// The station's one window: the code entry, the coloured result panel, the
// hidden server list and the status lines. It feeds the desk what the
// operator does and paints what the desk decides; it never waits on a
// database. The desk belongs to the application and outlives it.
//
// It builds the designed controls (seventeen, each placed from the design's
// twips) and holds the designed handlers, which address the same controls by
// their design names.
class StationWindow : public QWidget, public LayoutForm {
    Q_OBJECT
public:
    explicit StationWindow(Desk& desk, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Start-up; called once, after the window is shown, so that a server slow
    // to answer leaves a visible window behind its progress line.
    void Form_Load();

    // LayoutForm: the window's outer size in twips and its state.
    float Width() const override;
    float Height() const override;
    int WindowState() const override;

    // The window's controls by name, for the layout pass.
    QWidget* control(const QString& name) const;
    TwipsControl* twips(const QString& name) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The designed handlers, reached through the window system's events.
    // then: run on the window's thread once the pick's connection attempt has ended.
    void FXServidor_Click(std::function<void()> then = {});
    void XCodigo_Change();
    void XCodigo_KeyUp(int keyCode, int shift);
    void Form_DblClick();
    void Form_Resize();
    void Form_Unload();

    void buildControls();
    QLabel* addStatusLabel(const char* name);
    QLabel* addLabel(const char* name, QWidget* parent, const QString& text, const QColor& color,
                     Qt::Alignment alignment, bool autoSize);
    void place(QWidget* widget, const char* name);
    // Starts again from the geometry the resize pass gave the frame's
    // controls, sizes the labels that grow with their text and fits the
    // panel's current texts into it.
    void fitPanel();
    void paintStatus();
    void placeProgressLine();
    void showVerdict(const Verdict& verdict);
    void showNotice(const QString& text);
    void applyFont(const std::optional<QString>& face);
    // An Enter while a scan was under way: the code stays in the field, and
    // the operator is told to press Enter again once the verdict shows.
    void enteredWhileBusy();
    // The scanner types wherever the focus is: after anything that may have
    // taken it, it goes back to the code field with the text selected, so
    // that the next code replaces the last.
    void focusCodeField();
    // The keys the scanner never sends: F2 opens the search, F8 asks to
    // undo the last handout and F8 again undoes it. True when taken.
    bool deskKey(int key);
    void openSearch();
    void chooseFound(const QString& code);
    void askUndo();

    // The panel's large type, drawn from here (see GlyphCache).
    GlyphCache m_glyphs;
    Shape* m_Shape1 = nullptr;
    Desk& m_desk;
    ScreenFont m_screenFont;
    ComboBox* m_FXServidor = nullptr;
    QFrame* m_Frame1 = nullptr;
    QLineEdit* m_XCodigo = nullptr;
    QLabel* m_indicator = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_progress = nullptr;
    SearchBox* m_search = nullptr;
    // F8 was pressed once: the next F8 undoes, any other key gives up.
    bool m_undoAsked = false;
    std::vector<std::unique_ptr<TwipsControl>> m_twips;
    std::unique_ptr<ResizeControls> m_resize;
    std::unique_ptr<PanelFitControls> m_fit;
    std::unique_ptr<ResultPanel> m_panel;
    // The layout pass works on the change since the recorded sizes, so it
    // waits until start-up has recorded them.
    bool m_sizesRecorded = false;
    // An Enter came while the desk was busy and has not been acted on.
    bool m_enterPending = false;
    // An Enter was pressed in the code field and not yet released.
    bool m_enterPressed = false;
    // The field's text at the last Enter.
    QString m_lastEntered;
    // The link the status line showed last: a change of it gives the code
    // field the focus back.
    int m_shownLink = -1;
};

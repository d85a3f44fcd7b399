#include "station/StationWindow.h"

#include "desk/Desk.h"
#include "layout/DesignGeometry.h"
#include "layout/FormResize.h"
#include "layout/PanelFit.h"
#include "layout/ScreenFont.h"
#include "layout/TwipsControl.h"
#include "panel/BigTextLabel.h"
#include "panel/ResultPanel.h"
#include "panel/Shape.h"
#include "report/AppError.h"
#include "report/ErrorReport.h"
#include "station/SearchBox.h"
#include "station/StationLogging.h"
#include "values/ComboBox.h"
#include "values/FieldDisplay.h"
#include "values/FieldEditing.h"
#include "values/SqlLiteral.h"
#include "values/UserLocale.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcStation, "pickup.station")

namespace {
// The race line's grey, dark enough to read on the frame's face.
const QColor kGrey{100, 100, 100};
const QColor kDarkGrey{64, 64, 64};
const QColor kDefaultText{0, 0, 0};
const QColor kFrameFace{240, 240, 240};
// The status line sits on the verdict band, whose colour changes with every
// verdict: it carries its own light backing so that it reads the same on all.
const QColor kStatusBacking{255, 255, 255};
const QColor kStatusText{40, 40, 40};
const QColor kStatusFailedText{160, 0, 0};
// A progress figure read before a server change or a lost link.
const QColor kStaleText{110, 110, 110};
constexpr int kProgressMargin = 8;

const QString kEnterAgainNotice =
    QStringLiteral("Aguarde: o código anterior ainda está a ser verificado. Prima Enter de novo quando o "
                   "resultado aparecer.");
const QString kReadAgainNotice =
    QStringLiteral("O código no campo ainda NÃO foi lido: prima Enter.");
const QString kNothingToUndoNotice = QStringLiteral(
    "Não há entrega deste posto para anular: só a última, até 5 minutos depois.");
const QString kKeysHint = QStringLiteral("F2 procurar  ·  F8 anular a última entrega");

// Shows a status label's text in its colour; an empty text hides it.
void showStatus(QLabel* line, const QString& text, const QColor& colour) {
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, colour);
    line->setPalette(p);
    line->setText(text);
    line->resize(line->sizeHint());
    line->setVisible(!text.isEmpty());
    line->raise();
}

// The small result labels grow with their text, as the caption labels beside
// them were designed to.
const char* const kAutoSizeLabels[] = {"FXnome_union", "FXdata_nascimento", "FXemail", "FXgrupo"};

// Round half to even, as every size the window records is rounded.
qint32 roundEven(double v) {
    return qint32(std::nearbyint(v));
}

// Paints the frame and its labels now, before returning, together with every
// update the window has pending (the band's new colour among them); the rest
// of the window is left as it is on screen. A repaint of the whole window
// comes to no more than this only while the opaque band covers all of it.
void repaintPanel(QFrame* frame) {
    frame->repaint();
}

// How long a window on screen that paints nothing more may keep the
// background work waiting.
constexpr std::chrono::milliseconds kFrameWaitLimit{500};

// Runs then once a frame of window has been painted (the function runs
// from the event loop, after the paint events and the frame's flush), so that
// the work the first frame does not need leaves it alone. A window that is
// not on screen paints no frame: then runs at once from the event loop.
class AfterNextFrame final : public QObject {
public:
    AfterNextFrame(QWidget* window, std::function<void()> then)
        : QObject(window), m_window(window), m_then(std::move(then)) {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(window->isVisible() ? kFrameWaitLimit : std::chrono::milliseconds(0), this,
                           [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window)
            QTimer::singleShot(0, this, [this] { run(); });
        return false;
    }

private:
    void run() {
        if (std::exchange(m_done, true))
            return;
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
        m_then();
    }
    QWidget* m_window;
    std::function<void()> m_then;
    bool m_done = false;
};
} // namespace

StationWindow::StationWindow(Desk& desk, QWidget* parent) : QWidget(parent), m_desk(desk) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(DesignWindowTitle());
    buildControls();
    const double dpi = logicalDpiOf(this);
    resize(twipsToPixels(kDesignClientWidth, dpi), twipsToPixels(kDesignClientHeight, dpi));

    connect(&m_desk, &Desk::verdict, this, [this](const Verdict& v) { showVerdict(v); });
    connect(&m_desk, &Desk::checking, this, [this] {
        m_panel->showChecking();
        repaintPanel(m_Frame1);
    });
    connect(&m_desk, &Desk::statusChanged, this, [this] { paintStatus(); });
    connect(&m_desk, &Desk::found, this,
            [this](const QString& text, const QList<OfflineCopyReader::Found>& hits) {
                m_search->showFound(text, hits);
            });
    connect(&m_desk, &Desk::screenFaceRead, this, [this](const std::optional<QString>& face) { applyFont(face); });
    paintStatus();
}

StationWindow::~StationWindow() = default;

namespace {
QFont designFont(const char* name) {
    const DesignFont* f = FindDesignFont(name);
    Q_ASSERT(f);
    QFont font(QString::fromLatin1(f->family));
    font.setPointSizeF(f->pointSize);
    font.setBold(f->bold);
    return font;
}
} // namespace

QLabel* StationWindow::addLabel(const char* name, QWidget* parent, const QString& text, const QColor& color,
                          Qt::Alignment alignment, bool autoSize) {
    auto* label = new BigTextLabel(text, parent, &m_glyphs);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(designFont(name));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setAlignment(alignment | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("AutoSize", autoSize);
    place(label, name);
    return label;
}

// The status lines sit on the verdict band, whose colours leave no text
// colour readable on all of them (dark on red, light on green): each carries
// its own light backing, and its colours read at 4.5:1 or better on it.
QLabel* StationWindow::addStatusLabel(const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Calibri"));
    font.setPointSizeF(11);
    font.setBold(true);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAutoFillBackground(true);
    label->setMargin(3);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, kStatusBacking);
    p.setColor(QPalette::WindowText, kStatusText);
    label->setPalette(p);
    label->hide();
    return label;
}

void StationWindow::place(QWidget* widget, const char* name) {
    const DesignRect* r = FindDesignRect(name);
    Q_ASSERT(r);
    m_twips.push_back(std::make_unique<TwipsControl>(widget, r->left, r->top, r->width, r->height));
}

void StationWindow::buildControls() {
    m_Shape1 = new Shape(this);
    m_Shape1->setObjectName(QStringLiteral("Shape1"));
    place(m_Shape1, "Shape1");

    m_FXServidor = new ComboBox(this);
    m_FXServidor->setObjectName(QStringLiteral("FXServidor"));
    m_FXServidor->setStyle(2);
    // Picking a server must leave the keyboard with the code field.
    m_FXServidor->setFocusPolicy(Qt::NoFocus);
    place(m_FXServidor, "FXServidor");
    // Shown only by a double click on the window.
    m_FXServidor->setVisible(false);

    m_Frame1 = new QFrame(this);
    m_Frame1->setObjectName(QStringLiteral("Frame1"));
    // The frame is opaque, in the toolkit's face colour: the verdict colour
    // shows as the wide band around it, and the remark line, written in the
    // verdict colour, stays readable on the frame.
    m_Frame1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_Frame1->setAutoFillBackground(true);
    QPalette framePalette = m_Frame1->palette();
    framePalette.setColor(QPalette::Window, kFrameFace);
    m_Frame1->setPalette(framePalette);
    place(m_Frame1, "Frame1");

    const auto left = Qt::AlignLeft;
    const auto centre = Qt::AlignHCenter;
    addLabel("XCodigo_Label", m_Frame1, QStringLiteral("Código de Inscrição:"), kDefaultText, left, false);
    m_XCodigo = new QLineEdit(m_Frame1);
    m_XCodigo->setObjectName(QStringLiteral("XCodigo"));
    m_XCodigo->setFont(designFont("XCodigo"));
    place(m_XCodigo, "XCodigo");

    PanelControls pc;
    pc.Shape1 = m_Shape1;
    pc.FXDorsal_No = addLabel("FXDorsal_No", m_Frame1, QStringLiteral("0000"), kDefaultText, centre, false);
    pc.LBobs = addLabel("LBobs", m_Frame1, QStringLiteral("Obs"), kDarkGrey, centre, false);
    pc.FXProva_Tipo =
        addLabel("FXProva_Tipo", m_Frame1, QStringLiteral("Prova Tipo"), kDarkGrey, centre, false);
    pc.FXProva = addLabel("FXProva", m_Frame1, QStringLiteral("Prova"), kGrey, centre, false);
    pc.LBnome_union = addLabel("LBnome_union", m_Frame1, QStringLiteral("Nome:"), kDefaultText, left, false);
    pc.FXnome_union = addLabel("FXnome_union", m_Frame1, QStringLiteral("Nome"), kDarkGrey, left, true);
    pc.LBdata_nascimento = addLabel("LBdata_nascimento", m_Frame1, QStringLiteral("Data Nascimento:"),
                                    kDefaultText, left, false);
    pc.FXdata_nascimento =
        addLabel("FXdata_nascimento", m_Frame1, QStringLiteral("Data"), kDarkGrey, left, true);
    pc.LBemail = addLabel("LBemail", m_Frame1, QStringLiteral("Email:"), kDefaultText, left, false);
    pc.FXemail = addLabel("FXemail", m_Frame1, QStringLiteral("Email"), kDarkGrey, left, true);
    pc.LBgrupo = addLabel("LBgrupo", m_Frame1, QStringLiteral("Grupo:"), kDefaultText, left, false);
    pc.FXgrupo = addLabel("FXgrupo", m_Frame1, QStringLiteral("Grupo"), kDarkGrey, left, true);
    // The verdict's cue in words and a symbol, on the band below the frame;
    // the panel shows it with a verdict and the fit sizes it.
    pc.LBsinal = new BigTextLabel(QString(), this, &m_glyphs);
    pc.LBsinal->setObjectName(QStringLiteral("LBsinal"));
    pc.LBsinal->setFont(designFont("FXDorsal_No"));
    pc.LBsinal->setTextFormat(Qt::PlainText);
    pc.LBsinal->setAttribute(Qt::WA_TransparentForMouseEvents);
    pc.LBsinal->hide();

    // Below the status lines in the stacking order (it raises itself when it
    // opens): they stay the top children, so that showing one moves nothing.
    m_search = new SearchBox(this);
    // Not part of the designed window: a quiet line that tells the operator
    // whether the database is reachable, without ever taking the focus.
    m_indicator = addStatusLabel("ReconnectIndicator");
    const double dpi = logicalDpiOf(this);
    m_indicator->setGeometry(twipsToPixels(1170, dpi), twipsToPixels(405, dpi), twipsToPixels(12000, dpi),
                             twipsToPixels(400, dpi));
    // What the operator must do about an Enter the desk could not act on.
    m_notice = addStatusLabel("DeskNotice");
    m_notice->move(twipsToPixels(1170, dpi), twipsToPixels(405 + 420, dpi));
    // The desk's progress, at the top right.
    m_progress = addStatusLabel("ProgressLine");
    m_progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_resize = std::make_unique<ResizeControls>(
        ResizeControlsByName([this](const char* n) { return twips(QString::fromLatin1(n)); }));

    // The big result labels overlap the code field's rectangle; the field
    // must stay on top so that a click anywhere in it reaches it.
    m_XCodigo->raise();

    m_fit = std::make_unique<PanelFitControls>();
    m_fit->frame = m_Frame1;
    m_fit->codeCaption = control(QStringLiteral("XCodigo_Label"));
    m_fit->codeField = m_XCodigo;
    m_fit->FXDorsal_No = pc.FXDorsal_No;
    m_fit->LBobs = pc.LBobs;
    m_fit->FXProva_Tipo = pc.FXProva_Tipo;
    m_fit->FXProva = pc.FXProva;
    m_fit->captions = {pc.LBnome_union, pc.LBdata_nascimento, pc.LBemail, pc.LBgrupo};
    m_fit->values = {pc.FXnome_union, pc.FXdata_nascimento, pc.FXemail, pc.FXgrupo};
    m_fit->LBsinal = pc.LBsinal;

    m_panel = std::make_unique<ResultPanel>(pc);
    m_panel->setChangedCallback([this] { fitPanel(); });

    m_XCodigo->setPlaceholderText(kKeysHint);
    m_XCodigo->setToolTip(kKeysHint);
    connect(m_search, &SearchBox::textEdited, this,
            [this](const QString& text) { m_desk.search(text, m_search->rowsThatFit()); });
    connect(m_search, &SearchBox::chosen, this, [this](const QString& code) { chooseFound(code); });
    connect(m_search, &SearchBox::closed, this, [this] { focusCodeField(); });

    m_XCodigo->installEventFilter(this);
    connect(m_XCodigo, &QLineEdit::textChanged, this, [this] { XCodigo_Change(); });
    connect(m_FXServidor, &ComboBox::Click, this, [this] { FXServidor_Click(); });
}

QWidget* StationWindow::control(const QString& name) const {
    if (name == objectName())
        return const_cast<StationWindow*>(this);
    return findChild<QWidget*>(name);
}

TwipsControl* StationWindow::twips(const QString& name) const {
    for (const auto& t : m_twips)
        if (t->widget() && t->widget()->objectName() == name)
            return t.get();
    return nullptr;
}

float StationWindow::Width() const {
    return float(pixelsToTwips(frameGeometry().width(), logicalDpiOf(this)));
}

float StationWindow::Height() const {
    return float(pixelsToTwips(frameGeometry().height(), logicalDpiOf(this)));
}

int StationWindow::WindowState() const {
    if (isMinimized())
        return 1;
    if (isMaximized())
        return 2;
    return 0;
}

void StationWindow::Form_Load() {
    try {
        for (int item : {1, 2, 3}) {
            m_FXServidor->addItem(item == 1   ? QStringLiteral("1 - Principal")
                                  : item == 2 ? QStringLiteral("2 - Mirrored")
                                              : QStringLiteral("3 - Backup (local)"));
            m_FXServidor->setItemData(m_FXServidor->ListCount() - 1, item);
        }
        // Adding items to an empty list selects the first one in Qt; the list
        // starts with nothing chosen until the remembered server is selected.
        m_FXServidor->blockSignals(true);
        m_FXServidor->setCurrentIndex(-1);
        m_FXServidor->blockSignals(false);

        // Selecting the remembered entry raises the server pick; the desk
        // reads the screen font once it has ended.
        const int server = m_desk.beginStartUp();
        ShowField(m_FXServidor, Value(qint64(server)), 0);
        m_desk.finishStartUp();

        lngLastWidth = roundEven(Width());
        lngLastHeight = roundEven(Height());
        m_sizesRecorded = true;

        setWindowState(windowState() | Qt::WindowMaximized);
        m_panel->Clear();
        focusCodeField();
    } catch (const AppError& e) {
        ReportError(ReportLabels::Window, QStringLiteral("Form_Load"), e);
    }
    // The count and the copy's keeper wait for the first frame that shows
    // the pick's outcome, so that they take nothing from it. A pick that
    // could not even be raised has no outcome to wait for.
    Desk* desk = &m_desk;
    auto startBackground = [this, desk] { new AfterNextFrame(this, [desk] { desk->startBackground(); }); };
    if (m_desk.pickedServer() != 0 && !m_desk.idle())
        connect(&m_desk, &Desk::serverPicked, this, startBackground, Qt::SingleShotConnection);
    else
        startBackground();
}

void StationWindow::showNotice(const QString& text) {
    showStatus(m_notice, text, kStatusFailedText);
}

void StationWindow::FXServidor_Click(std::function<void()> then) {
    const int item = m_FXServidor->ListIndex() >= 0 ? m_FXServidor->ItemData(m_FXServidor->ListIndex()) : 0;
    m_panel->Clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_desk.pickServer(item, [this, then] {
        QApplication::restoreOverrideCursor();
        focusCodeField();
        if (then)
            then();
    });
    focusCodeField();
    // The list's popup may still be closing and hand the focus back to
    // whatever opened it; take it once more when the events settle.
    QTimer::singleShot(0, this, [this] { focusCodeField(); });
}

void StationWindow::applyFont(const std::optional<QString>& face) {
    m_screenFont.load(this, face.has_value(), [face] { return face; });
    if (m_screenFont.face().isEmpty())
        m_screenFont.settle(QStringLiteral("MS Sans Serif"));
}

void StationWindow::XCodigo_Change() {
    // The panel belongs to the scan under way until its verdict shows.
    if (!m_desk.busy())
        m_panel->Clear();
}

void StationWindow::XCodigo_KeyUp(int keyCode, int /*shift*/) {
    if (keyCode != 13)
        return;
    try {
        // The code stays selected, so that the next scan replaces it.
        EditField(m_XCodigo, DisplayKind::Text);
    } catch (const AppError& e) {
        ReportError(ReportLabels::Window, QStringLiteral("XCodigo_KeyUp"), e);
    }
    m_lastEntered = m_XCodigo->text();
    if (m_desk.enter(m_lastEntered) == DeskCore::Entered::Busy)
        enteredWhileBusy();
    else
        m_enterPending = false;
    focusCodeField();
}

void StationWindow::enteredWhileBusy() {
    m_enterPending = true;
    showNotice(kEnterAgainNotice);
}

void StationWindow::showVerdict(const Verdict& v) {
    m_panel->show(v);
    // Painted before the desk goes on to the journal and the sound.
    repaintPanel(m_Frame1);
    if (m_enterPending && trimSpaces(m_XCodigo->text()) != v.code)
        showNotice(kReadAgainNotice);
    else
        showNotice(QString());
    m_enterPending = false;
    focusCodeField();
}

void StationWindow::Form_DblClick() {
    m_FXServidor->setVisible(true);
    focusCodeField();
}

void StationWindow::Form_Resize() {
    if (!m_resize || !m_sizesRecorded)
        return;
    ::Form_Resize(*this, *m_resize);
    fitPanel();
}

void StationWindow::fitPanel() {
    const double dpi = logicalDpiOf(this);
    for (const char* name : kAutoSizeLabels) {
        TwipsControl* t = twips(QString::fromLatin1(name));
        if (t && t->widget())
            t->setWidth(float(pixelsToTwips(t->widget()->sizeHint().width(), dpi)));
    }
    for (const auto& t : m_twips)
        if (t->widget() && t->widget()->parentWidget() == m_Frame1)
            t->apply();
    FitPanel(*m_fit);
}

void StationWindow::Form_Unload() {
    // Closing the window is never refused, nor kept waiting: the desk closes
    // the connection in its own time.
    m_desk.close();
}

bool StationWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_XCodigo && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (event->type() == QEvent::KeyPress) {
            if (deskKey(key->key()))
                return true;
            if (enter)
                m_enterPressed = true;
            return QWidget::eventFilter(watched, event);
        }
        // An Enter pressed elsewhere (the server list's popup, closing on
        // it, hands the field only its release) is no Enter in the field:
        // acting on it would scan the field's old code again unasked.
        const bool pressedHere = std::exchange(m_enterPressed, false);
        if (!key->isAutoRepeat() && (!enter || pressedHere)) {
            const int code = enter ? 13 : key->key();
            int shift = 0;
            if (key->modifiers() & Qt::ShiftModifier)
                shift |= 1;
            if (key->modifiers() & Qt::ControlModifier)
                shift |= 2;
            if (key->modifiers() & Qt::AltModifier)
                shift |= 4;
            XCodigo_KeyUp(code, shift);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StationWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    Form_DblClick();
    event->accept();
}

void StationWindow::mousePressEvent(QMouseEvent* event) {
    // Clicks on the panel's labels and the frame end here too: none of them
    // takes the focus, and neither may the click.
    focusCodeField();
    event->accept();
}

void StationWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeProgressLine();
    Form_Resize();
}

void StationWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

void StationWindow::paintStatus() {
    const DeskStatus& status = m_desk.status();
    showStatus(m_indicator, status.line(QDateTime::currentDateTime()),
               status.alarm() ? kStatusFailedText : kStatusText);
    showStatus(m_progress, status.figureText(UserGroupingSymbol()), status.figureStale() ? kStaleText : kStatusText);
    placeProgressLine();
    const int link = int(status.link);
    if (link != std::exchange(m_shownLink, link) &&
        (status.link == DeskStatus::Link::Connected || status.link == DeskStatus::Link::Failed))
        focusCodeField();
}

void StationWindow::placeProgressLine() {
    // Only as wide as its text: the backing must not hide the band.
    const int height = m_progress->fontMetrics().height() + 2 * m_progress->margin() + 4;
    const int width = m_progress->sizeHint().width();
    m_progress->setGeometry(this->width() - width - kProgressMargin, kProgressMargin, width, height);
}

bool StationWindow::deskKey(int key) {
    if (std::exchange(m_undoAsked, false)) {
        if (key == Qt::Key_F8) {
            showNotice(QString());
            m_desk.undoLast();
            return true;
        }
        // Anything else gives the undo up; the key itself counts as typed.
        showNotice(QString());
    }
    switch (key) {
    case Qt::Key_F2:
        openSearch();
        return true;
    case Qt::Key_F8:
        askUndo();
        return true;
    default:
        return false;
    }
}

void StationWindow::openSearch() {
    m_undoAsked = false;
    m_search->open(m_Frame1->geometry());
}

void StationWindow::chooseFound(const QString& code) {
    m_search->hide();
    // The chosen code stands in the field as if it had been read.
    m_XCodigo->setText(code);
    m_lastEntered = code;
    if (m_desk.enterFound(code) == DeskCore::Entered::Busy)
        enteredWhileBusy();
    else
        m_enterPending = false;
    focusCodeField();
}

void StationWindow::askUndo() {
    const std::optional<Verdict> handout = m_desk.undoable();
    if (!handout) {
        showNotice(kNothingToUndoNotice);
        return;
    }
    m_undoAsked = true;
    const QString who = handout->group ? QStringLiteral("do grupo ") + handout->raceType
                                       : QStringLiteral("do dorsal ") + handout->bib +
                                             (handout->name.isEmpty() ? QString()
                                                                      : QStringLiteral(" (") + handout->name +
                                                                            QStringLiteral(")"));
    showNotice(QStringLiteral("Anular a entrega ") + who +
               QStringLiteral("? Prima F8 de novo para anular; qualquer outra tecla cancela."));
}

void StationWindow::focusCodeField() {
    // The search keeps the keyboard while it is open.
    if (m_search && !m_search->isHidden())
        return;
    m_XCodigo->setFocus(Qt::OtherFocusReason);
    // A verdict or a reconnect can come while the next code is being typed
    // (a scanner sends it key by key): selecting that half would let the next
    // key replace it. Only a code that was entered is selected for replacing.
    const QString text = m_XCodigo->text();
    if (text.isEmpty() || text == m_lastEntered)
        m_XCodigo->selectAll();
}

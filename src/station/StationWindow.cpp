#include "station/StationWindow.h"

#include "report/AppError.h"
#include "pickup/DeskCore.h"
#include "pickup/DeskRecord.h"
#include "pickup/Journal.h"
#include "values/ComboBox.h"
#include "db/Connection.h"
#include "station/ConnectionChoice.h"
#include "layout/DesignGeometry.h"
#include "report/ErrorReport.h"
#include "values/FieldDisplay.h"
#include "layout/FormResize.h"
#include "layout/PanelFit.h"
#include "report/ReconnectStatus.h"
#include "db/ConnectionFaultText.h"
#include "db/OperatorMessages.h"
#include "pickup/ResultPanel.h"
#include "layout/ScreenFont.h"
#include "station/StationFont.h"
#include "station/ServerConnection.h"
#include "station/Settings.h"
#include "pickup/Shape.h"
#include "station/StationLogging.h"
#include "pickup/sound/Sound.h"
#include "values/FieldEditing.h"
#include "layout/TwipsControl.h"
#include "station/ServerSelection.h"
#include "values/SqlLiteral.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSysInfo>
#include <QTimer>
#include <cmath>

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

const QString kEnterAgainNotice =
    QStringLiteral("Aguarde: o código anterior ainda está a ser verificado. Prima Enter de novo quando o "
                   "resultado aparecer.");
const QString kReadAgainNotice =
    QStringLiteral("O código no campo ainda NÃO foi lido: prima Enter.");

// The status line: the connection's state, the desk's copy and offline mode,
// then the journal's trouble if any.
void showStatusLine(QLabel* line, bool failed, const QString& connection, const QString& offline,
                    bool offlineAlarm, const QString& journalNotice) {
    QString text = connection;
    for (const QString& part : {offline, journalNotice})
        if (!part.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("  ·  ")) + part;
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText,
               failed || offlineAlarm || !journalNotice.isEmpty() ? kStatusFailedText : kStatusText);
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
} // namespace

StationWindow::StationWindow(ServerSelection& servers, const Settings& settings, VerdictSounds& sounds,
                             QWidget* parent)
    : QWidget(parent), m_servers(servers), m_settings(settings), m_sounds(sounds) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(DesignWindowTitle());
    buildControls();
    const double dpi = logicalDpiOf(this);
    resize(twipsToPixels(kDesignClientWidth, dpi), twipsToPixels(kDesignClientHeight, dpi));

    connect(&ReconnectStatus::instance(), &ReconnectStatus::changed, this,
            [this](ReconnectStatus::State state, const QString& text) { showReconnectStatus(state, text); });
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
    auto* label = new QLabel(text, parent);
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

    // Not part of the designed window: a quiet line that tells the operator
    // whether the database is reachable, without ever taking the focus.
    m_indicator = new QLabel(this);
    m_indicator->setObjectName(QStringLiteral("ReconnectIndicator"));
    QFont indicatorFont(QStringLiteral("Calibri"));
    indicatorFont.setPointSizeF(11);
    indicatorFont.setBold(true);
    m_indicator->setFont(indicatorFont);
    m_indicator->setTextFormat(Qt::PlainText);
    m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_indicator->setAutoFillBackground(true);
    m_indicator->setMargin(3);
    QPalette indicatorPalette = m_indicator->palette();
    indicatorPalette.setColor(QPalette::Window, kStatusBacking);
    indicatorPalette.setColor(QPalette::WindowText, kStatusText);
    m_indicator->setPalette(indicatorPalette);
    const double dpi = logicalDpiOf(this);
    m_indicator->setGeometry(twipsToPixels(1170, dpi), twipsToPixels(405, dpi), twipsToPixels(12000, dpi),
                             twipsToPixels(400, dpi));
    m_indicator->hide();

    // What the operator must do about an Enter the desk could not act on.
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("DeskNotice"));
    m_notice->setFont(indicatorFont);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_notice->setAutoFillBackground(true);
    m_notice->setMargin(3);
    QPalette noticePalette = m_notice->palette();
    noticePalette.setColor(QPalette::Window, kStatusBacking);
    noticePalette.setColor(QPalette::WindowText, kStatusFailedText);
    m_notice->setPalette(noticePalette);
    m_notice->move(twipsToPixels(1170, dpi), twipsToPixels(405 + 420, dpi));
    m_notice->hide();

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

    m_panel = std::make_unique<ResultPanel>(pc);
    m_panel->setChangedCallback([this] { fitPanel(); });
    std::optional<DeskCore::OfflineSetup> offline;
    bool understood = true;
    if (m_settings.flag(Settings::OfflineEnabled, &understood)) {
        DeskCore::OfflineSetup setup;
        setup.folder = Journal::defaultFolder(m_settings.value(Settings::JournalFolder));
        setup.deskName = QSysInfo::machineHostName();
        setup.connectionString = [this] { return m_servers.check().serverString(); };
        offline = setup;
    }
    if (!understood)
        qCWarning(lcStation).noquote() << Settings::keyName(Settings::OfflineEnabled) << "is neither yes nor no:"
                                       << m_settings.value(Settings::OfflineEnabled) << "- taken as"
                                       << Settings::defaultValue(Settings::OfflineEnabled);
    m_desk = std::make_unique<DeskCore>(m_servers.check(), offline);
    connect(m_desk.get(), &DeskCore::verdict, this, [this](const Verdict& v) { showVerdict(v); });
    connect(m_desk.get(), &DeskCore::checking, this, [this] {
        m_panel->showChecking();
        repaint();
    });
    m_deskRecord = std::make_unique<DeskRecord>(this, m_settings.value(Settings::JournalFolder),
                                                [this] { return m_FXServidor->currentText(); },
                                                [this] { return m_servers.connection().ConnectionString(); });
    // A change of server makes the figure a past one.
    connect(m_FXServidor, &QComboBox::currentIndexChanged, m_deskRecord.get(), &DeskRecord::serverChanging);

    // The journal's trouble is told where the operator looks for trouble.
    connect(m_deskRecord.get(), &DeskRecord::journalNoticeChanged, this, [this] { refreshStatusLine(); });
    connect(m_desk.get(), &DeskCore::offlineStatusChanged, this, [this] { refreshStatusLine(); });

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
        m_FXServidor->addItem(QStringLiteral("1 - Principal"));
        m_FXServidor->setItemData(m_FXServidor->ListCount() - 1, 1);
        m_FXServidor->addItem(QStringLiteral("2 - Mirrored"));
        m_FXServidor->setItemData(m_FXServidor->ListCount() - 1, 2);
        m_FXServidor->addItem(QStringLiteral("3 - Backup (local)"));
        m_FXServidor->setItemData(m_FXServidor->ListCount() - 1, 3);
        // Adding items to an empty list selects the first one in Qt; the list
        // starts with nothing chosen until the remembered server is selected.
        m_FXServidor->blockSignals(true);
        m_FXServidor->setCurrentIndex(-1);
        m_FXServidor->blockSignals(false);

        const QString path = ConnectionChoice::filePath(m_settings);
        const int server = ConnectionChoice::serverFromLine(ConnectionChoice::readFirstLine(path));

        // Selecting the remembered entry raises the server pick, whose
        // connection runs on the desk; the font is read once it has ended.
        m_loadFontAfterPick = true;
        ShowField(m_FXServidor, Value(qint64(server)), 0);
        if (m_loadFontAfterPick) {
            // No pick was raised (no remembered entry could be selected).
            m_loadFontAfterPick = false;
            loadFont();
        }

        lngLastWidth = roundEven(Width());
        lngLastHeight = roundEven(Height());
        m_sizesRecorded = true;

        setWindowState(windowState() | Qt::WindowMaximized);
        m_panel->Clear();
        focusCodeField();
    } catch (const AppError& e) {
        ReportError(ReportLabels::Window, QStringLiteral("Form_Load"), e);
    }
}

void StationWindow::loadFont() {
    auto face = std::make_shared<std::optional<QString>>();
    m_desk->runOnDesk([this, face] { *face = ReadConfiguredScreenFace(m_servers.check()); },
                      [this, face] { applyFont(*face); });
}

void StationWindow::showNotice(const QString& text) {
    m_notice->setText(text);
    m_notice->resize(m_notice->sizeHint());
    m_notice->setVisible(!text.isEmpty());
    m_notice->raise();
}

void StationWindow::FXServidor_Click(std::function<void()> then) {
    QString choice = QStringLiteral("1");
    const bool loadFontAfter = std::exchange(m_loadFontAfterPick, false);
    try {
        const int item =
            m_FXServidor->ListIndex() >= 0 ? m_FXServidor->ItemData(m_FXServidor->ListIndex()) : 0;
        m_panel->Clear();
        if (!UseServerEntry(item, m_settings)) {
            // Nothing is opened, and whatever was open is let go: scans must
            // say why they cannot run instead of using the last server.
            m_desk->runOnDesk([this] { m_servers.forget(); }, then);
            if (loadFontAfter)
                applyFont(std::nullopt);
            focusCodeField();
            return;
        }
        QString plain = BuildConnectionString(item, m_settings, &choice);
        QByteArray sealed = m_servers.seal().seal(plain.toLatin1());
        plain.fill(QLatin1Char(' '));
        plain.clear();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        auto face = std::make_shared<std::optional<QString>>();
        auto failure = std::make_shared<std::optional<AppError>>();
        const QString choiceFile = ConnectionChoice::filePath(m_settings);
        m_desk->runOnDesk(
            [this, sealed, choice, choiceFile, face, failure, loadFontAfter] {
                *failure = m_servers.connect(sealed, choice, choiceFile);
                if (loadFontAfter)
                    *face = ReadConfiguredScreenFace(m_servers.check());
            },
            [this, then, face, failure, loadFontAfter] {
                QApplication::restoreOverrideCursor();
                if (*failure)
                    ReportError(ReportLabels::Window, QStringLiteral("FXServidor_Click"), **failure);
                if (m_deskRecord)
                    m_deskRecord->serverPicked();
                m_desk->serverPicked();
                if (loadFontAfter)
                    applyFont(*face);
                focusCodeField();
                if (then)
                    then();
            });
    } catch (const AppError& e) {
        ReportError(ReportLabels::Window, QStringLiteral("FXServidor_Click"), e);
    }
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
    try {
        // The panel belongs to the scan under way until its verdict shows.
        if (!m_desk->busy())
            m_panel->Clear();
    } catch (const AppError& e) {
        ReportError(ReportLabels::Window, QStringLiteral("XCodigo_Change"), e);
    }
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
    if (m_desk->enter(m_lastEntered) == DeskCore::Entered::Busy)
        enteredWhileBusy();
    else
        m_enterPending = false;
    focusCodeField();
}

void StationWindow::enteredWhileBusy() {
    m_enterPending = true;
    showNotice(kEnterAgainNotice);
    m_sounds.playError();
}

void StationWindow::showVerdict(const Verdict& v) {
    m_panel->show(v);
    repaintNow();
    // The journal's line is on disk before the sound.
    if (m_deskRecord)
        m_deskRecord->verdict(v);
    switch (v.kind) {
    case Verdict::Kind::Accepted:
    case Verdict::Kind::Reshown:
        if (v.provisional)
            m_sounds.playProvisional();
        else
            m_sounds.playOk();
        break;
    case Verdict::Kind::AlreadyCollected:
    case Verdict::Kind::Cancelled:
    case Verdict::Kind::NotFound:
    case Verdict::Kind::InDoubt:
        m_sounds.playError();
        break;
    case Verdict::Kind::Error:
        break;
    }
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
    for (const auto& t : m_twips)
        if (t->widget() && t->widget()->parentWidget() == m_Frame1)
            t->apply();
    FitPanel(*m_fit);
}

void StationWindow::Form_Unload() {
    // Closing the window is never refused, nor kept waiting: the desk closes
    // the connection in its own time.
    m_desk->runOnDesk([this] { m_servers.closeConnection(); });
}

bool StationWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_XCodigo && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (event->type() == QEvent::KeyPress) {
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

void StationWindow::repaintNow() {
    const double dpi = logicalDpiOf(this);
    for (const char* name : kAutoSizeLabels) {
        TwipsControl* t = twips(QString::fromLatin1(name));
        if (t && t->widget())
            t->setWidth(float(pixelsToTwips(t->widget()->sizeHint().width(), dpi)));
    }
    fitPanel();
    repaint();
}

void StationWindow::refreshStatusLine() {
    const ReconnectStatus& status = ReconnectStatus::instance();
    const DeskCore::OfflineStatus offline = m_desk->offlineStatus();
    // From the copy, the desk says itself that no server answers: the
    // reconnect's own words would only crowd the line. A problem of the
    // settings or of the login is still named.
    const bool routine = status.text() == ReconnectStatus::textFor(status.state());
    const QDateTime now = QDateTime::currentDateTime();
    // A failed open whose cause an installer can fix is named in one line
    // that also tells the copy's provisional handouts.
    const OperatorMessages::OpenFailure failed = OperatorMessages::lastOpenFailure();
    const QString named = status.state() == ReconnectStatus::Failed
                              ? ConnectionFaultText::line(
                                    {failed.fault, failed.server, failed.host, offline.offline, offline.since}, now)
                              : QString();
    DeskCore::OfflineStatus rest = offline;
    rest.offline = rest.offline && named.isEmpty();
    showStatusLine(m_indicator, status.state() == ReconnectStatus::Failed,
                   !named.isEmpty() ? named : offline.offline && routine ? QString() : status.text(),
                   DeskCore::offlineText(rest, now), offline.offline || offline.conflicts > 0,
                   m_deskRecord ? m_deskRecord->journalNotice() : QString());
}

void StationWindow::showReconnectStatus(int state, const QString& /*text*/) {
    refreshStatusLine();
    if (state == ReconnectStatus::Restored || state == ReconnectStatus::Failed)
        focusCodeField();
}

void StationWindow::focusCodeField() {
    m_XCodigo->setFocus(Qt::OtherFocusReason);
    // A verdict or a reconnect can come while the next code is being typed
    // (a scanner sends it key by key): selecting that half would let the next
    // key replace it. Only a code that was entered is selected for replacing.
    const QString text = m_XCodigo->text();
    if (text.isEmpty() || text == m_lastEntered)
        m_XCodigo->selectAll();
}

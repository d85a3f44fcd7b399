#include "pickup/CodeLookup.h"

#include "db/Connection.h"
#include "db/OperatorMessages.h"
#include "db/clsData.h"
#include "db/modSQLConnection.h"
#include "pickup/PickupLogging.h"
#include "pickup/PickupQueries.h"
#include "pickup/ResultPanel.h"
#include "pickup/VerdictColors.h"
#include "pickup/sound/Sound.h"
#include "values/FieldDisplay.h"
#include "values/FieldEditing.h"
#include "values/SqlLiteral.h"
#include "values/Tag.h"
#include "values/ValueText.h"

#include <QLabel>
#include <QLineEdit>

#include <optional>

namespace {
constexpr int kEnter = 13;

// "not NULL and not 0": any other value, of whatever type, cancels.
bool isCancelled(const Value& anulado) {
    switch (anulado.kind()) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::Integer:
        return anulado.asInteger() != 0;
    case Value::Kind::Number:
        return anulado.asNumber() != 0;
    case Value::Kind::Boolean:
        return anulado.asBoolean();
    case Value::Kind::Text: {
        bool ok = false;
        const double n = anulado.asText().trimmed().toDouble(&ok);
        if (!ok)
            throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
        return n != 0;
    }
    case Value::Kind::Date:
        return true;
    }
    return true;
}

QDateTime dateOf(const Value& v) {
    if (v.kind() == Value::Kind::Date)
        return v.asDate();
    if (v.kind() == Value::Kind::Text) {
        const QDateTime dt =
            QDateTime::fromString(v.asText().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (dt.isValid())
            return dt;
    }
    throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
}

RegistrationRow rowOf(const Recordset& rs) {
    auto f = [&rs](const char* column) { return rs.Fields(QLatin1String(column)); };
    return RegistrationRow{f("dorsal_no"),       f("prova"), f("prova_tipo"), f("nome_union"),
                           f("data_nascimento"), f("email"), f("grupo")};
}

// The key as plain text: "17", not "17.0".
QString textOf(const Value& v) {
    if (v.kind() == Value::Kind::Number && v.asNumber() == double(qint64(v.asNumber())))
        return QString::number(qint64(v.asNumber()));
    return ValueText(v);
}

// The time another station stamped the row with, or NULL when the row is gone.
Value stampTime(Connection& cn, const QString& query, const Value& id) {
    auto rs = cn.Execute(query, {id});
    const Value when = rs->EOF_() ? Value() : rs->Fields(QStringLiteral("pickup_code_checked"));
    rs->Close();
    return when;
}
} // namespace

CodeLookup::CodeLookup(ResultPanel& panel, QLineEdit* codeField, std::function<void()> repaintWindow)
    : m_panel(panel), m_code(codeField), m_repaint(std::move(repaintWindow)) {}

void CodeLookup::setVerdictObserver(std::function<void(const Verdict&)> observer) {
    m_observer = std::move(observer);
}

void CodeLookup::repaint() {
    if (m_repaint)
        m_repaint();
}

void CodeLookup::tell(const Verdict& verdict) {
    if (!m_observer)
        return;
    // Keeping the record must never change what the operator was shown.
    try {
        m_observer(verdict);
    } catch (const AppError& e) {
        qCWarning(lcPickup) << "verdict observer failed:" << e.description();
    } catch (const std::exception& e) {
        qCWarning(lcPickup) << "verdict observer failed:" << e.what();
    }
}

void CodeLookup::XCodigo_KeyUp(int keyCode, int /*shift*/) {
    if (keyCode != kEnter)
        return;
    m_verdict = Verdict{};
    m_verdictGiven = false;
    std::optional<QStringList> committedCopies;
    try {
        EditField(m_code, DisplayKind::Text);
        const QString code = trimSpaces(m_code->text());
        if (code.isEmpty() || code == strLastCode) {
            reshowRule();
            return;
        }
        if (!SQLCheckConnection().isEmpty()) {
            setTag(m_code, strLastCode);
            return;
        }
        m_verdict.code = code;
        committedCopies = m_panel.copies();
        lookUp(code);
    } catch (const AppError& e) {
        qCInfo(lcPickup) << "lookup failed:" << e.number() << e.description();
        failed(OperatorMessages::forOperator(e), committedCopies);
    } catch (const std::exception& e) {
        failed(QString::fromLocal8Bit(e.what()), committedCopies);
    }
}

// A failure leaves strLastCode, the code field's Tag and the saved copies as
// the last committed verdict left them, so that a re-show can never show a
// result whose stamp did not commit.
void CodeLookup::failed(const QString& description, const std::optional<QStringList>& committedCopies) {
    // Once a verdict has been given its copies are the committed ones.
    if (committedCopies && !m_verdictGiven)
        m_panel.restoreCopies(*committedCopies);
    m_panel.showError(description);
    m_verdict.kind = Verdict::Kind::Error;
    m_verdict.errorText = description;
    tell(m_verdict);
}

void CodeLookup::reshowRule() {
    // Nothing has been accepted since the last refusal (or since start-up):
    // there is no result to show again.
    if (strLastCode.isEmpty())
        return;
    if (Tag(m_code) != strLastCode)
        return;
    m_panel.reshow();
    repaint();
    Verdict again = m_lastAccepted;
    again.kind = Verdict::Kind::Reshown;
    tell(again);
    PlayOkSound();
}

void CodeLookup::finishRefused(Verdict::Kind kind) {
    m_verdictGiven = true;
    strLastCode.clear();
    repaint();
    m_verdict.kind = kind;
    tell(m_verdict);
    PlayErrorSound();
}

// Called only once the stamp has committed: from here on a re-show may show
// this result.
void CodeLookup::finishAccepted() {
    m_verdictGiven = true;
    strLastCode = trimSpaces(m_code->text());
    m_verdict.kind = Verdict::Kind::Accepted;
    m_lastAccepted = m_verdict;
    repaint();
    tell(m_verdict);
    PlayOkSound();
}

void CodeLookup::lookUp(const QString& code) {
    Connection& cn = objData().cnSQL();
    auto rs = cn.Execute(PickupQueries::Registration, {Value(code)});
    if (rs->EOF_()) {
        // strLastCode is cleared by the group attempt's refusal, not here: a
        // group attempt that fails must leave it as it was.
        rs->Close();
        tryGroup(code);
        setTag(m_code, strLastCode);
        return;
    }

    const Value id = rs->Fields(QStringLiteral("inscricao_id"));
    m_verdict.id = textOf(id);
    if (isCancelled(rs->Fields(QStringLiteral("anulado")))) {
        m_panel.refuse(kCancelledMessage);
        finishRefused(Verdict::Kind::Cancelled);
        rs->Close();
        return; // the code field's Tag keeps its earlier value
    }

    const RegistrationRow row = rowOf(*rs);
    const Value checked = rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!checked.isNull()) {
        m_panel.registrationCollected(row, dateOf(checked));
        m_verdict.bib = m_panel.controls().FXDorsal_No->text();
        finishRefused(Verdict::Kind::AlreadyCollected);
    } else {
        m_panel.showRegistration(row);
        m_panel.setVerdictColor(VerdictColors::AcceptedGreen);
        m_verdict.bib = m_panel.controls().FXDorsal_No->text();
        qint64 stamped = 0;
        cn.Execute(PickupQueries::StampRegistration, {id}, &stamped);
        if (stamped > 0) {
            m_panel.saveCopies();
            finishAccepted();
        } else {
            // Another station stamped it between our query and our stamp, or
            // the row went away: this bib was not handed out here.
            const Value when = stampTime(cn, PickupQueries::RegistrationCheckedTime, id);
            if (when.isNull()) {
                m_panel.Clear();
                m_panel.refuse(kNotFoundMessage);
                m_verdict.bib.clear();
                m_verdict.id.clear();
                finishRefused(Verdict::Kind::NotFound);
            } else {
                m_panel.registrationCollected(row, dateOf(when));
                finishRefused(Verdict::Kind::AlreadyCollected);
            }
        }
    }
    rs->Close();
    setTag(m_code, strLastCode);
}

void CodeLookup::tryGroup(const QString& code) {
    Connection& cn = objData().cnSQL();
    auto rs = cn.Execute(PickupQueries::Group, {Value(code)});
    if (rs->EOF_()) {
        m_panel.refuse(kNotFoundMessage);
        finishRefused(Verdict::Kind::NotFound);
        rs->Close();
        return;
    }
    m_verdict.group = true;
    const Value groupId = rs->Fields(QStringLiteral("grupo_id"));
    m_verdict.id = textOf(groupId);
    const Value groupName = rs->Fields(QStringLiteral("descrit"));
    const Value checked = rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!checked.isNull()) {
        m_panel.groupCollected(groupName, dateOf(checked));
        m_verdict.bib = m_panel.controls().FXDorsal_No->text();
        finishRefused(Verdict::Kind::AlreadyCollected);
        rs->Close();
        return;
    }

    m_panel.showGroup(groupName);
    m_panel.setVerdictColor(VerdictColors::AcceptedGreen);
    m_verdict.bib = m_panel.controls().FXDorsal_No->text();
    // Both stamps or neither: a group stamped without its members would be
    // refused as collected at the next scan while its runners stay unstamped.
    qint64 stamped = 0;
    cn.BeginTrans();
    try {
        cn.Execute(PickupQueries::StampGroup, {groupId}, &stamped);
        if (stamped > 0)
            cn.Execute(PickupQueries::StampGroupMembers, {groupId});
        cn.CommitTrans();
    } catch (...) {
        try {
            cn.RollbackTrans();
        } catch (const AppError& e) {
            qCWarning(lcPickup) << "rollback after a failed group stamp failed:" << e.description();
        }
        throw;
    }
    if (stamped > 0) {
        m_panel.saveGroupCopies();
        finishAccepted();
    } else {
        // Another station took the group a moment earlier.
        const Value when = stampTime(cn, PickupQueries::GroupCheckedTime, groupId);
        if (when.isNull()) {
            m_panel.refuse(kNotFoundMessage);
            finishRefused(Verdict::Kind::NotFound);
        } else {
            m_panel.groupCollected(groupName, dateOf(when));
            finishRefused(Verdict::Kind::AlreadyCollected);
        }
    }
    rs->Close();
}

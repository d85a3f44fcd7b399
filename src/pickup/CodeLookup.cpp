#include "pickup/CodeLookup.h"

#include "db/Connection.h"
#include "values/FieldEditing.h"
#include "pickup/PickupLogging.h"
#include "pickup/PickupQueries.h"
#include "pickup/ResultPanel.h"
#include "pickup/sound/Sound.h"
#include "values/Tag.h"
#include "db/clsData.h"
#include "db/modSQLConnection.h"

#include <QLineEdit>

namespace {
constexpr int kEnter = 13;
constexpr int kTextKind = 3;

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
} // namespace

CodeLookup::CodeLookup(ResultPanel& panel, QLineEdit* codeField, std::function<void()> repaintWindow)
    : m_panel(panel), m_code(codeField), m_repaint(std::move(repaintWindow)) {}

QString CodeLookup::trimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

void CodeLookup::repaint() {
    if (m_repaint)
        m_repaint();
}

void CodeLookup::XCodigo_KeyUp(int keyCode, int /*shift*/) {
    if (keyCode != kEnter)
        return;
    try {
        EditField(m_code, kTextKind);
        const QString code = trimSpaces(m_code->text());
        if (code.isEmpty() || code == strLastCode) {
            reshowRule();
            return;
        }
        if (!SQLCheckConnection().isEmpty()) {
            setTag(m_code, strLastCode);
            return;
        }
        lookUp(code);
    } catch (const AppError& e) {
        qCInfo(lcPickup) << "lookup failed:" << e.number() << e.description();
        m_panel.showError(e.description());
    } catch (const std::exception& e) {
        m_panel.showError(QString::fromLocal8Bit(e.what()));
    }
}

void CodeLookup::reshowRule() {
    if (Tag(m_code) != strLastCode)
        return;
    m_panel.reshow();
    repaint();
    PlayOkSound();
}

// The time another station stamped the row with, or NULL when the row is gone.
static Value stampTime(Connection& cn, const QString& query, const Value& id) {
    auto rs = cn.Execute(query, {id});
    const Value when = rs->EOF_() ? Value() : rs->Fields(QStringLiteral("pickup_code_checked"));
    rs->Close();
    return when;
}

void CodeLookup::finishRefused() {
    strLastCode.clear();
    repaint();
    PlayErrorSound();
}

void CodeLookup::finishAccepted() {
    strLastCode = trimSpaces(m_code->text());
    repaint();
    PlayOkSound();
}

void CodeLookup::lookUp(const QString& code) {
    Connection& cn = objData().cnSQL();
    auto rs = cn.Execute(PickupQueries::Registration, {Value(code)});
    if (rs->EOF_()) {
        strLastCode.clear();
        rs->Close();
        tryGroup(code);
        setTag(m_code, strLastCode);
        return;
    }

    if (isCancelled(rs->Fields(QStringLiteral("anulado")))) {
        m_panel.refuse(kCancelledMessage);
        finishRefused();
        rs->Close();
        return; // the code field's Tag keeps its earlier value
    }

    const RegistrationRow row = rowOf(*rs);
    const Value checked = rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!checked.isNull()) {
        m_panel.registrationCollected(row, dateOf(checked));
        finishRefused();
    } else {
        m_panel.acceptRegistration(row);
        const Value id = rs->Fields(QStringLiteral("inscricao_id"));
        qint64 stamped = 0;
        if (beforeStampForTesting)
            beforeStampForTesting();
        cn.Execute(PickupQueries::StampRegistration, {id}, &stamped);
        if (stamped > 0) {
            finishAccepted();
        } else {
            // Another station stamped it between our query and our stamp, or
            // the row went away: this bib was not handed out here.
            const Value when = stampTime(cn, PickupQueries::RegistrationCheckedTime, id);
            if (when.isNull()) {
                m_panel.Clear();
                m_panel.refuse(kNotFoundMessage);
            } else {
                m_panel.registrationCollected(row, dateOf(when));
            }
            finishRefused();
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
        finishRefused();
        rs->Close();
        return;
    }
    const Value groupName = rs->Fields(QStringLiteral("descrit"));
    const Value checked = rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!checked.isNull()) {
        m_panel.groupCollected(groupName, dateOf(checked));
        finishRefused();
        rs->Close();
        return;
    }

    m_panel.acceptGroup(groupName);
    const Value groupId = rs->Fields(QStringLiteral("grupo_id"));
    // Both stamps or neither: a group stamped without its members would be
    // refused as collected at the next scan while its runners stay unstamped.
    qint64 stamped = 0;
    if (beforeStampForTesting)
        beforeStampForTesting();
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
        finishAccepted();
    } else {
        // Another station took the group a moment earlier.
        const Value when = stampTime(cn, PickupQueries::GroupCheckedTime, groupId);
        if (when.isNull())
            m_panel.refuse(kNotFoundMessage);
        else
            m_panel.groupCollected(groupName, dateOf(when));
        finishRefused();
    }
    rs->Close();
}

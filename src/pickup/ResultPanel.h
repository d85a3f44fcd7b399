#pragma once

#include "values/Value.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QWidget;
class Shape;

// The result panel's controls, owned by the window.
struct PanelControls {
    Shape* Shape1 = nullptr;
    QLabel* FXDorsal_No = nullptr;
    QLabel* FXProva = nullptr;
    QLabel* FXProva_Tipo = nullptr;
    QLabel* LBobs = nullptr;
    QLabel* LBnome_union = nullptr;
    QLabel* FXnome_union = nullptr;
    QLabel* LBdata_nascimento = nullptr;
    QLabel* FXdata_nascimento = nullptr;
    QLabel* LBemail = nullptr;
    QLabel* FXemail = nullptr;
    QLabel* LBgrupo = nullptr;
    QLabel* FXgrupo = nullptr;
};

// The registration's columns as the panel shows them.
struct RegistrationRow {
    Value dorsal_no, prova, prova_tipo, nome_union, data_nascimento, email, grupo;
};

// The coloured verdict panel. Every operation works on the window's labels;
// each result field's Tag keeps its saved copy for the re-show.
class ResultPanel {
public:
    explicit ResultPanel(const PanelControls& controls);

    const PanelControls& controls() const { return m_c; }

    // Called after every operation below that changes what the panel shows,
    // so that the window can fit the new texts to its frame.
    void setChangedCallback(std::function<void()> changed) { m_changed = std::move(changed); }

    // Empties the panel; traps and reports its own errors.
    void Clear();

    void showRegistration(const RegistrationRow& row);
    void showGroup(const Value& groupName);
    void setVerdictColor(const QColor& color);
    void setRemark(const QString& text);
    void saveCopies();
    void saveGroupCopies();
    void emptyCopies();
    void reshow();

    // The saved copies as they stand, and putting them back: showing a result
    // empties them, so a lookup that fails puts back the last committed one.
    QStringList copies() const;
    void restoreCopies(const QStringList& copies);

    // The operations of the verdict table, in their documented order.
    void acceptRegistration(const RegistrationRow& row);
    void registrationCollected(const RegistrationRow& row, const QDateTime& when);
    void acceptGroup(const Value& groupName);
    void groupCollected(const Value& groupName, const QDateTime& when);
    void refuse(const QString& message);
    void showError(const QString& description);

    // "Já foi entregue: dd-mmm às hh:NN"
    static QString collectedRemark(const QDateTime& when);

private:
    void setCaptionsVisible(bool visible);
    void changed();
    PanelControls m_c;
    std::function<void()> m_changed;
};

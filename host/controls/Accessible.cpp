#include "Accessible.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <limits>

#include "Control.h"
#include "StdCtrls.h"

namespace host {

namespace {

void Collect(const TWinControl& parent, std::vector<TControl*>& out) {
    for (TControl* c : parent.Controls()) {
        out.push_back(c);
        if (auto* w = dynamic_cast<TWinControl*>(c)) Collect(*w, out);
    }
}

// The control's place in the root's coordinates.
QRect PlaceIn(const TControl& c, const QWidget* root) {
    const QWidget* w = c.Widget();
    return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

// The label on the control's row nearest to its left, or null.
TLabel* RowLabel(const TControl& c, const std::vector<TLabel*>& labels, const QWidget* root) {
    const QRect place = PlaceIn(c, root);
    TLabel* best = nullptr;
    int bestRight = std::numeric_limits<int>::min();
    for (TLabel* l : labels) {
        const QRect at = PlaceIn(*l, root);
        const int middle = at.center().y();
        if (middle < place.top() || middle > place.bottom() || at.left() >= place.left()) continue;
        if (at.right() > bestRight) {
            bestRight = at.right();
            best = l;
        }
    }
    return best;
}

// The label is the field's: a screen reader finds it through the "labelled by" relation too
// (how a combo box, which speaks its value as its name, tells its label).
void Relate(TLabel* label, QWidget* field) {
    if (auto* l = label ? qobject_cast<QLabel*>(label->Widget()) : nullptr)
        if (!l->buddy()) l->setBuddy(field);
}

void SetName(QWidget* w, const std::string& name) {
    if (w && !name.empty()) w->setAccessibleName(QString::fromStdString(name));
}

}  // namespace

void NameForScreenReaders(TWinControl& root) {
    if (!root.Widget()) return;
    std::vector<TControl*> all;
    Collect(root, all);
    std::vector<TLabel*> labels;
    for (TControl* c : all)
        if (auto* l = dynamic_cast<TLabel*>(c); l && !l->Caption().empty() && l->Caption() != " ")
            labels.push_back(l);
    for (TControl* c : all) {
        if (!c->Widget() || dynamic_cast<TLabel*>(c)) continue;
        TLabel* rowLabel = RowLabel(*c, labels, root.Widget());
        const std::string label = rowLabel ? rowLabel->Caption() : std::string();
        if (auto* e = dynamic_cast<TCustomEdit*>(c)) {
            // A field on the button face only shows what belongs to the field before it.
            const bool shown = c->Color() == clBtnFace;
            const std::string name = label.empty() ? c->Hint() : label;
            SetName(e->LineEdit(), shown && !name.empty() ? name + " (somente exibição)" : name);
            SetName(e->Widget(), shown && !name.empty() ? name + " (somente exibição)" : name);
            if (!shown) Relate(rowLabel, e->Widget());
            // A button of the field's own (a date's calendar) speaks its tip and the field.
            for (auto* b : e->Widget()->findChildren<QAbstractButton*>())
                if (b->text().isEmpty() && !b->toolTip().isEmpty())
                    SetName(b, b->toolTip().toStdString() + (label.empty() ? "" : ": " + label));
        } else if (dynamic_cast<TComboBox*>(c)) {
            SetName(c->Widget(), label);
            Relate(rowLabel, c->Widget());
        } else if (auto* b = qobject_cast<QAbstractButton*>(c->Widget());
                   b && b->text().isEmpty() && !c->Hint().empty()) {
            SetName(b, label.empty() ? c->Hint() : c->Hint() + ": " + label);
        }
    }
}

}  // namespace host

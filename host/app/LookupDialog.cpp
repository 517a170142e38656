/*
 * Shows the rows of a lookup request in a read-only table with a filter line above it, and keeps
 * the index of the row picked. Key presses in both widgets pass through eventFilter, which sends
 * printable ones typed in the table to the filter line; each change of that text runs SetFilter,
 * which hides the other rows and selects the first match. Enter and a double click both end in
 * PickCurrent, which sets picked_ before accept(), so a dialog closed with Escape still holds -1.
 */
#include "LookupDialog.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

namespace host {

LookupDialog::LookupDialog(const TLookupRequest& request, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(request.Title));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Digite para filtrar a lista"));
    filter_->setClearButtonEnabled(true);
    filter_->setAccessibleName(QStringLiteral("Filtrar a lista"));
    table_ = new QTableWidget(static_cast<int>(request.Rows.size()),
                              static_cast<int>(request.Columns.size()), this);
    QStringList headers;
    for (const auto& c : request.Columns) headers << QString::fromStdString(c);
    table_->setHorizontalHeaderLabels(headers);
    for (int r = 0; r < table_->rowCount(); ++r) {
        const auto& row = request.Rows[static_cast<std::size_t>(r)];
        // A row may be shorter than the titles: with 3 titles and 2 values the third cell gets no
        // item, so code that calls item() must check for null. Values beyond the last title are
        // left out.
        for (int c = 0; c < table_->columnCount() && c < static_cast<int>(row.size()); ++c) {
            auto* item =
                new QTableWidgetItem(QString::fromStdString(row[static_cast<std::size_t>(c)]));
            item->setData(Qt::UserRole, r);
            table_->setItem(r, c, item);
        }
    }
    table_->setAccessibleName(QString::fromStdString(request.Title));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->resizeColumnsToContents();
    // With a row selected from the start, Enter alone picks the first one.
    if (table_->rowCount() > 0) table_->selectRow(0);
    layout->addWidget(filter_);
    layout->addWidget(table_);
    auto* hint =
        new QLabel(QStringLiteral("Enter ou duplo clique escolhe; Esc fecha sem escolher."), this);
    layout->addWidget(hint);
    resize(560, 360);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { PickCurrent(); });
    connect(filter_, &QLineEdit::textChanged, this, &LookupDialog::SetFilter);
    table_->installEventFilter(this);
    filter_->installEventFilter(this);
    table_->setFocus();
}

// Empty text matches every row, even one with no items. Otherwise one cell containing the text, in
// whatever case, keeps the row.
void LookupDialog::SetFilter(const QString& text) {
    int first = -1;
    for (int r = 0; r < table_->rowCount(); ++r) {
        bool match = text.isEmpty();
        for (int c = 0; !match && c < table_->columnCount(); ++c)
            if (auto* item = table_->item(r, c))
                match = item->text().contains(text, Qt::CaseInsensitive);
        table_->setRowHidden(r, !match);
        if (match && first < 0) first = r;
    }
    if (first >= 0)
        table_->selectRow(first);
    else
        table_->clearSelection();
}

int LookupDialog::VisibleRows() const {
    int n = 0;
    for (int r = 0; r < table_->rowCount(); ++r)
        if (!table_->isRowHidden(r)) ++n;
    return n;
}

void LookupDialog::PickCurrent() {
    int row = table_->currentRow();
    auto sel = table_->selectionModel()->selectedRows();
    if (!sel.isEmpty()) row = sel.first().row();
    // When the filter hides every row the selection is cleared, but the table may still have a
    // current row; this check keeps Enter from picking it, and the dialog stays open.
    if (row < 0 || table_->isRowHidden(row)) return;
    picked_ = table_->item(row, 0) ? table_->item(row, 0)->data(Qt::UserRole).toInt() : row;
    accept();
}

bool LookupDialog::eventFilter(QObject* o, QEvent* e) {
    if (e->type() != QEvent::KeyPress) return QDialog::eventFilter(o, e);
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        PickCurrent();
        return true;
    }
    if (k->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    if (o == filter_ && (k->key() == Qt::Key_Down || k->key() == Qt::Key_Up)) {
        table_->setFocus();
        // One press both leaves the filter and moves in the list. The event comes through this
        // filter again with o as table_, where this branch no longer applies.
        QCoreApplication::sendEvent(table_, e);
        return true;
    }
    // Typing in the list narrows it: the keys go to the filter.
    if (o == table_ && !k->text().isEmpty() && k->text().at(0).isPrint()) {
        filter_->setFocus();
        // The key goes at the end of the text, wherever the cursor was, and setText emits
        // textChanged, so SetFilter runs at once.
        filter_->setText(filter_->text() + k->text());
        return true;
    }
    return QDialog::eventFilter(o, e);
}

}  // namespace host

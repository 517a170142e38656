// Qt's own texts reach the user in Portuguese whatever the locale: a field's context menu, the
// save dialog, message box buttons and the print dialog.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <memory>

#include "Support.h"

namespace ctltest {
namespace {

// Shown texts without their shortcut marks.
QStringList Plain(QStringList texts) {
    // The cut at the tab comes after the mark is removed, so "&Undo\tCtrl+Z" becomes "Undo" and
    // can be compared whole.
    for (QString& t : texts) t = t.remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    // Separators and buttons that show just an icon have no text; a null QString equals an empty
    // one, so this drops both kinds.
    texts.removeAll(QString());
    return texts;
}

// Entries are compared whole and with their case, so "Save" would not be found inside a longer
// text. The expectations do not end the test, so one run reports each wrong text.
void ExpectPortuguese(const QStringList& shown, const QStringList& portuguese,
                      const QStringList& english) {
    for (const QString& p : portuguese)
        EXPECT_TRUE(shown.contains(p))
            << p.toStdString() << " not in " << shown.join(" | ").toStdString();
    for (const QString& e : english)
        EXPECT_FALSE(shown.contains(e)) << e.toStdString() << " shown in English";
}

TEST(Portuguese, AFieldsContextMenu) {
    QLineEdit edit(QStringLiteral("texto"));
    // The caller owns the menu Qt makes here. Declared after the field, it is deleted before it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList shown;
    for (QAction* a : menu->actions()) shown << a->text();
    ExpectPortuguese(Plain(shown), {"Desfazer", "Refazer", "Recortar", "Copiar", "Colar"},
                     {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"});
}

TEST(Portuguese, TheSaveDialog) {
    QFileDialog dialog(nullptr, QStringLiteral("Salvar relatório"));
    // Qt's own dialog is built of child widgets that findChildren can reach; a native one would
    // offer no labels or buttons to read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.show();
    QStringList shown;
    for (QLabel* l : dialog.findChildren<QLabel*>()) shown << l->text();
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) shown << b->text();
    dialog.hide();
    // The window title is not among the collected texts, so "Salvar" has to come from a button and
    // not from "Salvar relatório".
    ExpectPortuguese(Plain(shown), {"Salvar", "Cancelar"},
                     {"Look in:", "File name:", "Files of type:", "Save", "Cancel"});
    // The kind of a folder in its list (a context Qt 6 renamed).
    EXPECT_EQ(
        QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
        QStringLiteral("Pasta"));
}

TEST(Portuguese, MessageBoxButtons) {
    // The box need not be shown: its standard buttons and their texts exist once it is
    // constructed.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Entregas"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QStringList shown;
    for (QAbstractButton* b : box.buttons()) shown << b->text();
    ExpectPortuguese(Plain(shown), {"Cancelar", "Sim", "Não"}, {"Cancel", "Yes", "No"});
}

TEST(Portuguese, ThePrintDialog) {
    // The dialog works on this printer, so the printer is declared first and outlives it.
    QPrinter printer;
    QPrintDialog dialog(&printer);
    dialog.show();
    QStringList shown;
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) shown << b->text();
    for (QLabel* l : dialog.findChildren<QLabel*>()) shown << l->text();
    dialog.hide();
    ExpectPortuguese(Plain(shown), {"Imprimir", "Cancelar"}, {"Print", "Cancel", "Properties"});
}

}  // namespace
}  // namespace ctltest

// The real lookup list: a pick by Enter or double click gives the row's place in the request,
// whatever narrowing typing did; Escape closes it without a pick.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "host/app/LookupDialog.h"

namespace {

// Builds the four-row request that the tests show in a real dialog, driven by simulated keys and
// clicks and then read through VisibleRows, Picked and result. The dialogs are shown without a
// modal loop, so each check can follow its event directly. Picked counts rows from 0 in the order
// given here, so reordering them changes the expected picks.
host::TLookupRequest Airlines() {
    host::TLookupRequest r;
    r.Title = "Companhia";
    r.Columns = {"Sigla", "Nome"};
    r.Rows = {{"AB", "Aerolinhas Brasil"},
              {"CEL", "Céu Celeste Linhas Aéreas"},
              {"IG", "Iguaçu Linhas Aéreas"},
              {"PN", "Pantanal Aviação"}};
    return r;
}

QTableWidget* Table(host::LookupDialog& d) {
    return d.findChild<QTableWidget*>();
}

struct Narrowing {
    const char* typed;
    int visible;
    int pickedByEnter;  // the place in the request of the first row left
};

TEST(LookupDialog, TypingNarrowsTheListAndEnterPicksTheRowShown) {
    // "reas" stands inside the names of rows 1 and 2, so two rows stay and Enter picks 1. "PN"
    // matches the first column, and "igua" finds "Iguaçu" whatever the case of the letters.
    const Narrowing cases[] = {
        {"", 4, 0}, {"reas", 2, 1}, {"PN", 1, 3}, {"igua", 1, 2}, {"zz", 0, -1}};
    for (const Narrowing& c : cases) {
        host::TLookupRequest request = Airlines();
        host::LookupDialog dialog(request, nullptr);
        dialog.show();
        QTest::keyClicks(Table(dialog), QString::fromUtf8(c.typed));
        EXPECT_EQ(dialog.VisibleRows(), c.visible) << c.typed;
        // Typing may have moved the focus off the table, so Enter goes to whichever widget has it;
        // the table stands in when the application has no focus widget.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Table(dialog),
                        Qt::Key_Return);
        EXPECT_EQ(dialog.Picked(), c.pickedByEnter) << c.typed;
        // With "zz" no row is left, and Enter must then not accept the dialog.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.pickedByEnter >= 0) << c.typed;
    }
}

TEST(LookupDialog, EscapeClosesWithoutAPickAndADoubleClickPicks) {
    host::TLookupRequest request = Airlines();
    {
        host::LookupDialog dialog(request, nullptr);
        dialog.show();
        QTest::keyClick(Table(dialog), Qt::Key_Escape);
        EXPECT_EQ(dialog.Picked(), -1);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {
        host::LookupDialog dialog(request, nullptr);
        dialog.show();
        QTableWidget* t = Table(dialog);
        // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and
        // not to the table itself.
        QRect cell = t->visualItemRect(t->item(2, 1));
        // A person's double click: a click, then the second press.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_EQ(dialog.Picked(), 2);
    }
}

TEST(LookupDialog, ShowsTheTitleAndTheColumnsInOrder) {
    host::TLookupRequest request = Airlines();
    host::LookupDialog dialog(request, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Companhia");
    QTableWidget* t = Table(dialog);
    // The header items below are dereferenced unchecked, so a wrong column count must end the test
    // here.
    ASSERT_EQ(t->columnCount(), 2);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), "Sigla");
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "Nome");
    EXPECT_EQ(t->item(1, 1)->text(), QString::fromUtf8("Céu Celeste Linhas Aéreas"));
}

}  // namespace

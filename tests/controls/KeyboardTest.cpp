// What the keys do on a form: Enter presses the focused button; F4 and Alt+Down open a date
// field's calendar, where Enter picks the day and Escape closes it. (Enter in an edit moves on as
// Tab does: FocusTest's moves.)
#include <QApplication>
#include <QCalendarWidget>
#include <QTest>
#include <QTimer>

#include "Support.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/DateEditPlus.h"

namespace ctltest {
namespace {

const char* kKeysForm = R"(
TForm frmKeys {
  FormStyle = fsMDIChild
  ClientWidth = 300 ClientHeight = 140
  Visible = true
  TDateEditPlus depData { Left = 8 Top = 8 TabOrder = 0 }
  TEdit edtOutro { Left = 8 Top = 40 TabOrder = 1 }
  TButton btnGo { Left = 8 Top = 72 Caption = "Ir" TabOrder = 2 }
}
)";

class KeyboardTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        form = Open(kKeysForm);
        ASSERT_NE(form, nullptr);
        date = Find<host::TDateEditPlus>(form, "depData");
        date->SetFocus();
        ASSERT_TRUE(WaitFor([&] { return date->Focused(); }));
    }
    TTestForm* form = nullptr;
    host::TDateEditPlus* date = nullptr;
};

// Runs answer on the calendar once it is open (it runs its own loop until it closes), for as
// long as the watch returned is kept.
[[nodiscard]] std::unique_ptr<QTimer> OnCalendar(std::function<void(QCalendarWidget*)> answer) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [t = timer.get(), answer] {
        QWidget* popup = QApplication::activePopupWidget();
        auto* cal = popup ? popup->findChild<QCalendarWidget*>() : nullptr;
        if (!cal || !cal->isVisible()) return;
        t->stop();
        answer(cal);
        // The answer left it open: close it so the test goes on.
        if (QWidget* still = QApplication::activePopupWidget()) still->close();
    });
    timer->start();
    return timer;
}

TEST_F(KeyboardTest, EnterOnTheFocusedButtonPressesIt) {
    int clicks = 0;
    auto* go = Find<host::TButton>(form, "btnGo");
    go->OnClick = [&](host::TObject*) { ++clicks; };
    go->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return go->Focused(); }));
    Press(Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    Press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks, 2);
    Press(Qt::Key_Space);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(FocusName(), "btnGo");
}

struct CalendarKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
};
void PrintTo(const CalendarKey& c, std::ostream* os) {
    *os << c.name;
}

class OpensTheCalendar : public KeyboardTest, public ::testing::WithParamInterface<CalendarKey> {};

// The calendar opens on the field's date; the arrows move the day, Enter picks it, and the focus
// is back in the field.
TEST_P(OpensTheCalendar, WhereEnterPicksTheDay) {
    date->SetDate(46327);  // 01/11/2026
    bool opened = false;
    auto watch = OnCalendar([&](QCalendarWidget* cal) {
        opened = true;
        EXPECT_EQ(cal->selectedDate(), QDate(2026, 11, 1));
        QWidget* keys = QApplication::focusWidget();
        ASSERT_NE(keys, nullptr);
        EXPECT_TRUE(cal->isAncestorOf(keys) || keys == cal);
        QTest::keyClick(keys, Qt::Key_Right);
        QTest::keyClick(keys, Qt::Key_Down);
        QTest::keyClick(keys, Qt::Key_Return);
    });
    Press(GetParam().key, GetParam().mods);
    EXPECT_TRUE(opened);
    EXPECT_EQ(date->Text(), "09/11/2026");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return date->Focused(); }));
}

INSTANTIATE_TEST_SUITE_P(Keys, OpensTheCalendar,
                         ::testing::Values(CalendarKey{"F4", Qt::Key_F4, Qt::NoModifier},
                                           CalendarKey{"AltDown", Qt::Key_Down, Qt::AltModifier}));

TEST_F(KeyboardTest, EscapeClosesTheCalendarLeavingTheDate) {
    date->SetDate(46327);
    int changes = 0;
    date->OnDateChange = [&](host::TObject*) { ++changes; };
    bool opened = false;
    auto watch = OnCalendar([&](QCalendarWidget*) {
        opened = true;
        QWidget* keys = QApplication::focusWidget();
        ASSERT_NE(keys, nullptr);
        QTest::keyClick(keys, Qt::Key_Right);
        QTest::keyClick(keys, Qt::Key_Escape);
    });
    Press(Qt::Key_F4);
    EXPECT_TRUE(opened);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(date->Text(), "01/11/2026");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(WaitFor([&] { return date->Focused(); }));
}

// Plain Down is the edit's own key: no calendar.
TEST_F(KeyboardTest, DownWithoutAltOpensNothing) {
    bool opened = false;
    auto watch = OnCalendar([&](QCalendarWidget*) { opened = true; });
    Press(Qt::Key_Down);
    EXPECT_FALSE(WaitFor([&] { return opened; }, 100));
}

}  // namespace
}  // namespace ctltest

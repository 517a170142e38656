// What typing leaves in the edits: masks, length limits, upper-casing; and the date edit.
#include <QLineEdit>

#include "Support.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/DateEditPlus.h"
#include "host/runtime/Exceptions.h"

namespace ctltest {
namespace {

const char* kEditForm = R"(
TForm frmEdit {
  FormStyle = fsMDIChild
  ClientWidth = 300 ClientHeight = 200
  Visible = true
  TMaskEdit medFilial { Left = 8 Top = 8 EditMask = ">aaaa;0; " MaxLength = 4 TabOrder = 0 }
  TEdit edtSgCia { Left = 8 Top = 40 MaxLength = 5 CharCase = ecUpperCase TabOrder = 1 }
  TEdit edtNrDelivery { Left = 8 Top = 72 MaxLength = 7 TabOrder = 2 }
  TDateEditPlus depData { Left = 8 Top = 104 TabOrder = 3 }
  TEdit edtOutro { Left = 8 Top = 136 TabOrder = 4 }
}
)";

class EditTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        form = Open(kEditForm);
        ASSERT_NE(form, nullptr);
        date = Find<host::TDateEditPlus>(form, "depData");
    }
    // Gives the edit the focus as a click would and types at the end of what it holds.
    void TypeInto(host::TCustomEdit* e, const std::string& keys) {
        e->SetFocus();
        ASSERT_TRUE(WaitFor([&] { return e->Focused(); }));
        e->CursorToEnd();
        TypeText(keys);
    }
    TTestForm* form = nullptr;
    host::TDateEditPlus* date = nullptr;
};

struct Typed {
    const char* control;
    const char* keys;
    const char* text;
};
void PrintTo(const Typed& c, std::ostream* os) {
    *os << c.control << " " << c.keys;
}

class Typing : public EditTest, public ::testing::WithParamInterface<Typed> {};

TEST_P(Typing, LeavesWhatTheEditAccepts) {
    auto* e = Find<host::TCustomEdit>(form, GetParam().control);
    ASSERT_NE(e, nullptr);
    TypeInto(e, GetParam().keys);
    EXPECT_EQ(e->Text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, Typing,
    ::testing::Values(
        Typed{"medFilial", "ab12", "AB12"},   // upper-cased
        Typed{"medFilial", "abcde", "ABCD"},  // a fifth character refused
        Typed{"medFilial", "a-b.c/", "ABC"},  // neither letter nor digit
        Typed{"medFilial", "1", "1"},         // no blanks for the empty places
        Typed{"medFilial", "x9", "X9"}, Typed{"edtSgCia", "abcdef", "ABCDE"},  // a sixth refused
        Typed{"edtSgCia", "aB1", "AB1"},
        Typed{"edtNrDelivery", "AbCdEfGh", "AbCdEfG"},  // case as typed
        Typed{"edtNrDelivery", "12 34", "12 34"}, Typed{"depData", "01112026", "01/11/2026"},
        Typed{"depData", "01/11/2026", "01/11/2026"}, Typed{"depData", "3112", "31/12/"}),
    [](const ::testing::TestParamInfo<Typed>& i) {
        return std::string(i.param.control) + "_" + std::to_string(i.index);
    });

TEST_F(EditTest, MaskedTextHoldsNoBlanks) {
    auto* e = Find<host::TMaskEdit>(form, "medFilial");
    EXPECT_EQ(e->Text(), "");
    TypeInto(e, "ab");
    EXPECT_EQ(e->Text(), "AB");
    EXPECT_EQ(e->Text().find(' '), std::string::npos);
}

TEST_F(EditTest, TextLongerThanTheLimitWrittenFromCodeIsShownWholeAndTypingShortensTheLimit) {
    auto* e = Find<host::TEdit>(form, "edtSgCia");
    e->SetText("ABCDEFG");
    EXPECT_EQ(e->Text(), "ABCDEFG");
    EXPECT_EQ(e->LineEdit()->displayText().toStdString(), "ABCDEFG");
    TypeInto(e, "H");
    EXPECT_EQ(e->Text(), "ABCDEFG");  // no room beyond what it holds
    for (int i = 0; i < 3; ++i) Press(Qt::Key_Backspace);
    EXPECT_EQ(e->Text(), "ABCD");
    TypeText("xyz");
    EXPECT_EQ(e->Text(), "ABCDX");  // the limit is back to five
    EXPECT_EQ(e->MaxLength(), 5);
}

TEST_F(EditTest, DateTextIsEmptyWhileNothingIsEntered) {
    EXPECT_EQ(date->Text(), "");
    EXPECT_EQ(date->GetDate(), 0);
    TypeInto(date, "1");
    EXPECT_EQ(date->Text(), "1//");
    Press(Qt::Key_Backspace);
    EXPECT_EQ(date->Text(), "");
}

TEST_F(EditTest, DateChangeRunsWhenTheDateChangesNotForKeysThatLeaveNoDate) {
    int changes = 0;
    date->OnDateChange = [&](host::TObject* sender) {
        EXPECT_EQ(sender, date);
        ++changes;
    };
    TypeInto(date, "0111202");
    EXPECT_EQ(changes, 0);
    TypeText("6");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(date->GetDate(), 46327);  // 2026-11-01
    TypeText("9");                      // the field is full: nothing changes
    EXPECT_EQ(changes, 1);
    date->SetDate(46328);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(date->Text(), "02/11/2026");
    date->SetDate(46328);
    EXPECT_EQ(changes, 2);
    date->SetText("");
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(date->GetDate(), 0);
}

TEST_F(EditTest, DateChangeDoesNotRunForAnImpossibleDate) {
    int changes = 0;
    date->OnDateChange = [&](host::TObject*) { ++changes; };
    TypeInto(date, "31022026");
    EXPECT_EQ(date->Text(), "31/02/2026");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(date->GetDate(), 0);
}

struct DateCheck {
    const char* typed;
    bool valid;
};
void PrintTo(const DateCheck& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class CheckValidDate : public EditTest, public ::testing::WithParamInterface<DateCheck> {};

TEST_P(CheckValidDate, TellsTheUserEmptiesTheFieldAndEndsTheHandler) {
    const DateCheck& c = GetParam();
    TypeInto(date, c.typed);
    std::string before = date->Text();
    const std::string shown = date->LineEdit()->displayText().toStdString();
    Find<host::TEdit>(form, "edtOutro")->SetFocus();
    ASSERT_TRUE(WaitFor([] { return FocusName() == "edtOutro"; }));
    if (c.valid) {
        EXPECT_NO_THROW(date->CheckValidDate());
        EXPECT_TRUE(dialogs->messages.empty());
        EXPECT_EQ(date->Text(), before);
        return;
    }
    EXPECT_THROW(date->CheckValidDate(), host::EAbort);
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].type, host::TMsgDlgType::mtError);
    EXPECT_NE(dialogs->messages[0].text.find(shown), std::string::npos)
        << dialogs->messages[0].text;
    EXPECT_EQ(date->Text(), "");
    EXPECT_EQ(date->GetDate(), 0);
    EXPECT_EQ(FocusName(), "depData");
}

struct ReadAs {
    const char* typed;  // keys, separators included
    const char* text;   // what the field holds once checked
    double date;
};
void PrintTo(const ReadAs& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class ReadAsADate : public EditTest, public ::testing::WithParamInterface<ReadAs> {};

// A date typed short is the date it names, written out whole when the field is checked.
TEST_P(ReadAsADate, AndWrittenOutWhole) {
    const ReadAs& c = GetParam();
    TypeInto(date, c.typed);
    EXPECT_NO_THROW(date->CheckValidDate());
    EXPECT_TRUE(dialogs->messages.empty());
    EXPECT_EQ(date->Text(), c.text);
    EXPECT_EQ(date->GetDate(), c.date);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadAsADate,
    ::testing::Values(ReadAs{"301126", "30/11/2026", 46356},     // a two-digit year: this century's
                      ReadAs{"1/11/2026", "01/11/2026", 46327},  // one-digit day
                      ReadAs{"1/1/2026", "01/01/2026", 46023},   // one-digit day and month
                      ReadAs{"15/1/2026", "15/01/2026", 46037},  // one-digit month
                      ReadAs{"1/11/26", "01/11/2026", 46327},
                      ReadAs{"01/11/2026", "01/11/2026", 46327},
                      ReadAs{"29/2/2028", "29/02/2028", 46812}));

// A one-digit day or month holds the date while it is typed, before any check.
TEST_F(EditTest, AOneDigitDayHoldsItsDateAsSoonAsTheYearIsWhole) {
    int changes = 0;
    date->OnDateChange = [&](host::TObject*) { ++changes; };
    TypeInto(date, "1/11/202");
    EXPECT_EQ(date->GetDate(), 0);
    TypeText("6");
    EXPECT_EQ(date->GetDate(), 46327);
    EXPECT_EQ(changes, 1);
    date->CheckValidDate();  // written out whole: the same date, no change
    EXPECT_EQ(date->Text(), "01/11/2026");
    EXPECT_EQ(changes, 1);
}

// What still is not a date is refused as before, its message quoting the text as shown.
TEST_F(EditTest, AOneDigitDayOfADateThatDoesNotExistIsRefusedNamingTheText) {
    TypeInto(date, "1/13/2026");
    EXPECT_THROW(date->CheckValidDate(), host::EAbort);
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].text,
              "Data inválida: 1_/13/2026 não existe no calendário. Informe a data no formato "
              "dd/mm/aaaa.");
    EXPECT_EQ(date->Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CheckValidDate,
    ::testing::Values(DateCheck{"01010001", false},  // before the range
                      DateCheck{"31120099", false}, DateCheck{"01010100", true},  // its ends
                      DateCheck{"31129999", true}, DateCheck{"31022026", false},
                      DateCheck{"29022026", false}, DateCheck{"00012026", false},
                      DateCheck{"15132026", false}, DateCheck{"1205", false},
                      DateCheck{"29022028", true}, DateCheck{"01112026", true}, DateCheck{"", true},
                      DateCheck{"1/", false}, DateCheck{"31/2/2026", false},
                      DateCheck{"1/1/0001", false}));

// The range is the one the server accepts: a date outside holds no date and is refused with a
// message that names the range.
TEST_F(EditTest, ADateOutsideTheRangeTheServerAcceptsIsRefusedWhereItIsTyped) {
    TypeInto(date, "01010001");
    EXPECT_EQ(date->GetDate(), 0);
    EXPECT_THROW(date->CheckValidDate(), host::EAbort);
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].text,
              "Data fora do intervalo aceito: 01/01/0001. Informe uma data de 01/01/0100 a "
              "31/12/9999.");
    TypeInto(date, "01010100");
    EXPECT_EQ(date->GetDate(), -657434);  // the server's first day
}

TEST_F(EditTest, AnIncompleteDateIsQuotedAsTheUserSeesIt) {
    TypeInto(date, "15");
    EXPECT_THROW(date->CheckValidDate(), host::EAbort);
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_NE(dialogs->messages[0].text.find("15/__/____"), std::string::npos)
        << dialogs->messages[0].text;
}

struct ClickedInto {
    const char* control;
    const char* before;  // what the edit holds when it is clicked
    double at;           // where, as a share of its width
    const char* keys;
    const char* text;
    int on = -1;  // else the character clicked on, in its middle (at is then ignored)
};
void PrintTo(const ClickedInto& c, std::ostream* os) {
    *os << c.control << " \"" << c.before << "\" at ";
    if (c.on >= 0)
        *os << "character " << c.on;
    else
        *os << c.at;
    *os << " " << c.keys;
}

// The middle of character i of an edit, where a click lands on it.
QPoint MiddleOfCharacter(QLineEdit* e, int i) {
    const int saved = e->cursorPosition();
    e->setCursorPosition(i);
    const int left = e->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    e->setCursorPosition(i + 1);
    const int right = e->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    e->setCursorPosition(saved);
    return QPoint((left + right) / 2, e->height() / 2);
}

class ClickThenType : public EditTest, public ::testing::WithParamInterface<ClickedInto> {};

// A person clicks anywhere into the field and types: what is typed lands from the first free
// position, not past the mask's blanks.
TEST_P(ClickThenType, TypesFromTheFirstFreePosition) {
    const ClickedInto& c = GetParam();
    auto* e = Find<host::TMaskEdit>(form, c.control);
    e->SetText(c.before);
    Find<host::TEdit>(form, "edtOutro")->SetFocus();
    ASSERT_TRUE(WaitFor([] { return FocusName() == "edtOutro"; }));
    QWidget* w = InputWidget(e);
    Click(w, c.on >= 0 ? MiddleOfCharacter(e->LineEdit(), c.on)
                       : QPoint(static_cast<int>(w->width() * c.at), w->height() / 2));
    ASSERT_TRUE(WaitFor([&] { return e->Focused(); }));
    TypeText(c.keys);
    EXPECT_EQ(e->Text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ClickThenType,
    ::testing::Values(ClickedInto{"medFilial", "", 0.95, "ab1", "AB1"},
                      ClickedInto{"medFilial", "A", 0.9, "b", "AB"},
                      ClickedInto{"depData", "", 0.6, "01112026", "01/11/2026"},
                      ClickedInto{"depData", "", 0.95, "0111", "01/11/"},
                      ClickedInto{"depData", "01/11/2026", 0.1, "2", "02/11/2026"},
                      // into the blanks of a half-typed date: the month's, the year's, the
                      // separator after the day
                      ClickedInto{"depData", "15", 0, "112026", "15/11/2026", 3},
                      ClickedInto{"depData", "15", 0, "112026", "15/11/2026", 4},
                      ClickedInto{"depData", "15", 0, "112026", "15/11/2026", 8},
                      ClickedInto{"depData", "15", 0, "112026", "15/11/2026", 2},
                      ClickedInto{"depData", "15/1", 0, "12026", "15/11/2026", 7},
                      // a blank before typed digits is the first to fill
                      ClickedInto{"depData", "1_/11/2026", 0, "5", "15/11/2026", 1},
                      // on typed digits: the caret stands where they were clicked
                      ClickedInto{"depData", "15/11/2026", 0, "0", "15/01/2026", 3},
                      ClickedInto{"depData", "15/11/2026", 0, "3", "15/11/2036", 8},
                      ClickedInto{"depData", "15", 0, "2", "12//", 1}));

}  // namespace
}  // namespace ctltest

// Writing a control's text from code raises its change event at once, nested in the writer,
// exactly when the text changes; typing raises it through the event loop's guard.
#include <QLineEdit>

#include "Support.h"
#include "host/controls/StdCtrls.h"
#include "host/lib/DateEditPlus.h"
#include "host/runtime/Exceptions.h"

namespace ctltest {
namespace {

// Each test opens a new form from the text below, hooks OnChange on one or two edits, and compares
// what the handlers recorded with the text left behind. The nested cases chain two handlers, so
// that a write to edtA sets off a write to edtB and the order of the Log lines tells which call
// ran inside which. CodeWrite runs one table of writes over a plain edit, an upper-casing one, a
// masked one and a date edit. The exception cases check who receives a throw: the caller of
// SetText, or the application when a typed key raised the event.
const char* kChangeForm = R"(
TForm frmChange {
  FormStyle = fsMDIChild
  ClientWidth = 300 ClientHeight = 200
  Visible = true
  TEdit edtA { Left = 8 Top = 8 TabOrder = 0 }
  TEdit edtB { Left = 8 Top = 40 TabOrder = 1 }
  TEdit edtUpper { Left = 8 Top = 72 CharCase = ecUpperCase MaxLength = 5 TabOrder = 2 }
  TMaskEdit medCode { Left = 8 Top = 104 EditMask = ">aaaa;0; " MaxLength = 4 TabOrder = 3 }
  TDateEditPlus depDate { Left = 8 Top = 136 TabOrder = 4 }
}
)";

class ChangeEventTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        form = Open(kChangeForm);
        // A fatal failure here leaves SetUp before Find uses the form, and GoogleTest then skips
        // the test body.
        ASSERT_NE(form, nullptr);
        edtA = Find<host::TEdit>(form, "edtA");
        edtB = Find<host::TEdit>(form, "edtB");
    }
    TTestForm* form = nullptr;
    host::TEdit* edtA = nullptr;
    host::TEdit* edtB = nullptr;
};

TEST_F(ChangeEventTest, CodeWriteRaisesTheChangeNestedInTheWriter) {
    edtA->OnChange = [&](host::TObject*) {
        Log("A begins, A holds " + edtA->Text());
        edtB->SetText("x");
        Log("A ends, B holds " + edtB->Text());
    };
    edtB->OnChange = [&](host::TObject* sender) {
        EXPECT_EQ(sender, edtB);
        Log("B, A holds " + edtA->Text());
    };
    // The text is stored before the handler runs, so A already holds "1" in its first line. Its
    // write to edtB then runs B's handler to the end, which puts B's line between A's two.
    edtA->SetText("1");
    // No event loop ran: everything happened inside the write.
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"A begins, A holds 1", "B, A holds 1",
                                                    "A ends, B holds x"}));
}

struct WriteCase {
    const char* control;
    const char* before;
    const char* written;
    // OnChange calls expected from the second write alone.
    int changes;
    const char* after;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.control << " " << c.before << " -> " << c.written;
}

class CodeWrite : public ChangeEventTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CodeWrite, RaisesExactlyWhenTheTextChanges) {
    const WriteCase& c = GetParam();
    // The common base type lets one test body serve all the kinds of edit in the table.
    auto* edit = Find<host::TCustomEdit>(form, c.control);
    ASSERT_NE(edit, nullptr);
    // Written before the handler is attached, so that this first change is not counted.
    edit->SetText(c.before);
    int changes = 0;
    edit->OnChange = [&](host::TObject*) { ++changes; };
    edit->SetText(c.written);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(edit->Text(), c.after);
}

// Whether the text changed is judged after the control's casing: "ab" over "AB" in edtUpper gives
// 0 changes. MaxLength = 5 does not cut a write from code, so "abcdefg" arrives whole as
// "ABCDEFG".
INSTANTIATE_TEST_SUITE_P(
    Controls, CodeWrite,
    ::testing::Values(
        WriteCase{"edtA", "", "abc", 1, "abc"}, WriteCase{"edtA", "abc", "abc", 0, "abc"},
        WriteCase{"edtA", "abc", "abd", 1, "abd"}, WriteCase{"edtA", "abc", "", 1, ""},
        WriteCase{"edtA", "", "", 0, ""}, WriteCase{"edtUpper", "AB", "ab", 0, "AB"},
        WriteCase{"edtUpper", "", "abcdefg", 1, "ABCDEFG"}, WriteCase{"medCode", "", "AB", 1, "AB"},
        WriteCase{"medCode", "AB", "AB", 0, "AB"}, WriteCase{"medCode", "AB", "ab", 0, "AB"},
        WriteCase{"medCode", "AB", "", 1, ""}, WriteCase{"medCode", "", "", 0, ""},
        WriteCase{"depDate", "", "01/11/2026", 1, "01/11/2026"},
        WriteCase{"depDate", "01/11/2026", "01/11/2026", 0, "01/11/2026"},
        WriteCase{"depDate", "01/11/2026", "", 1, ""}, WriteCase{"depDate", "", "", 0, ""}),
    [](const ::testing::TestParamInfo<WriteCase>& i) {
        // The index keeps the names apart, since one control appears in several cases and
        // GoogleTest refuses duplicate names.
        return std::string(i.param.control) + "_" + std::to_string(i.index);
    });

TEST_F(ChangeEventTest, ClearOfANonEmptyEditRaisesTheChange) {
    edtA->SetText("ABC");
    int changes = 0;
    edtA->OnChange = [&](host::TObject*) { ++changes; };
    edtA->Clear();
    EXPECT_EQ(changes, 1);
    // The edit is already empty, so this call changes nothing and the count stays at 1.
    edtA->Clear();
    EXPECT_EQ(changes, 1);
}

TEST_F(ChangeEventTest, TypingRaisesTheChangeForEachKeyThroughTheGuard) {
    std::vector<std::string> seen;
    edtA->OnChange = [&](host::TObject*) {
        seen.push_back(edtA->Text());
        // Throws for the first key alone, so that the second one shows whether typing goes on and
        // the "a" was kept.
        if (seen.size() == 1) throw host::Exception("primeira tecla recusada");
    };
    edtA->SetFocus();
    // TypeText names no control, so the focus must be on edtA before the keys are sent.
    ASSERT_TRUE(WaitFor([&] { return edtA->Focused(); }));
    TypeText("ab");
    // The first key's exception went to the application, and the second key was still typed.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab"}));
    EXPECT_EQ(dialogs->exceptions, (std::vector<std::string>{"primeira tecla recusada"}));
    EXPECT_EQ(edtA->Text(), "ab");
}

TEST_F(ChangeEventTest, ExceptionOfAChangeSetOffByACodeWriteReachesTheWriter) {
    edtB->OnChange = [&](host::TObject*) { throw host::Exception("B recusou"); };
    edtA->OnChange = [&](host::TObject*) {
        Log("A begins");
        edtB->SetText("x");
        Log("A ends");
    };
    try {
        edtA->SetText("1");
        ADD_FAILURE() << "the write returned";
    } catch (const host::Exception& e) {
        EXPECT_EQ(e.Message(), "B recusou");
    }
    // "A ends" is missing because B's exception left A's handler at its SetText call.
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"A begins"}));
    EXPECT_TRUE(dialogs->exceptions.empty());
    EXPECT_TRUE(dialogs->messages.empty());
    // Both texts were written before the handlers ran.
    EXPECT_EQ(edtA->Text(), "1");
    EXPECT_EQ(edtB->Text(), "x");
}

TEST_F(ChangeEventTest, SilentExceptionOfACodeWriteReachesTheWriterToo) {
    edtA->OnChange = [&](host::TObject*) { host::Abort(); };
    // The exception that Abort raises passes through the write like an ordinary one, and no dialog
    // shows it.
    EXPECT_THROW(edtA->SetText("1"), host::EAbort);
    EXPECT_TRUE(dialogs->exceptions.empty());
}

}  // namespace
}  // namespace ctltest

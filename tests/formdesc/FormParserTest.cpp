/*
 * Feeds form description text to ParseFormDescription and checks either the tree that comes back
 * or the EFormDescriptionError it throws. Results are compared down to the line, column and source
 * spelling of nodes, properties and values. PropertyOf looks up one property of a node, and
 * ValueOf wraps a single value in a tiny form, so the value tests can be plain tables. The later
 * tests turn to refusal: a table of syntax errors, extreme nesting, and truncated or randomly
 * damaged copies of kSample, where the parser may accept or refuse the text but may throw nothing
 * else.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/formdesc/FormParser.h"
#include "host/runtime/Exceptions.h"

namespace host {
namespace {

using Kind = FormValue::Kind;

// Returns a reference into the node, so the FormDescription that holds it must outlive the result.
// The first property of the name wins; a missing one is recorded as a test failure.
const FormProperty& PropertyOf(const FormNode& node, const std::string& name) {
    for (const FormProperty& p : node.properties)
        if (p.name == name) return p;
    // ADD_FAILURE does not leave the function, so something must still be returned. The static
    // empty property gives the caller a valid reference, and its later comparisons fail without
    // touching freed memory.
    ADD_FAILURE() << "no property " << name;
    static const FormProperty none;
    return none;
}

// Puts the text after "V = " on the second line of a small form and returns a copy of the parsed
// value, because the description it came from dies with this call.
FormValue ValueOf(const std::string& written) {
    FormDescription d = ParseFormDescription("TF f {\n  V = " + written + "\n}", "value.desc");
    return PropertyOf(d.root, "V").value;
}

const char* const kSample = R"(# the screen's own description
TfrmEspDelivery frmEspDelivery {          # the form
  Caption = "Espelho do Delivery"
  ClientWidth = 489
  Color = 0xFF0000
  Ratio = 1.5
  Visible = true
  AutoSize = false
  BorderStyle = bsSingle
  Font = { Name = "MS Sans Serif" Height = -11 Style = [fsBold] }
  Lines = [ "SELECT CDFILIAL, NMFILIAL" "FROM FILIAL" "" ]
  Params = [ { Name = "P_CDFILIAL" DataType = ftString }, { Name = "P_TCDFILIAL" DataType = ftString } ]
  OnCreate = FormCreate
  lblCodTela { Caption = "ATE01300" }
  TPanel Panel1 {
    Left = 2
    TEdit edtSgCia { MaxLength = 5 }
  }
  Hint = "Não há dados"
}
)";

// Walks kSample from the root down. Sizes and kinds that later lines index by are checked with
// ASSERT, which ends the test before an index can run past the end of a vector.
TEST(FormParser, ReadsEveryKindOfValueWithItsPosition) {
    FormDescription d = ParseFormDescription(kSample, "sample.desc");
    EXPECT_EQ(d.source, "sample.desc");
    EXPECT_EQ(d.root.className, "TfrmEspDelivery");
    EXPECT_EQ(d.root.name, "frmEspDelivery");
    EXPECT_EQ(d.root.line, 2);
    EXPECT_EQ(d.root.column, 1);

    const FormProperty& caption = PropertyOf(d.root, "Caption");
    EXPECT_EQ(caption.line, 3);
    // Columns count from 1: two blanks put Caption at column 3, and its 7 letters plus " = " put
    // the value at column 13.
    EXPECT_EQ(caption.column, 3);
    EXPECT_EQ(caption.value.kind, Kind::String);
    EXPECT_EQ(caption.value.text, "Espelho do Delivery");
    // The text is decoded and has no quotes, while word keeps the value as it was written, quotes
    // included, for use in messages.
    EXPECT_EQ(caption.value.word, "\"Espelho do Delivery\"");
    EXPECT_EQ(caption.value.line, 3);
    EXPECT_EQ(caption.value.column, 13);

    const FormValue& width = PropertyOf(d.root, "ClientWidth").value;
    EXPECT_EQ(width.kind, Kind::Integer);
    EXPECT_EQ(width.integer, 489);
    EXPECT_EQ(width.word, "489");
    const FormValue& color = PropertyOf(d.root, "Color").value;
    EXPECT_EQ(color.kind, Kind::Integer);
    EXPECT_EQ(color.integer, 0xFF0000);
    // The number is converted but word keeps the hexadecimal spelling, so a message shows what the
    // author of the description typed.
    EXPECT_EQ(color.word, "0xFF0000");
    const FormValue& ratio = PropertyOf(d.root, "Ratio").value;
    EXPECT_EQ(ratio.kind, Kind::Number);
    EXPECT_DOUBLE_EQ(ratio.number, 1.5);
    EXPECT_EQ(PropertyOf(d.root, "Visible").value.kind, Kind::Boolean);
    EXPECT_TRUE(PropertyOf(d.root, "Visible").value.boolean);
    EXPECT_EQ(PropertyOf(d.root, "AutoSize").value.kind, Kind::Boolean);
    EXPECT_FALSE(PropertyOf(d.root, "AutoSize").value.boolean);
    const FormValue& border = PropertyOf(d.root, "BorderStyle").value;
    EXPECT_EQ(border.kind, Kind::Identifier);
    EXPECT_EQ(border.text, "bsSingle");

    const FormValue& font = PropertyOf(d.root, "Font").value;
    ASSERT_EQ(font.kind, Kind::Object);
    ASSERT_EQ(font.members.size(), 3u);
    EXPECT_EQ(font.members[0].name, "Name");
    EXPECT_EQ(font.members[0].value.text, "MS Sans Serif");
    EXPECT_EQ(font.members[1].value.integer, -11);
    EXPECT_EQ(font.members[1].line, 10);
    ASSERT_EQ(font.members[2].value.kind, Kind::List);
    ASSERT_EQ(font.members[2].value.items.size(), 1u);
    EXPECT_EQ(font.members[2].value.items[0].kind, Kind::Identifier);
    EXPECT_EQ(font.members[2].value.items[0].text, "fsBold");

    const FormValue& lines = PropertyOf(d.root, "Lines").value;
    ASSERT_EQ(lines.kind, Kind::List);
    ASSERT_EQ(lines.items.size(), 3u);
    EXPECT_EQ(lines.items[0].text, "SELECT CDFILIAL, NMFILIAL");
    EXPECT_EQ(lines.items[1].text, "FROM FILIAL");
    // An empty text is an item of its own and must not be dropped, or the list would lose its
    // blank last line.
    EXPECT_EQ(lines.items[2].kind, Kind::String);
    EXPECT_EQ(lines.items[2].text, "");

    const FormValue& params = PropertyOf(d.root, "Params").value;
    ASSERT_EQ(params.items.size(), 2u);
    ASSERT_EQ(params.items[1].kind, Kind::Object);
    EXPECT_EQ(params.items[1].members[0].value.text, "P_TCDFILIAL");
    EXPECT_EQ(params.items[1].members[1].value.text, "ftString");

    EXPECT_EQ(PropertyOf(d.root, "OnCreate").value.text, "FormCreate");
    EXPECT_EQ(PropertyOf(d.root, "Hint").value.text, "Não há dados");

    ASSERT_EQ(d.root.children.size(), 2u);
    const FormNode& label = d.root.children[0];
    // A component written without a class gets an empty className, which is how a reader can tell
    // a change to an existing component from a new one.
    EXPECT_EQ(label.className, "");
    EXPECT_EQ(label.name, "lblCodTela");
    EXPECT_EQ(label.line, 14);
    EXPECT_EQ(PropertyOf(label, "Caption").value.text, "ATE01300");
    const FormNode& panel = d.root.children[1];
    EXPECT_EQ(panel.className, "TPanel");
    EXPECT_EQ(panel.name, "Panel1");
    EXPECT_EQ(panel.line, 15);
    EXPECT_EQ(panel.column, 3);
    ASSERT_EQ(panel.children.size(), 1u);
    EXPECT_EQ(panel.children[0].className, "TEdit");
    EXPECT_EQ(panel.children[0].name, "edtSgCia");
    EXPECT_EQ(panel.children[0].line, 17);
    EXPECT_EQ(PropertyOf(panel.children[0], "MaxLength").value.integer, 5);
}

TEST(FormParser, KeepsOrderAndIgnoresLayout) {
    // One line or many, commas or none: the same description.
    FormDescription flat =
        ParseFormDescription("TF f{B=1 A=[x,y,,z]TP p{C=2}q{}TP r{D={m=1,n=2}}}", "flat.desc");
    // Properties and children go to separate vectors, each in written order, so B stays ahead of A
    // instead of being sorted.
    ASSERT_EQ(flat.root.properties.size(), 2u);
    EXPECT_EQ(flat.root.properties[0].name, "B");
    EXPECT_EQ(flat.root.properties[1].name, "A");
    const FormValue& list = flat.root.properties[1].value;
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.items[2].text, "z");
    // For lists and objects word is rebuilt from the parts with single blanks: "[x,y,,z]" becomes
    // "[x y z]". The doubled comma adds no empty item.
    EXPECT_EQ(list.word, "[x y z]");
    ASSERT_EQ(flat.root.children.size(), 3u);
    EXPECT_EQ(flat.root.children[0].name, "p");
    EXPECT_EQ(flat.root.children[1].name, "q");
    EXPECT_EQ(flat.root.children[1].className, "");
    EXPECT_EQ(flat.root.children[2].properties[0].value.members[1].value.integer, 2);
    EXPECT_EQ(flat.root.children[2].properties[0].value.word, "{ m = 1 n = 2 }");
}

// Each row gives the written form and its decoded text. A '#' inside quotes belongs to the text
// instead of starting a comment, and multi-byte characters pass through unchanged.
TEST(FormParser, DecodesTexts) {
    struct Case {
        const char* written;
        const char* text;
    } cases[] = {
        {R"("")", ""},
        {R"("a\"b")", "a\"b"},
        {R"("c:\\dir")", "c:\\dir"},
        {R"("one\ntwo")", "one\ntwo"},
        {R"("a\tb")", "a\tb"},
        {R"("# not a comment")", "# not a comment"},
        {R"("Não há movimentação — ç")", "Não há movimentação — ç"},
        {R"("日本 😀")", "日本 😀"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        FormValue v = ValueOf(c.written);
        EXPECT_EQ(v.kind, Kind::String);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(v.word, c.written);
    }
}

// Leading zeros stay decimal, so 007 is 7, and 0xff000005 stays positive because the value is 64
// bits wide. Both ends of the int64 range must parse, which means the minus sign has to count
// before the range check. A fraction or an exponent makes a Number even when the result is whole,
// as in 1e3.
TEST(FormParser, ReadsNumbers) {
    struct Case {
        const char* written;
        Kind kind;
        std::int64_t integer;
        double number;
    } cases[] = {
        {"0", Kind::Integer, 0, 0},
        {"-11", Kind::Integer, -11, 0},
        {"007", Kind::Integer, 7, 0},
        {"0xFF0000", Kind::Integer, 0xFF0000, 0},
        {"0xff000005", Kind::Integer, 0xFF000005, 0},
        {"-0x10", Kind::Integer, -16, 0},
        {"9223372036854775807", Kind::Integer, INT64_MAX, 0},
        {"-9223372036854775808", Kind::Integer, INT64_MIN, 0},
        {"1.5", Kind::Number, 0, 1.5},
        {"-2.25", Kind::Number, 0, -2.25},
        {"1e3", Kind::Number, 0, 1000},
        {"2.5E-1", Kind::Number, 0, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        FormValue v = ValueOf(c.written);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.word, c.written);
        // Compares the field that belongs to the kind; the other column of the row is a filler.
        if (c.kind == Kind::Integer)
            EXPECT_EQ(v.integer, c.integer);
        else
            EXPECT_DOUBLE_EQ(v.number, c.number);
    }
}

// The two letters with accents take two bytes each in UTF-8. Counted in characters B is at column
// 13 and its value at 17; counted in bytes they would be at 15 and 19.
TEST(FormParser, CountsColumnsInCharacters) {
    FormDescription d = ParseFormDescription("TF f {\n  A = \"ção\" B = 1\n}", "cols.desc");
    EXPECT_EQ(d.root.properties[1].column, 13);
    EXPECT_EQ(d.root.properties[1].value.column, 17);
}

TEST(FormParser, ReportsSyntaxErrorsWithSourceLineAndWord) {
    struct Case {
        const char* text;
        int line;
        const char* word;
        const char* problem;
    } cases[] = {
        {"", 1, "", "expected the form's class and name"},
        {"# only a comment\n", 1, "", "expected the form's class and name"},
        {"TF {\n}", 1, "{", "expected the form's name"},
        {"TF f\n= 1", 2, "=", "expected '{'"},
        {"TF f {\n  Caption \"x\"\n}", 2, "\"x\"", "expected '='"},
        {"TF f {\n  Caption = \n}", 3, "}", "expected a value"},
        {"TF f {\n  Caption =", 2, "=", "expected a value before the end of the description"},
        {"TF f {\n  Left = 1\n", 2, "1", "expected '}' before the end of the description"},
        {"TF f {\n  Caption = \"abc\n}", 2, "\"abc", "unterminated text"},
        {"TF f {\n  Caption = \"abc", 2, "\"abc", "unterminated text"},
        {"TF f {\n  Caption = \"a\\qb\"\n}", 2, "\\q", "unknown escape"},
        {"TF f {\n\n  Caption = \"a\xC3\"\n}", 3, "\"a", "not valid UTF-8"},
        {"TF f {\n  Caption = \"a\x01\"\n}", 2, "\"a", "control character"},
        {"TF f {\n  Left = 12abc\n}", 2, "12abc", "malformed number"},
        {"TF f {\n  Left = 1.2.3\n}", 2, "1.2.3", "malformed number"},
        {"TF f {\n  Left = 0x\n}", 2, "0x", "malformed number"},
        {"TF f {\n  Left = 99999999999999999999\n}", 2, "99999999999999999999", "out of range"},
        {"TF f {\n  Left = 0x8000000000000000\n}", 2, "0x8000000000000000", "out of range"},
        {"TF f {\n  Left = 1e999\n}", 2, "1e999", "out of range"},
        {"TF f {\n  Left = @\n}", 2, "@", "unexpected character"},
        {"TF f {\n  Left = é\n}", 2, "é", "unexpected character"},
        {"TF f {\n  Left = \x7F\n}", 2, "\\x7F", "unexpected character"},
        {"TF f {\n  Left = - 1\n}", 2, "-", "unexpected character"},
        {"TF f {\n  Left = 1\n  Left = 2\n}", 3, "Left", "property given twice"},
        {"TF f {\n  = 1\n}", 2, "=", "expected a property or a component"},
        {"TF f {\n  TP p = 1\n}", 2, "=", "expected '{'"},
        {"TF f {\n  Items = [ \"a\" \"b\"", 2, "\"b\"", "expected ']'"},
        {"TF f {\n  Items = [ = ]\n}", 2, "=", "expected a value"},
        {"TF f {\n  Font = { Name \"x\" }\n}", 2, "\"x\"", "expected '='"},
        {"TF f {\n  Font = { 1 = 2 }\n}", 2, "1", "expected a property name or '}'"},
        {"TF f {\n  Font = { A = 1 A = 2 }\n}", 2, "A", "property given twice"},
        {"TF f {\n  Font = { A = 1 ", 2, "1", "expected '}' before the end"},
        {"TF f {\n}\nextra", 3, "extra", "expected nothing after the form's '}'"},
        {"TF f {\n}\n}", 3, "}", "expected nothing after the form's '}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseFormDescription(c.text, "broken.desc");
            ADD_FAILURE() << "no error";
        } catch (const EFormDescriptionError& e) {
            // The error carries source, line and word as fields, and the message must repeat all
            // three, the word in single quotes, since the message is what a user sees.
            EXPECT_EQ(e.Description, "broken.desc");
            EXPECT_EQ(e.Line, c.line);
            EXPECT_EQ(e.Word, c.word);
            std::string message = e.what();
            EXPECT_NE(message.find("broken.desc"), std::string::npos) << message;
            EXPECT_NE(message.find("linha " + std::to_string(c.line)), std::string::npos)
                << message;
            EXPECT_NE(message.find(std::string("'") + c.word + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        }
    }
}

// One input for each way of nesting: lists, objects and components. None of them is ever closed,
// so the depth limit has to act on the way down; a parser that first recursed to the end of the
// input would use up the stack or report a missing bracket instead.
TEST(FormParser, RefusesNestingDeepEnoughToExhaustTheStack) {
    const std::string deep[] = {
        "TF f { V = " + std::string(100000, '['),
        [] {
            // Each round opens an object whose only member is the next object, giving 100000
            // levels.
            std::string s = "TF f { V = ";
            for (int i = 0; i < 100000; ++i) s += "{ a = ";
            return s;
        }(),
        [] {
            std::string s = "TF f {";
            for (int i = 0; i < 100000; ++i) s += " c {";
            return s;
        }(),
    };
    for (const std::string& text : deep) {
        try {
            ParseFormDescription(text, "deep.desc");
            ADD_FAILURE() << "no error";
        } catch (const EFormDescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos)
                << e.what();
        }
    }
}

// Any input either parses or is refused with a description error: nothing else escapes.
void ExpectParsesOrRefuses(const std::string& text) {
    try {
        ParseFormDescription(text, "fuzz.desc");
    } catch (const EFormDescriptionError& e) {
        EXPECT_EQ(e.Description, "fuzz.desc");
        EXPECT_GE(e.Line, 1);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected " << e.what() << " for input: " << text;
    }
}

TEST(FormParser, SurvivesTruncatedAndGarbledInput) {
    const std::string sample = kSample;
    // Tries each prefix from the empty text to the whole sample. The cut is made in bytes, so some
    // prefixes end in the middle of an accented letter.
    for (std::size_t n = 0; n <= sample.size(); ++n) ExpectParsesOrRefuses(sample.substr(0, n));

    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(20261101);
    // Mostly characters that mean something to the parser, plus bytes that test the UTF-8 check:
    // C3 A3 form a valid letter when they meet, while FF and a lone 80 are invalid.
    const std::string alphabet = "{}[]=\",\\#\n -0x1.5eE aZ_\xC3\xA3\xFF\x80";
    for (int round = 0; round < 3000; ++round) {
        std::string text = sample;
        int edits = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the size, which lets an insertion append. Erasing and
            // overwriting need an existing character and skip that case. The added one also keeps
            // the divisor above zero if the text becomes empty.
            std::size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
                case 0:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                case 1:
                    if (at < text.size()) text.erase(at, 1 + random() % 4);
                    break;
                default:
                    if (at < text.size()) text[at] = static_cast<char>(random() % 256);
            }
        }
        ExpectParsesOrRefuses(text);
    }
    // Inputs with no valid skeleton, 0 to 199 bytes long: first from the alphabet, then the same
    // length filled with arbitrary bytes.
    for (int round = 0; round < 500; ++round) {
        std::string text(random() % 200, '\0');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        ExpectParsesOrRefuses(text);
        for (char& c : text) c = static_cast<char>(random() % 256);
        ExpectParsesOrRefuses(text);
    }
}

}  // namespace
}  // namespace host

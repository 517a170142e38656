// Outside text made safe to log and to show: controls, line breaks and bidi controls escaped,
// long texts cut.
#include <gtest/gtest.h>

#include "wire/ControlText.h"

namespace {

struct EscapeCase {
    const char* name;
    std::u16string text;
    const char* log;    // escaped for a log field
    const char* shown;  // escaped for a person
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlText : public testing::TestWithParam<EscapeCase> {};

TEST_P(ControlText, EscapesWhatWouldActOrReorder) {
    const EscapeCase& c = GetParam();
    const QString text = QString::fromStdU16String(c.text);
    EXPECT_EQ(wire::escapedControls(text, 80, wire::ControlEscape::Log).toStdString(), c.log);
    EXPECT_EQ(wire::escapedControls(text, 80, wire::ControlEscape::Shown).toStdString(), c.shown);
}

const EscapeCase kCases[] = {
    {"Plain", u"Filial não permitida", "Filial não permitida", "Filial não permitida"},
    {"RightToLeftOverride", u"fdp.\u202Etxt", "fdp.\\u{202e}txt", "fdp.\\u{202e}txt"},
    {"EveryEmbeddingAndOverride", u"\u202A\u202B\u202C\u202D\u202E",
     "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}",
     "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
    {"EveryIsolate", u"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}",
     "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
    {"NeighboursStay", u"\u2029\u202F\u2065\u206A", "\\u{2029}\u202F\u2065\u206A",
     "\\u{2029}\u202F\u2065\u206A"},
    {"LineBreaks", u"a\nb\tc\rd", "a\\nb\\tc\\rd", "a\nb\tc\\u{000d}d"},
    {"Backslash", u"C:\\x", "C:\\\\x", "C:\\x"},
    {"C0AndC1", u"\x1b[2J\u0085", "\\x1b[2J\\x85", "\\u{001b}[2J\\u{0085}"},
    {"SurrogatePairStays", u"\U0001F600", "\U0001F600", "\U0001F600"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ControlText, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EscapeCase>& info) {
                             return std::string(info.param.name);
                         });

// A hostile server's very long message is cut at the documented length, saying how much was left.
TEST(ShownServerText, IsCutAtItsLength) {
    const std::string message(200060, 'x');
    const std::string shown = wire::shownServerText(message);
    EXPECT_EQ(shown, std::string(wire::kMaxShownMessageChars, 'x') + "...(+" +
                         std::to_string(200060 - wire::kMaxShownMessageChars) + ")");
    EXPECT_EQ(wire::shownServerText("Filial \xE2\x80\xAE"
                                    "0001"),
              "Filial \\u{202e}0001");
}

}  // namespace

// Client data sets: loading whole packets, positioning, and how fields read the current row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Support.h"
#include "host/data/ClientDataSet.h"
#include "host/data/DataSource.h"
#include "host/data/Register.h"
#include "host/runtime/Exceptions.h"

using namespace host;

namespace {

// Exercises TClientDataSet through its fields: packets are loaded, the current row is moved, and
// values are read back as text, numbers and dates. The Deliveries fixture builds one data set with
// four fields, and the parameterised suites derive from it, each running a table of packets, dates
// or texts through one test body. Where a packet should be refused, a known row is loaded first
// and has to survive the refusal. The lifetime tests build their own components instead, to check
// what remains valid when fields and data sets are deleted.
TPacketField Col(const std::string& name, TFieldType type, int size = 0) {
    return {name, type, size};
}
const TFieldType S = TFieldType::ftString;
const TFieldType D = TFieldType::ftDateTime;

// A delivery-like data set: a one-character situation, a number and an emission date.
class Deliveries : public ::testing::Test {
  protected:
    // Each field gets its name before it is attached with SetParentComponent. The order of
    // attachment matters: Fields() reports the fields in that order, and the load test expects sit
    // at index 0 and date at index 3.
    void SetUp() override {
        RegisterDataClasses();
        form = std::make_unique<TComponent>(nullptr);
        cds = new TClientDataSet(form.get());
        cds->SetName("cdsDelivery");
        sit = AddString("IDSITDEL", 1);
        number = AddString("NRDELIVERY", 40);
        flight = AddString("NRVOO", 5);
        date = new TDateTimeField(form.get());
        date->SetFieldName("DTEMISDEL");
        date->SetParentComponent(cds);
    }
    // The size is the largest number of characters the field accepts, and it is set before the
    // field joins the data set. A packet with a longer value is refused as a whole.
    TStringField* AddString(const std::string& name, int size) {
        auto* f = new TStringField(form.get());
        f->SetFieldName(name);
        f->SetSize(size);
        f->SetParentComponent(cds);
        return f;
    }
    // Each row must give its values in the column order used here: situation, number, flight,
    // date. Nothing is checked at this point, so a test can also pass nulls, or plain numbers
    // where a date is expected.
    static TDataPacket Packet(std::vector<std::vector<TVariant>> rows) {
        return {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                 Col("DTEMISDEL", D)},
                std::move(rows)};
    }
    // Owner of the data set and the fields. The raw pointers below only refer to them, so a test
    // that deletes nothing has nothing to release.
    std::unique_ptr<TComponent> form;
    TClientDataSet* cds = nullptr;
    TStringField *sit = nullptr, *number = nullptr, *flight = nullptr;
    TDateTimeField* date = nullptr;
};

// One packet and what loading it should lead to. For a refused packet, rows and firstNumber are
// not looked at, because the test then expects the earlier content.
struct LoadCase {
    // Also becomes the end of the test's name, so it must be unique in its table and made of
    // letters, digits or underscores.
    const char* name;
    TDataPacket packet;
    // Text to look for in the error message, usually a field name; the case with a short row looks
    // for "linha 1" instead.
    const char* refusedField;  // nullptr: the packet loads
    int rows;
    const char* firstNumber;
};

// GoogleTest uses this to print the parameter; without it, a failure would list the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.name;
}

class PacketLoad : public Deliveries, public ::testing::WithParamInterface<LoadCase> {};

// The same rows, a NaN being the same as itself.
bool SameRows(const std::vector<std::vector<TVariant>>& a,
              const std::vector<std::vector<TVariant>>& b) {
    // A plain == says that a NaN differs from itself, so a packet holding a NaN date would look
    // changed even when nobody touched it. When only y is a NaN, the final comparison applies and
    // gives false.
    auto same = [](const TVariant& x, const TVariant& y) {
        const auto* dx = std::get_if<TDateValue>(&x);
        const auto* dy = std::get_if<TDateValue>(&y);
        if (dx && dy && std::isnan(dx->value)) return std::isnan(dy->value);
        return x == y;
    };
    // This has to come first, because the loop below uses the row numbers of a to index b.
    if (a.size() != b.size()) return false;
    // std::equal is given both ends of both rows, so rows of different lengths count as different
    // and neither is read past its end. That matters for the case with a row shorter than its
    // columns.
    for (std::size_t r = 0; r < a.size(); ++r)
        if (!std::equal(a[r].begin(), a[r].end(), b[r].begin(), b[r].end(), same)) return false;
    return true;
}

// Loaded from a packet that is kept (copied) or from one handed over (its values taken): the
// same content or the same refusal, and a kept packet is left as it was.
void LoadBothWays(TClientDataSet* cds, const TDataPacket& packet, bool take) {
    if (!take) {
        // A full copy to compare with afterwards, since the load gets the packet itself.
        const TDataPacket before = packet;
        // The check sits in a destructor so that it also runs when LoadFromPacket throws. A
        // refused packet must be left as it was too, and a check written after the call would be
        // skipped then. Only the rows are compared, not the column list.
        struct Unchanged {
            const TDataPacket &packet, &before;
            ~Unchanged() { EXPECT_TRUE(SameRows(packet.rows, before.rows)); }
        } unchanged{packet, before};
        cds->LoadFromPacket(packet);
        return;
    }
    // The case's packet is const and serves both passes, so a copy is made and that copy is given
    // away.
    TDataPacket handed = packet;
    cds->LoadFromPacket(std::move(handed));
}

TEST_P(PacketLoad, ReplacesTheWholeContentOrRefusesAndKeepsIt) {
    const LoadCase& c = GetParam();
    // Both ways of loading run for each case, and SCOPED_TRACE tells in a failure which one it
    // was.
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "handed over" : "kept");
        // Loaded again on each pass, so that the second one does not start from what the first one
        // left behind.
        cds->LoadFromPacket(Packet(
            {{std::string("1"), std::string("OLD"), std::string("100"), TDateValue{46327}}}));
        ASSERT_EQ(cds->RecordCount(), 1);

        if (c.refusedField) {
            try {
                LoadBothWays(cds, c.packet, take);
                FAIL() << "the packet was accepted";
            } catch (const EDatabaseError& e) {
                // The message must name the cause and, below, the data set, as the user may have
                // several open.
                EXPECT_NE(std::string(e.what()).find(c.refusedField), std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("cdsDelivery"), std::string::npos) << e.what();
            }
            // A refusal must be all or nothing: the set stays open with its old row, and the
            // fields still read from it. This requires that the whole packet is checked before the
            // old content is dropped.
            EXPECT_TRUE(cds->Active());
            EXPECT_EQ(cds->RecordCount(), 1);
            EXPECT_EQ(number->AsString(), "OLD");
            EXPECT_EQ(sit->AsString(), "1");
        } else {
            LoadBothWays(cds, c.packet, take);
            EXPECT_TRUE(cds->Active());
            EXPECT_EQ(cds->RecordCount(), c.rows);
            EXPECT_EQ(cds->IsEmpty(), c.rows == 0);
            // Rows are numbered from 1, and 0 means that there is no current row.
            EXPECT_EQ(cds->RecNo(), c.rows ? 1 : 0);
            // On an empty data set the field reads as "", which is why the cases without rows
            // expect an empty firstNumber.
            EXPECT_EQ(number->AsString(), c.firstNumber);
            // The data set keeps its own fields in its own order, whatever the packet brings. The
            // case with five shuffled columns still ends with these four, each filled by name.
            ASSERT_EQ(cds->Fields().size(), 4u);
            EXPECT_EQ(cds->Fields()[0], sit);
            EXPECT_EQ(cds->Fields()[3], date);
            // Dates that came as plain numbers are dates once loaded.
            if (c.rows) {
                EXPECT_TRUE(std::holds_alternative<TDateValue>(date->Value()) || date->IsNull());
            }
        }
    }
}

const std::string s1 = "1", s2 = "2";
// The cases that load come first, then those that are refused. Width is counted in characters:
// "Vôoéá" has 5, though 8 bytes in UTF-8, and fits NRVOO, while "Vôoéáí" has 6 and does not. A
// packet with no columns at all loads as an empty set, but one that has columns and lacks a field
// is refused even without rows. In the cases with a bad second row the first row is good, so a
// check of the first row alone would let them through.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketLoad,
    ::testing::Values(
        LoadCase{"Match",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {{s1, std::string("D1"), std::string("AB12"), TDateValue{46327}},
                   {s2, std::string("D2"), std::string("AB13"), TDateValue{46328.5}}}},
                 nullptr,
                 2,
                 "D1"},
        LoadCase{"OtherOrderOtherCaseAndExtraColumns",
                 {{Col("EXTRA", TFieldType::ftInteger), Col("dtemisdel", D), Col("nrvoo", S, 5),
                   Col("NrDelivery", S, 40), Col("IDSITDEL", S, 1)},
                  {{std::int64_t{7}, TDateValue{46327}, std::string("X"), std::string("D9"), s1}}},
                 nullptr,
                 1,
                 "D9"},
        LoadCase{"NullsAndDatesAsNumbers",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {{std::monostate{}, std::string("D1"), std::monostate{}, 46327.25}}},
                 nullptr,
                 1,
                 "D1"},
        LoadCase{"WidthCountsCharactersNotBytes",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {{std::string("ã"), std::string("D1"), std::string("Vôoéá"), TDateValue{1}}}},
                 nullptr,
                 1,
                 "D1"},
        LoadCase{"FieldsWithoutRows",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {}},
                 nullptr,
                 0,
                 ""},
        LoadCase{"NoColumnsAtAll", {}, nullptr, 0, ""},
        LoadCase{"MissingField",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5)},
                  {{s1, std::string("D1"), std::string("A")}}},
                 "DTEMISDEL",
                 0,
                 ""},
        LoadCase{"MissingFieldEvenWithoutRows",
                 {{Col("IDSITDEL", S, 1), Col("NRVOO", S, 5), Col("DTEMISDEL", D)}, {}},
                 "NRDELIVERY",
                 0,
                 ""},
        LoadCase{"ColumnOfAnotherType",
                 {{Col("IDSITDEL", TFieldType::ftInteger), Col("NRDELIVERY", S, 40),
                   Col("NRVOO", S, 5), Col("DTEMISDEL", D)},
                  {{std::int64_t{1}, std::string("D1"), std::string("A"), TDateValue{1}}}},
                 "IDSITDEL",
                 0,
                 ""},
        LoadCase{"DateColumnSentAsText",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", S, 19)},
                  {{s1, std::string("D1"), std::string("A"), std::string("2026-11-01")}}},
                 "DTEMISDEL",
                 0,
                 ""},
        LoadCase{"ValueOfAnotherKindInARow",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {{s1, std::string("D1"), std::string("A"), TDateValue{1}},
                   {s1, std::int64_t{2}, std::string("A"), TDateValue{1}}}},
                 "NRDELIVERY",
                 0,
                 ""},
        LoadCase{"TooWideInTheLastRow",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {{s1, std::string("D1"), std::string("A"), TDateValue{1}},
                   {std::string("12"), std::string("D2"), std::string("A"), TDateValue{1}}}},
                 "IDSITDEL",
                 0,
                 ""},
        LoadCase{"TooWideByOneAccentedCharacter",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {{s1, std::string("D1"), std::string("Vôoéáí"), TDateValue{1}}}},
                 "NRVOO",
                 0,
                 ""},
        LoadCase{"RowShorterThanTheColumns",
                 {{Col("IDSITDEL", S, 1), Col("NRDELIVERY", S, 40), Col("NRVOO", S, 5),
                   Col("DTEMISDEL", D)},
                  {{s1, std::string("D1"), std::string("A")}}},
                 "linha 1",
                 0,
                 ""}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// Dates at and beyond the ends of the range the wire carries (0100-01-01 to 9999-12-31).
struct DateCase {
    const char* name;
    TVariant value;     // as the packet brings it
    const char* shown;  // nullptr: the packet is refused
};

std::ostream& operator<<(std::ostream& os, const DateCase& c) {
    return os << c.name;
}

// Puts one date value at a time through the same data set, to test the limits separately from the
// shape of the packet.
class DateRange : public Deliveries, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateRange, LoadsAndShowsDatesInTheRangeAndRefusesThePacketOtherwise) {
    const DateCase& c = GetParam();
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "handed over" : "kept");
        cds->LoadFromPacket(Packet(
            {{std::string("1"), std::string("OLD"), std::string("100"), TDateValue{46327}}}));
        const TDataPacket packet =
            Packet({{s1, std::string("D1"), std::string("A"), TDateValue{46328}},
                    {s2, std::string("D2"), std::string("A"), c.value}});
        if (!c.shown) {
            try {
                LoadBothWays(cds, packet, take);
                FAIL() << "the packet was accepted";
            } catch (const EDatabaseError& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find("O campo DTEMISDEL da linha 2 em cdsDelivery"),
                          std::string::npos)
                    << what;
                EXPECT_NE(what.find("fora do intervalo aceito (01/01/0100 a 31/12/9999)"),
                          std::string::npos)
                    << what;
            }
            EXPECT_EQ(cds->RecordCount(), 1);
            EXPECT_EQ(number->AsString(), "OLD");
            // Nothing new was loaded, so there is no date to display; go on with the other way of
            // loading.
            continue;
        }
        LoadBothWays(cds, packet, take);
        ASSERT_EQ(cds->RecordCount(), 2);
        // Loading leaves the set on row 1, and the value under test is in row 2.
        cds->SetRecNo(2);
        EXPECT_EQ(date->DisplayText(), c.shown);
    }
}

// The whole part of a value is the day and the fraction is the time, also below zero: -657434.5 is
// noon on 01/01/0100, not half a day before it. So -657434 - 86399/86400 is still the first day,
// while -657435 is already outside. At the other end, 2958465.9999999 is about 0.009 seconds
// before midnight; rounding up would show a day outside the range, so 23:59:59 is expected. Plain
// numbers in a date column must pass the same check: 3000000 is above 2958465 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateRange,
    ::testing::Values(
        DateCase{"FirstDay", TDateValue{-657434}, "01/01/0100"},
        DateCase{"FirstDayAtNoon", TDateValue{-657434.5}, "01/01/0100 12:00:00"},
        DateCase{"FirstDayLastSecond", TDateValue{-657434 - 86399.0 / 86400},
                 "01/01/0100 23:59:59"},
        DateCase{"DayBeforeTheFirst", TDateValue{-657435}, nullptr},
        DateCase{"DayBeforeTheFirstAtNoon", TDateValue{-657435.5}, nullptr},
        DateCase{"LastDay", TDateValue{2958465}, "31/12/9999"},
        DateCase{"LastSecond", TDateValue{2958465 + 86399.0 / 86400}, "31/12/9999 23:59:59"},
        DateCase{"LastDayRoundingToMidnight", TDateValue{2958465.9999999}, "31/12/9999 23:59:59"},
        DateCase{"DayAfterTheLast", TDateValue{2958466}, nullptr},
        DateCase{"Huge", TDateValue{1e300}, nullptr},
        DateCase{"HugeNegative", TDateValue{-1e300}, nullptr},
        DateCase{"Year18BeforeChrist", TDateValue{-700000}, nullptr},
        DateCase{"NotANumber", TDateValue{std::nan("")}, nullptr},
        DateCase{"Infinite", TDateValue{HUGE_VAL}, nullptr},
        DateCase{"PlainNumber", 1e300, nullptr},
        DateCase{"WholeNumber", std::int64_t{3000000}, nullptr},
        DateCase{"WholeNumberInRange", std::int64_t{46327}, "01/11/2026"}),
    [](const ::testing::TestParamInfo<DateCase>& i) { return std::string(i.param.name); });

TEST_F(Deliveries, NullsReadAsEmptyTextAndDatesDisplayWithTimeOnlyWhenTheyHaveOne) {
    // The dates come as plain numbers here, and the nulls are in a text column as well as in the
    // date column.
    cds->LoadFromPacket(Packet({{std::monostate{}, std::string("D1"), std::monostate{}, 46327.0},
                                {s2, std::string("D2"), std::string("A"), 46327.5},
                                {s2, std::string("D3"), std::string("A"), std::monostate{}}}));
    EXPECT_TRUE(sit->IsNull());
    EXPECT_EQ(sit->AsString(), "");
    EXPECT_EQ(date->DisplayText(), "01/11/2026");
    cds->SetRecNo(2);
    EXPECT_FALSE(sit->IsNull());
    // The fraction .5 is half a day, hence 12:00:00; the whole number in row 1 shows no time.
    EXPECT_EQ(date->DisplayText(), "01/11/2026 12:00:00");
    EXPECT_DOUBLE_EQ(date->AsDateTime(), 46327.5);
    cds->SetRecNo(3);
    EXPECT_TRUE(date->IsNull());
    EXPECT_EQ(date->Text(), "");
    // A null date reads as 0 rather than throwing, so a caller that must know whether a date is
    // missing has to ask IsNull.
    EXPECT_DOUBLE_EQ(date->AsDateTime(), 0);
}

TEST_F(Deliveries, PositioningMovesTheCurrentRowAndRefusesRowsThatDoNotExist) {
    cds->LoadFromPacket(
        Packet({{s1, std::string("D1"), std::string("A"), TDateValue{1}},
                {s2, std::string("D2"), std::string("B"), TDateValue{2}},
                {std::string("3"), std::string("D3"), std::string("C"), TDateValue{3}}}));
    EXPECT_EQ(cds->RecNo(), 1);
    EXPECT_TRUE(cds->Bof());
    cds->SetRecNo(3);
    EXPECT_EQ(number->AsString(), "D3");
    // Eof is already true on the last row; no further Next is needed to reach it.
    EXPECT_TRUE(cds->Eof());
    // With three rows the accepted positions are 1 to 3. A refused move must leave the current row
    // where it was.
    for (int bad : {0, 4, -1}) {
        EXPECT_THROW(cds->SetRecNo(bad), EDatabaseError) << bad;
        EXPECT_EQ(cds->RecNo(), 3);
    }
    cds->First();
    EXPECT_EQ(number->AsString(), "D1");
    cds->Next();
    EXPECT_EQ(flight->AsString(), "B");
    // From row 2 the first Prior goes to row 1 and the second one stays there without an error,
    // unlike SetRecNo with a row that does not exist.
    cds->Prior();
    cds->Prior();
    EXPECT_EQ(cds->RecNo(), 1);

    std::string shown;
    // The same call answers for a property of the data set and, further down, for a field, whose
    // text is taken from the current row.
    ASSERT_TRUE(cds->GetPropertyText("RecordCount", shown));
    EXPECT_EQ(shown, "3");
    ASSERT_TRUE(cds->GetPropertyText("NRDELIVERY", shown));
    EXPECT_EQ(shown, "D1");

    // Emptying removes the rows but leaves the set open, whereas Close below also makes it
    // inactive. In both states there is no row to move to or read from.
    cds->EmptyDataSet();
    EXPECT_TRUE(cds->Active());
    EXPECT_TRUE(cds->IsEmpty());
    EXPECT_EQ(cds->RecNo(), 0);
    EXPECT_THROW(cds->SetRecNo(1), EDatabaseError);
    cds->LoadFromPacket(Packet({{s1, std::string("D1"), std::string("A"), TDateValue{1}}}));
    cds->Close();
    EXPECT_FALSE(cds->Active());
    EXPECT_TRUE(cds->IsEmpty());
    EXPECT_EQ(cds->RecordCount(), 0);
    // Reading a field of a closed data set gives an empty text, not an exception.
    EXPECT_EQ(number->AsString(), "");
}

TEST_F(Deliveries, FieldsAreFoundByNameWhateverTheCase) {
    EXPECT_EQ(cds->FindField("nrdelivery"), number);
    EXPECT_EQ(cds->FieldByName("IdSitDel"), sit);
    // FindField answers an unknown name with null, and FieldByName throws, so only the first suits
    // a field that may be absent.
    EXPECT_EQ(cds->FindField("CIA_VOO"), nullptr);
    try {
        cds->FieldByName("CIA_VOO");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Campo CIA_VOO não encontrado em cdsDelivery.");
    }
    // Until a label is set, the field name stands in for it.
    EXPECT_EQ(sit->DisplayLabel(), "IDSITDEL");
    sit->SetDisplayLabel("Sit.");
    EXPECT_EQ(sit->DisplayLabel(), "Sit.");
    EXPECT_EQ(sit->DataType(), TFieldType::ftString);
    EXPECT_EQ(date->DataType(), TFieldType::ftDateTime);
}

TEST_F(Deliveries, OnGetTextSuppliesTextAndDisplayTextAndSeesWhichIsAsked) {
    cds->LoadFromPacket(Packet({{s2, std::string("D1"), std::string("A"), TDateValue{1}}}));
    EXPECT_EQ(sit->DisplayText(), "2");
    std::vector<bool> asked;
    // The handler itself calls AsString, so AsString must return the stored value without running
    // the handler; otherwise the two would call each other without end.
    sit->SetOnGetText([&](TField* sender, std::string& text, bool displayText) {
        asked.push_back(displayText);
        text = sender == sit ? "Sit" + sender->AsString() : "?";
    });
    EXPECT_EQ(sit->DisplayText(), "Sit2");
    EXPECT_EQ(sit->Text(), "Sit2");
    // DisplayText asks with true and Text with false. The earlier DisplayText call ran before the
    // handler was set and so is not in the list.
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
    EXPECT_EQ(sit->AsString(), "2");
    EXPECT_EQ(sit->AsInteger(), 2);
}

// The value is only compared when ok is true.
struct IntegerCase {
    const char* text;
    bool ok;
    int value;
};

class FieldAsInteger : public Deliveries, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(FieldAsInteger, ReadsWholeNumbersAndRefusesTheRest) {
    const IntegerCase& c = GetParam();
    // These columns state no width, as Col leaves the size at 0, and they still load; the packet
    // also has them in another order than the fields.
    cds->LoadFromPacket(
        {{Col("NRDELIVERY", S), Col("IDSITDEL", S), Col("NRVOO", S), Col("DTEMISDEL", D)},
         {{std::string(c.text), s1, s1, TDateValue{1}}}});
    if (c.ok) {
        EXPECT_EQ(number->AsInteger(), c.value);
    } else {
        try {
            number->AsInteger();
            FAIL() << "accepted '" << c.text << "'";
        } catch (const EConvertError& e) {
            // The message quotes the text exactly as stored, so that the user can recognise it.
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(c.text) + "' não é um número inteiro válido.");
        }
    }
}

// 2147483647 is the largest 32-bit integer; one more must be refused, not wrapped to a negative
// number. Blanks around a number are accepted, but an empty text, a fraction or trailing letters
// are not.
INSTANTIATE_TEST_SUITE_P(Cases, FieldAsInteger,
                         ::testing::Values(IntegerCase{"3", true, 3}, IntegerCase{"-12", true, -12},
                                           IntegerCase{" 7 ", true, 7},
                                           IntegerCase{"2147483647", true, 2147483647},
                                           IntegerCase{"x", false, 0}, IntegerCase{"", false, 0},
                                           IntegerCase{"1.5", false, 0},
                                           IntegerCase{"12a", false, 0},
                                           IntegerCase{"2147483648", false, 0}));

// Unlike a null date, which reads as 0, a null text asked for as an integer throws, just as an
// empty text does.
TEST_F(Deliveries, NullReadsAsNoNumber) {
    cds->LoadFromPacket(Packet({{std::monostate{}, std::string("D1"), s1, TDateValue{1}}}));
    EXPECT_THROW(sit->AsInteger(), EConvertError);
}

TEST(DataSetLifetime, FieldsAndSourcesOutliveOrPrecedeTheirDataSetSafely) {
    // Owns everything created below. Deleting one of them by hand must also take it off this
    // owner, or it would be destroyed a second time at the end of the test.
    TComponent form(nullptr);
    auto* cds = new TClientDataSet(&form);
    auto* a = new TStringField(&form);
    a->SetFieldName("A");
    a->SetDataSet(cds);
    auto* b = new TStringField(&form);
    b->SetFieldName("B");
    b->SetDataSet(cds);
    auto* source = new TDataSource(&form);
    source->SetDataSet(cds);
    cds->LoadFromPacket({{Col("A", S, 5), Col("B", S, 5)}, {{std::string("a"), std::string("b")}}});

    delete a;  // the column goes with the field; the other keeps its value
    ASSERT_EQ(cds->Fields().size(), 1u);
    EXPECT_EQ(b->AsString(), "b");

    // The data set goes before the field and the source that point to it. Both must be told, so
    // that their pointer becomes null instead of dangling, and the field then reads as empty.
    delete cds;
    EXPECT_EQ(b->DataSet(), nullptr);
    EXPECT_EQ(b->AsString(), "");
    EXPECT_EQ(source->DataSet(), nullptr);
}

// Nothing is asserted: the test is that deleting the data set also destroys a field that is both
// owned by it and in its field list, without a crash or a double delete.
TEST(DataSetLifetime, FieldsOwnedByTheirDataSetGoWithIt) {
    auto* cds = new TClientDataSet(nullptr);
    auto* f = new TStringField(cds);
    f->SetParentComponent(cds);
    delete cds;
}

TEST(DataSetLifetime, AFieldOutsideADataSetIsRefused) {
    TComponent form(nullptr);
    form.SetName("frm");
    auto* f = new TStringField(&form);
    f->SetName("fld");
    // The parent is a plain component, not a data set. The refusal must leave the field
    // unattached.
    EXPECT_THROW(f->SetParentComponent(&form), EDatabaseError);
    EXPECT_EQ(f->DataSet(), nullptr);
}

}  // namespace

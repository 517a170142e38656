// The wire codec on its own: request encoding, reply decoding, the text checks and the trace
// formatting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/net/JsonRpc.h"
#include "host/runtime/Exceptions.h"

using namespace host;
using namespace host::net;

namespace {

// Nested(2) is [[]]: brackets only, valid JSON of exactly the given depth.
std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

TEST(JsonRpcEncode, RequestIsOneLineWithPositionalParams) {
    // One argument for each kind of value: texts, an integer, a float, dates with and without a
    // time, both booleans and an empty value.
    const std::string line =
        EncodeRequest(7, "Ate01300.rdmEspDelivery.GetDelivery",
                      {std::string("a\"b\\c\n\t\x01"), std::string("São"), std::int64_t{-5}, 1.5,
                       TDateValue{46327}, TDateValue{46327.5}, true, false, std::monostate{}});
    EXPECT_EQ(line,
              "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"Ate01300.rdmEspDelivery.GetDelivery\","
              "\"params\":[\"a\\\"b\\\\c\\n\\t\\u0001\",\"São\",-5,1.5,46327,46327.5,true,false,"
              "null]}\n");
}

TEST(JsonRpcEncode, RejectsInvalidUtf8AndNonFiniteNumbers) {
    // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it.
    EXPECT_THROW(EncodeRequest(1, "M", {std::string("\xC3\x28")}), EConvertError);
    EXPECT_THROW(EncodeRequest(1, "M", {std::string("\xED\xA0\x80")}), EConvertError);  // surrogate
    // JSON has no notation for NaN or infinity, so both must be refused before anything is sent.
    EXPECT_THROW(EncodeRequest(1, "M", {TDateValue{std::nan("")}}), EConvertError);
    EXPECT_THROW(EncodeRequest(1, "M", {1.0 / 0.0}), EConvertError);
}

TEST(JsonRpcCheck, Utf8AndSurrogatesAndDepth) {
    EXPECT_TRUE(IsValidUtf8("Não €𝄞"));
    // C0 AF would spell "/" in two bytes where one is enough. F4 90 80 80 would be U+110000, one
    // past the last code point. E2 82 is the euro sign without its third byte.
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));                           // overlong
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));                   // beyond U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));                           // cut short
    EXPECT_EQ(CheckJsonText(R"(["\ud834\udd1e", "\\ud800"])"), "");  // a pair; an escaped backslash
    // Four ways to break a pair: a high half alone, a low half alone, a high half followed by an
    // ordinary escape, and a text that ends right after the high half.
    EXPECT_NE(CheckJsonText(R"(["\ud800"])"), "");
    EXPECT_NE(CheckJsonText(R"(["\udc00"])"), "");
    EXPECT_NE(CheckJsonText(R"(["\ud800\u0041"])"), "");
    EXPECT_NE(CheckJsonText(R"(["\ud800)"), "");
    // The limit itself is still allowed; one level more is refused.
    EXPECT_EQ(CheckJsonText(Nested(kMaxJsonDepth)), "");
    EXPECT_NE(CheckJsonText(Nested(kMaxJsonDepth + 1)), "");
    // Only the outer array counts as depth here, so the check has to know when it is inside a
    // text.
    EXPECT_EQ(CheckJsonText("[\"" + std::string(100, '[') + "\"]"), "");  // brackets in a text
}

TEST(JsonRpcDecode, PacketWithEveryType) {
    const std::string line =
        R"({"jsonrpc":"2.0","id":3,"result":{"fields":[)"
        R"({"name":"SGCIA","type":"string","size":5},{"name":"DTEMISDEL","type":"datetime"},)"
        R"({"name":"N","type":"integer"},{"name":"F","type":"float"},{"name":"B","type":"boolean"}],)"
        R"("rows":[["Ação",46327.5,9007199254740993,2.25,true],[null,null,null,null,null]]}})";
    // The second argument is the id the caller waits for; the line carries the same one, so it
    // must count as ours.
    const TDecodedLine d = DecodeReplyLine(line, 3);
    ASSERT_TRUE(d.ours);
    ASSERT_TRUE(d.reply.ok);
    const TDataPacket& p = d.reply.packet;
    ASSERT_EQ(p.fields.size(), 5u);
    EXPECT_EQ(p.fields[0].name, "SGCIA");
    EXPECT_EQ(p.fields[0].size, 5);
    EXPECT_EQ(p.fields[1].type, TFieldType::ftDateTime);
    EXPECT_EQ(p.fields[2].type, TFieldType::ftInteger);
    EXPECT_EQ(p.fields[3].type, TFieldType::ftFloat);
    EXPECT_EQ(p.fields[4].type, TFieldType::ftBoolean);
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(p.rows[0][0]), "Ação");
    EXPECT_EQ(std::get<TDateValue>(p.rows[0][1]).value, 46327.5);
    // This is 2^53 + 1. The nearest doubles end in 992 and 994, so a decoder that passed through a
    // double would change the last digit.
    EXPECT_EQ(std::get<std::int64_t>(p.rows[0][2]), 9007199254740993LL);  // beyond a double
    EXPECT_EQ(std::get<double>(p.rows[0][3]), 2.25);
    EXPECT_EQ(std::get<bool>(p.rows[0][4]), true);
    // Null is allowed in a column of each type and decodes to the empty variant, not to a zero or
    // an empty text.
    for (const TVariant& v : p.rows[1]) EXPECT_TRUE(std::holds_alternative<std::monostate>(v));
}

TEST(JsonRpcDecode, ErrorOtherIdsAndNullId) {
    TDecodedLine d = DecodeReplyLine(
        R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Método?"}})", 4);
    ASSERT_TRUE(d.ours);
    EXPECT_FALSE(d.reply.ok);
    EXPECT_EQ(d.reply.errorCode, -32601);
    EXPECT_EQ(d.reply.errorMessage, "Método?");

    // A reply to another request is not an error: it is reported as not ours, which lets the
    // caller go on reading.
    EXPECT_FALSE(
        DecodeReplyLine(R"({"jsonrpc":"2.0","id":3,"result":{"fields":[],"rows":[]}})", 4).ours);
    // The text "4" is not the number 4. The line is also not a valid packet, yet it does not
    // throw, because a reply that is not ours is not judged any further.
    EXPECT_FALSE(DecodeReplyLine(R"({"jsonrpc":"2.0","id":"4","result":5})", 4).ours);

    // A null id is what a server sends when it could not read the request's id. With an error it
    // is taken as the answer to the pending call; with a result it is refused, since nothing tells
    // which call it belongs to.
    d = DecodeReplyLine(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse"}})",
                        4);
    EXPECT_TRUE(d.ours);
    EXPECT_EQ(d.reply.errorCode, -32700);
    EXPECT_THROW(
        DecodeReplyLine(R"({"jsonrpc":"2.0","id":null,"result":{"fields":[],"rows":[]}})", 4),
        EMalformedReply);
}

TEST(JsonRpcDecode, MalformedLinesSayWhatIsWrong) {
    // The head stops right before the value of rows. Each case supplies that value, and the two
    // braces added later close the result and the whole reply.
    const std::string head =
        R"({"jsonrpc":"2.0","id":1,"result":{"fields":[{"name":"A","type":"string"}],"rows":)";
    const struct {
        std::string rows;
        const char* message;
    } cases[] = {
        {"[[1]]", "linha 1, campo A: esperava um texto ou null"},
        {"[[]]", "a linha 1 tem 0 valores, mas o pacote declara 1 campos"},
        // JSON forbids raw control characters inside a text; the reason is ours, in Portuguese.
        {"[[\"a\x01"
         "b\"]]",
         "o texto não é JSON (um texto contém um caractere de controle sem escape)"},
    };
    for (const auto& c : cases) {
        try {
            // If this returns, the next line records a failure, so a case cannot pass by being
            // accepted.
            DecodeReplyLine(head + c.rows + "}}", 1);
            ADD_FAILURE() << "no exception: " << c.rows;
        } catch (const EMalformedReply& e) {
            // The full wording is compared, and rows are counted from 1: the fault in the first
            // row is told as "linha 1".
            EXPECT_STREQ(e.what(), c.message) << c.rows;
        }
    }
}

// The decoder reads a reply's text once: what the text check refuses must still be refused in
// its words, and what it accepts (a pair of escapes, nesting at the limit) must still decode,
// also after a long reply has grown the parser.
TEST(JsonRpcDecode, TheTextCheckDecidesAndTellsEveryFaultOfTheText) {
    // text is pasted in raw and must bring its own quotes, so a case can hold broken escapes or
    // bytes. extra becomes the value of "x", outside the result, which tests the nesting while the
    // row stays valid.
    auto reply = [](const std::string& text, const std::string& extra = "null") {
        return R"({"jsonrpc":"2.0","id":1,"x":)" + extra +
               R"(,"result":{"fields":[{"name":"A","type":"string"}],"rows":[[)" + text + "]]}}";
    };
    std::string longRows;
    // Each turn adds 23 bytes, so the reply is over 4.6 million bytes long.
    for (int i = 0; i < 200000; ++i) longRows += R"(,["texto de uma linha"])";
    const std::string longReply =
        R"({"jsonrpc":"2.0","id":1,"result":{"fields":[{"name":"A","type":"string"}],"rows":[["a"])" +
        longRows + "]}}";
    // The top object and "x"'s value take two levels: the limit's worth in all.
    const std::string atLimit = Nested(kMaxJsonDepth - 1), overLimit = Nested(kMaxJsonDepth);
    // The order matters: the long reply comes near the end, and the two nesting cases are repeated
    // after it. A decoder whose depth check changed once it had handled a big text would fail
    // there.
    const struct {
        std::string line;
        bool accepted;
    } cases[] = {
        {reply(R"("N\u00e3o \ud834\udd1e")"), true},
        {reply(R"("\\ud800")"), true},  // an escaped backslash, then letters
        {reply("\"\xC3\xA3\""), true},
        {reply(R"("\ud800")"), false},
        {reply(R"("\udc00")"), false},
        {reply(R"("\ud800\u0041")"), false},
        {reply("\"\xC0\xAF\""), false},          // overlong
        {reply("\"\xED\xA0\x80\""), false},      // an encoded surrogate
        {reply("\"\xF4\x90\x80\x80\""), false},  // beyond U+10FFFF
        {reply("\"a\xE2\x82\""), false},         // cut short
        {reply(R"("a")", atLimit), true},
        {reply(R"("a")", overLimit), false},
        {reply(R"("a")", overLimit + "}"), false},  // too deep and not JSON: the depth is told
        {longReply, true},
        {reply(R"("a")", atLimit), true},
        {reply(R"("a")", overLimit), false},
    };
    for (const auto& c : cases) {
        // The same line goes through the check alone and then through the decoder. Both must give
        // the same verdict and, when refusing, the same words.
        const std::string problem = CheckJsonText(c.line);
        EXPECT_EQ(problem.empty(), c.accepted) << c.line.substr(0, 200);
        try {
            EXPECT_TRUE(DecodeReplyLine(c.line, 1).reply.ok);
            // Reached only when the decoder did not throw, so the case must be one marked as
            // accepted.
            EXPECT_TRUE(c.accepted) << c.line.substr(0, 200);
        } catch (const EMalformedReply& e) {
            EXPECT_FALSE(c.accepted) << c.line.substr(0, 200) << ": " << e.what();
            // problem is a std::string, so this compares the texts and not two pointers.
            EXPECT_EQ(e.what(), problem) << c.line.substr(0, 200);
        }
    }
}

// A name may appear once, ASCII case aside, in a packet of a few fields as in one of many.
TEST(JsonRpcDecode, AFieldNamedTwiceIsRefusedWhateverTheNumberOfFields) {
    // The packet holds Campo0, Campo1 and so on for all fields but the last, which takes the given
    // name. With 2 fields and "CAMPO0" the list is Campo0, CAMPO0.
    auto packet = [](int fields, const std::string& last) {
        std::string list;
        for (int i = 0; i < fields - 1; ++i)
            list += R"({"name":"Campo)" + std::to_string(i) + R"(","type":"string"},)";
        list += R"({"name":")" + last + R"(","type":"string"})";
        return R"({"jsonrpc":"2.0","id":1,"result":{"fields":[)" + list + R"(],"rows":[]}})";
    };
    // With 200 fields the generated names end at Campo198: cAmPo150 repeats one of them, while
    // Campo199 is still free. The message quotes the name as the second field spells it.
    const struct {
        int fields;
        std::string last;
        const char* refused;  // nullptr: accepted
    } cases[] = {
        {2, "CAMPO0", "o campo CAMPO0 aparece duas vezes no pacote"},
        {2, "campo0", "o campo campo0 aparece duas vezes no pacote"},
        {2, "CAMPÔ0", nullptr},  // only ASCII letters compare without case
        {2, "Campo1", nullptr},
        {200, "cAmPo150", "o campo cAmPo150 aparece duas vezes no pacote"},
        {200, "Campo199", nullptr},
    };
    for (const auto& c : cases) {
        try {
            const TDecodedLine d = DecodeReplyLine(packet(c.fields, c.last), 1);
            EXPECT_EQ(c.refused, nullptr) << c.last;
            EXPECT_EQ(d.reply.packet.fields.size(), static_cast<std::size_t>(c.fields));
        } catch (const EMalformedReply& e) {
            // Stops before the comparison below when an accepted case was refused, as there is no
            // expected text to compare with.
            ASSERT_NE(c.refused, nullptr) << c.last << ": " << e.what();
            EXPECT_STREQ(e.what(), c.refused);
        }
    }
}

TEST(JsonRpcTrace, DatesArgumentsAndCalls) {
    // A date is a count of days from 1899-12-30, with the time of day as its fraction; midnight is
    // left out of the text.
    EXPECT_EQ(FormatTraceDate(46327), "2026-11-01");
    EXPECT_EQ(FormatTraceDate(46356), "2026-11-30");
    EXPECT_EQ(FormatTraceDate(46327.5), "2026-11-01 12:00:00");
    // The value is about 0.0009 seconds short of midnight, so rounding carries it into the next
    // day and the time disappears.
    EXPECT_EQ(FormatTraceDate(46327.99999999), "2026-11-02");  // rounds to the second
    EXPECT_EQ(FormatTraceDate(0), "1899-12-30");
    // The fraction of a negative date still counts forward: -1 gives the 29th, and 0.25 of a day
    // after its midnight is 06:00.
    EXPECT_EQ(FormatTraceDate(-1.25), "1899-12-29 06:00:00");
    EXPECT_EQ(FormatTraceDate(2), "1900-01-01");
    // Days 60 and 61 are neighbours, because 1900 had no 29 February.
    EXPECT_EQ(FormatTraceDate(60), "1900-02-28");
    EXPECT_EQ(FormatTraceDate(61), "1900-03-01");
    EXPECT_EQ(FormatTraceDate(-657434), "0100-01-01");
    // This is under 0.01 seconds short of midnight, but rounding up would leave the year 9999, so
    // the last second is kept instead.
    EXPECT_EQ(FormatTraceDate(2958465.9999999), "9999-12-31 23:59:59");
    // The first two values lie one day outside the range just tested. From there on the plain
    // number is shown instead of a date.
    for (const TDateTime beyond : {-657435.0, 2958466.0, -700000.0, 1e300, -1e300})
        EXPECT_EQ(FormatTraceDate(beyond), FormatTraceArg(beyond)) << beyond;  // the number
    EXPECT_EQ(FormatTraceArg(std::string("a\"b\\c")), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(FormatTraceArg(std::monostate{}), "null");
    EXPECT_EQ(FormatTraceArg(std::int64_t{12}), "12");
    EXPECT_EQ(FormatTraceArg(0.5), "0.5");
    EXPECT_EQ(FormatTraceArg(true), "true");
    // Texts are shown in quotes and dates without them, so a date cannot be mistaken for a text
    // argument.
    EXPECT_EQ(FormatTraceCall("GetCompanhia", {std::string("AB"), std::string("0001"),
                                               TDateValue{46327}, TDateValue{46356}}),
              "GetCompanhia(\"AB\", \"0001\", 2026-11-01, 2026-11-30)");
    EXPECT_EQ(FormatTraceCall("Ping", {}), "Ping()");
}

// A page of a report's rows names the result the server keeps for the next page ("more"); a
// call that only acknowledges answers true alone.
TEST(JsonRpcDecode, APagesMoreAndAnAcknowledgement) {
    // The closing brace is missing on purpose: a case adds either "}" or a further member followed
    // by it.
    const std::string packet = R"({"fields":[{"name":"A","type":"string"}],"rows":[["a"]])";
    const auto line = [](const std::string& result) {
        return R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
    };
    // The shape passed to the decoder decides what is valid, so the packet that decodes as Packet
    // is refused as Done.
    const struct {
        const char* name;
        std::string result;
        TResultShape shape;
        long long more;       // 0: none
        const char* refusal;  // the malformed reply's words; empty when it decodes
    } cases[] = {
        {"Page", packet + R"(,"more":7})", TResultShape::Packet, 7, ""},
        {"LastPage", packet + "}", TResultShape::Packet, 0, ""},
        {"MoreZero", packet + R"(,"more":0})", TResultShape::Packet, 0,
         "o \"more\" do pacote não é um número inteiro positivo"},
        {"MoreText", packet + R"(,"more":"7"})", TResultShape::Packet, 0,
         "o \"more\" do pacote não é um número inteiro positivo"},
        {"Done", "true", TResultShape::Done, 0, ""},
        {"DoneFalse", "false", TResultShape::Done, 0, "o resultado deveria ser true"},
        {"DoneAPacket", packet + "}", TResultShape::Done, 0, "o resultado deveria ser true"},
    };
    for (const auto& c : cases) {
        try {
            const TDecodedLine d = DecodeReplyLine(line(c.result), 1, c.shape);
            // Decoding succeeded, so the case must not expect a refusal.
            EXPECT_STREQ(c.refusal, "") << c.name;
            ASSERT_TRUE(d.reply.ok) << c.name;
            // Stays 0 when the reply has no "more", which is how a case says that no page follows.
            // A literal 0 on the wire is refused, so the two cannot be confused.
            long long more = 0;
            for (const auto& [name, value] : d.reply.members)
                if (name == "more") more = std::get<std::int64_t>(value);
            EXPECT_EQ(more, c.more) << c.name;
        } catch (const EMalformedReply& e) {
            EXPECT_STREQ(e.what(), c.refusal) << c.name;
        }
    }
}

// A server's message is kept as the desk shows it: bidi and control characters escaped, cut at
// its documented length.
TEST(JsonRpcDecode, AServersMessageIsEscapedAndCut) {
    const std::pair<std::string, std::string> cases[] = {
        {"Filial \\u202e1000 inv\\u00e1lida", "Filial \\u{202e}1000 inválida"},
        {"linha 1\\nlinha 2\\u001b[2J", "linha 1\nlinha 2\\u{001b}[2J"},
        {std::string(200060, 'x'),
         std::string(2000, 'x') + "...(+" + std::to_string(200060 - 2000) + ")"},
    };
    for (const auto& [sent, shown] : cases) {
        const TDecodedLine d = DecodeReplyLine(
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32001,"message":")" + sent + "\"}}", 3);
        ASSERT_TRUE(d.ours);
        EXPECT_EQ(d.reply.errorMessage, shown);
    }
}

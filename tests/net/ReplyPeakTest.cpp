// A hostile reply line of 60 MiB, within the line cap, whose decoding would cost far more than
// the line: refused before it is parsed, with the desk's peak memory (VmHWM, reset before each
// case, over what was resident before, with the line) under twice the decoding bound. A reply of
// the same size as the server writes them is decoded; its peak is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/net/JsonRpc.h"

using namespace host;
using namespace host::net;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kReplyBytes = 60 * kMiB;

// The process's resident memory now and at its peak, in bytes (/proc/self/status).
std::size_t StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(std::string(key).size())) * 1024;
    return 0;
}

// Sets the peak back to what is resident now.
void ResetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("5", f);
    std::fclose(f);
}

// A reply line: HEAD, then ITEM repeated, separated by commas, up to about kReplyBytes, then TAIL.
std::string Line(const std::string& head, const std::string& item, const std::string& tail) {
    std::string line;
    line.reserve(kReplyBytes + head.size() + tail.size() + item.size() + 1);
    line += head;
    for (bool first = true; line.size() < kReplyBytes; first = false) {
        if (!first) line += ',';
        line += item;
    }
    line += tail;
    return line;
}

const std::string kPacketHead =
    R"({"jsonrpc":"2.0","id":1,"result":{"fields":[{"name":"A","type":"string"}],"rows":[)";
const std::string kSevenFieldsHead =
    R"({"jsonrpc":"2.0","id":1,"result":{"fields":[{"name":"A","type":"string"},)"
    R"({"name":"B","type":"string"},{"name":"C","type":"string"},{"name":"D","type":"string"},)"
    R"({"name":"E","type":"string"},{"name":"F","type":"string"},{"name":"G","type":"string"}],)"
    R"("rows":[)";

struct PeakCase {
    const char* name;
    std::string head, item, tail;
    bool refused;
};

void PrintTo(const PeakCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyPeak : public testing::TestWithParam<PeakCase> {};

TEST_P(ReplyPeak, DecodingStaysUnderTwiceTheBound) {
    const PeakCase& c = GetParam();
    const std::string line = Line(c.head, c.item, c.tail);
    ResetPeak();
    const std::size_t before = StatusBytes("VmRSS:");
    bool refused = false;
    try {
        const TDecodedLine decoded = DecodeReplyLine(line, 1);
        EXPECT_TRUE(decoded.ours);
    } catch (const EReplyTooLarge& e) {
        refused = true;
        EXPECT_NE(std::string(e.what()).find("mais que o limite de 256 MiB"), std::string::npos)
            << e.what();
    }
    const std::size_t peak = StatusBytes("VmHWM:");
    EXPECT_EQ(refused, c.refused);
    std::printf("%s: reply %zu MiB, resident before %zu MiB, peak %zu MiB (%+zd MiB)\n", c.name,
                line.size() / kMiB, before / kMiB, peak / kMiB,
                static_cast<std::ptrdiff_t>(peak - before) / static_cast<std::ptrdiff_t>(kMiB));
    // The peak over what was resident before, and the line itself as the desk holds it.
    if (c.refused) {
        EXPECT_LT(peak - before + line.size(), 2 * static_cast<std::size_t>(kMaxReplyRowsBytes));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyPeak,
    testing::Values(
        PeakCase{"ShortRows", kPacketHead, "[1]", "]}}", true},
        PeakCase{"NullRowsOfSevenFields", kSevenFieldsHead, "[null,null,null,null,null,null,null]",
                 "]}}", true},
        PeakCase{"EmptyTexts", kPacketHead, R"([""])", "]}}", true},
        // No rows at all: an error whose data is millions of numbers, which only the parse holds.
        PeakCase{"ErrorWithMillionsOfNumbers",
                 R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"x","data":[)", "1", "]}}",
                 true},
        // A reply as the server writes them: rows of seven texts, each of a statement's width.
        PeakCase{
            "RowsAsTheServerWritesThem", kSevenFieldsHead,
            R"(["1","1000001","AB","1234","GRU-CGH-BSB","2026-11-01 10:00:00","Aerolinhas Brasil S.A. Transportes"])",
            "]}}", false}),
    [](const testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

}  // namespace

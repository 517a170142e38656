/*
 * Recognises a PROXY header at the front of a byte stream and turns it into a ProxyHeader. The
 * first bytes choose between the text form (readV1) and the binary one (readV2), and input too
 * short to tell apart is reported as Incomplete. Nothing is kept between calls, so a caller passes
 * the same bytes again with more appended. Text addresses go through inet_pton and inet_ntop,
 * binary ones through inet_ntop alone, so both come out in the same spelling.
 */
#include "proxyheader.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace appserver {

namespace {

constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::size_t kMaxV1 = 107;
constexpr char kV2Signature[12] = {'\r', '\n', '\r', '\n', '\0', '\r',
                                   '\n', 'Q',  'U',  'I',  'T',  '\n'};

ProxyHeader bad() {
    ProxyHeader h;
    h.status = ProxyHeader::Status::Bad;
    return h;
}

ProxyHeader tooLong() {
    ProxyHeader h = bad();
    h.tooLong = true;
    return h;
}

// A whole decimal port, 0 to 65535, without sign, blanks or leading zeros.
bool readPort(std::string_view text, std::uint16_t* port) {
    // "0" passes but "080" does not; at most five digits also means value cannot go past 99999, so
    // it never overflows before the range check.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// An address in its usual text, checked and rewritten by inet_pton/inet_ntop.
bool readAddress(std::string_view text, int family, std::string* out) {
    // The size must leave room for the terminating NUL that inet_pton needs and a string_view does
    // not have; the zeroed buffer supplies it.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
    char zero[INET6_ADDRSTRLEN] = {};
    std::memcpy(zero, text.data(), text.size());
    unsigned char binary[16];
    if (::inet_pton(family, zero, binary) != 1) return false;
    char printed[INET6_ADDRSTRLEN];
    if (!::inet_ntop(family, binary, printed, sizeof printed)) return false;
    *out = printed;
    return true;
}

// "PROXY TCP4 SRC DST SRCPORT DSTPORT\r\n", "PROXY TCP6 ...", or "PROXY UNKNOWN ...\r\n".
ProxyHeader readV1(std::string_view bytes) {
    // The line end must lie wholly within the first 107 bytes, so a longer line is refused even
    // when its end has already arrived.
    const std::size_t end = bytes.substr(0, kMaxV1).find("\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= kMaxV1) return tooLong();
        // A bare newline, or any byte a header cannot hold, ends the wait early.
        for (const char c : bytes)
            if (c == '\n' || c == '\0') return bad();
        ProxyHeader waiting;
        return waiting;
    }
    ProxyHeader h;
    h.length = end + 2;
    std::string_view rest = bytes.substr(kV1Prefix.size(), end - kV1Prefix.size());
    // Cuts the next field off rest. Two blanks in a row give an empty field, which counts as
    // failure.
    const auto next = [&rest](std::string_view* field) {
        const std::size_t space = rest.find(' ');
        *field = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        return !field->empty();
    };
    std::string_view protocol;
    if (!next(&protocol)) return bad();
    // Whatever follows UNKNOWN is ignored, but length still covers the whole line so that it gets
    // skipped.
    if (protocol == "UNKNOWN") {
        h.status = ProxyHeader::Status::Complete;
        return h;
    }
    const int family = protocol == "TCP4" ? AF_INET : protocol == "TCP6" ? AF_INET6 : -1;
    if (family < 0) return bad();
    // Source, destination, source port, destination port, one blank apart, nothing after.
    std::string_view fields[4];
    for (std::string_view& field : fields)
        if (!next(&field)) return bad();
    std::string destination;
    std::uint16_t destinationPort = 0;
    // The destination is not kept, yet it must parse as well: a header that is wrong anywhere is
    // refused whole.
    if (!rest.empty() || !readAddress(fields[0], family, &h.address) ||
        !readAddress(fields[1], family, &destination) || !readPort(fields[2], &h.port) ||
        !readPort(fields[3], &destinationPort)) {
        return bad();
    }
    h.forwarded = true;
    h.status = ProxyHeader::Status::Complete;
    return h;
}

ProxyHeader readV2(std::string_view bytes) {
    // The fixed part is 16 bytes: the signature, version and command, family and transport, then a
    // two-byte length.
    if (bytes.size() < 16) return ProxyHeader{};
    // Through unsigned char, since a plain char of 0x80 or more may be negative and would spoil
    // the shifts below.
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned version = byte(12) >> 4;
    const unsigned command = byte(12) & 0x0f;
    if (version != 2 || command > 1) return bad();
    // High byte first: 0x00 0x0c is 12, a header of 28 bytes in all.
    const std::size_t length = (std::size_t{byte(14)} << 8) | byte(15);
    // Judged before waiting for the body, so an oversized claim is refused at once instead of
    // being buffered.
    if (16 + length > kMaxProxyHeader) return tooLong();
    if (bytes.size() < 16 + length) return ProxyHeader{};
    ProxyHeader h;
    h.length = 16 + length;
    h.status = ProxyHeader::Status::Complete;
    if (command == 0) return h;  // LOCAL: the balancer's own check
    const unsigned family = byte(13) >> 4;
    const unsigned transport = byte(13) & 0x0f;
    const unsigned char* body = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
    char printed[INET6_ADDRSTRLEN];
    if (transport == 1 && family == 1) {  // TCP over IPv4
        if (length < 12 || !::inet_ntop(AF_INET, body, printed, sizeof printed)) return bad();
        // The body holds two 4-byte addresses, then the ports, so the source port is at 8; with
        // 16-byte addresses it is at 32. A longer body is accepted, and its extra bytes are
        // skipped as part of length.
        h.port = static_cast<std::uint16_t>((body[8] << 8) | body[9]);
    } else if (transport == 1 && family == 2) {  // TCP over IPv6
        if (length < 36 || !::inet_ntop(AF_INET6, body, printed, sizeof printed)) return bad();
        h.port = static_cast<std::uint16_t>((body[32] << 8) | body[33]);
    } else if (family > 3 || transport > 2) {
        return bad();
    } else {
        return h;  // UNSPEC, UDP or a local socket: nothing we can use
    }
    h.address = printed;
    h.forwarded = true;
    return h;
}

}  // namespace

ProxyHeader readProxyHeader(std::string_view bytes) {
    const std::size_t v1 = std::min(bytes.size(), kV1Prefix.size());
    // Compares only as much as has arrived: "PRO" is Incomplete, "GET" is Bad. Empty input matches
    // here too, so the memcmp below gets at least one byte.
    if (bytes.substr(0, v1) == kV1Prefix.substr(0, v1)) {
        return bytes.size() < kV1Prefix.size() ? ProxyHeader{} : readV1(bytes);
    }
    const std::size_t v2 = std::min(bytes.size(), sizeof kV2Signature);
    if (std::memcmp(bytes.data(), kV2Signature, v2) == 0) return readV2(bytes);
    return bad();
}

}  // namespace appserver

#pragma once

#include <QString>
#include <cstddef>
#include <string>

#include "wire/PacketSchema.h"

namespace appserver {

// A direct JSON writer: a reply of ten thousand rows is written in a few
// milliseconds, where a document tree would take several times as long.
class JsonOut {
  public:
    JsonOut& raw(std::string_view text) {
        out_.append(text);
        return *this;
    }
    JsonOut& string(const QString& text);
    JsonOut& string(std::string_view utf8);
    JsonOut& number(double value);
    JsonOut& integer(long long value);
    JsonOut& null() { return raw("null"); }
    // A data packet's head, {"fields":[...],"rows":[ with COUNT FIELDS; its rows and "]}"
    // follow.
    JsonOut& packetHead(const wire::PacketField* fields, std::size_t count);

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    // Empty again, its memory kept for what comes next.
    void clear() { out_.clear(); }

  private:
    std::string out_;
};

}  // namespace appserver

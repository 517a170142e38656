// The client's side of a reply line: the strict decoding of the connection, then loading the
// packet into a client data set declared as the screen's delivery list. A line is either refused
// with a message or loaded whole; nothing may crash, leak or overflow. Every date the decoder
// hands over is formatted too, loaded or not, so that a conversion out of range shows.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "host/data/ClientDataSet.h"
#include "host/data/DateTimeText.h"
#include "host/data/Register.h"
#include "host/net/JsonRpc.h"
#include "host/runtime/Exceptions.h"

namespace {

std::unique_ptr<host::TComponent> form;
host::TClientDataSet* cds = nullptr;

void declare(const char* name, int size) {
    auto* field = new host::TStringField(form.get());
    field->SetFieldName(name);
    field->SetSize(size);
    field->SetParentComponent(cds);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::RegisterDataClasses();
    form = std::make_unique<host::TComponent>(nullptr);
    cds = new host::TClientDataSet(form.get());
    cds->SetName("cdsDelivery");
    declare("IDSITDEL", 1);
    declare("NRDELIVERY", 40);
    declare("SGCIA", 5);
    auto* date = new host::TDateTimeField(form.get());
    date->SetFieldName("DTEMISDEL");
    date->SetParentComponent(cds);
    declare("CIA_VOO", 38);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    host::net::TDecodedLine decoded;
    try {
        decoded = host::net::DecodeReplyLine(line, 1);
    } catch (const host::net::EMalformedReply&) {
        return 0;
    }
    if (!decoded.ours || !decoded.reply.ok) return 0;
    for (const auto& row : decoded.reply.packet.rows)
        for (const host::TVariant& value : row)
            if (const auto* date = std::get_if<host::TDateValue>(&value)) {
                (void)host::FormatDateTime(date->value);
                (void)host::FormatIsoDateTime(date->value);
            }
    const int before = cds->RecordCount();
    try {
        cds->LoadFromPacket(decoded.reply.packet);
    } catch (const host::EDatabaseError&) {
        // Refused: the previous content stays, whole.
        if (cds->RecordCount() != before) std::abort();
        return 0;
    }
    if (cds->RecordCount() != static_cast<int>(decoded.reply.packet.rows.size())) std::abort();
    for (int i = 1; i <= cds->RecordCount(); ++i) {
        cds->SetRecNo(i);
        for (host::TField* field : cds->Fields()) (void)field->DisplayText();
    }
    return 0;
}

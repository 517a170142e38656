#include "CheckResultServ.h"

#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"

namespace host {

namespace {

[[noreturn]] void Refuse(const TServerReply& reply, bool showMessage) {
    std::string message = Trim(reply.errorMessage);
    std::string text =
        message.empty()
            ? "O servidor de aplicação respondeu com erro (código " +
                  std::to_string(reply.errorCode) +
                  ") sem dizer o motivo. Tente de novo; se o erro continuar, avise o suporte."
            : "O servidor de aplicação respondeu com erro: " + message;
    if (!showMessage) throw Exception(text);
    Dialogs().MessageDlg(text, TMsgDlgType::mtError, {mbOK}, 0);
    Abort();
}

}  // namespace

TDataPacket CheckResultServ(const TServerReply& reply, bool showMessage, int) {
    if (reply.ok) return reply.packet;
    Refuse(reply, showMessage);
}

TDataPacket CheckResultServ(TServerReply&& reply, bool showMessage, int) {
    if (reply.ok) return std::move(reply.packet);
    Refuse(reply, showMessage);
}

}  // namespace host

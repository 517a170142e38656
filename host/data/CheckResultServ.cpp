#include "CheckResultServ.h"

#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"

namespace host {

TDataPacket CheckResultServ(const TServerReply& reply, bool showMessage, int) {
    if (reply.ok) return reply.packet;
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

}  // namespace host

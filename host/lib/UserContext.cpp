/*
 * Answers where the server is and which branch the user works in. The branch and its lock switch
 * together from the settings file to the session once signed in, while the server's address, port
 * and certificate file come from the settings in either case.
 */
#include "UserContext.h"

#include <QFileInfo>

#include "host/net/Session.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"

namespace host {

std::string FiliProc() {
    if (signedIn()) return TSession::Instance().User().Branch;
    return TSettings::Text("user", "branch");
}
bool ModuFili() {
    if (signedIn()) return TSession::Instance().User().Locked;
    return TSettings::Boolean("user", "locked");
}
std::string WebURL() {
    return TSettings::Text("server", "host");
}
int WebPort() {
    return TSettings::Integer("server", "port", 1, 65535);
}

std::string WebCaFile() {
    // The key's presence is tested first, so a missing tls counts as false.
    if (!TSettings::Has("server", "tls") || !TSettings::Boolean("server", "tls")) return {};
    const std::string ca = TSettings::Path("server", "ca");
    const QFileInfo file(QString::fromStdString(ca));
    // Checked here so that a bad path is reported by name. A directory fails isFile but exists, so
    // it is reported as unreadable, not as missing.
    if (!file.isFile() || !file.isReadable())
        throw ESettingsError("O arquivo de autoridades certificadoras " + ca +
                             " indicado em [server] ca no arquivo de configuração " +
                             TSettings::File() +
                             (file.exists() ? " não pode ser lido" : " não foi encontrado") +
                             ". Com [server] tls=true, informe em ca o certificado (PEM) da "
                             "autoridade que emitiu o certificado do servidor.");
    return ca;
}

}  // namespace host

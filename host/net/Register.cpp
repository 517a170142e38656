// Registers the connection classes with the class registry when the host library is loaded, so
// that a form description may declare a TNetConnection with its properties and event.
#include "Register.h"

#include "NetConnection.h"
#include "host/runtime/ClassRegistry.h"

namespace host {

namespace {

void DefineSocketConnection(TPropertyTable& t) {
    prop::Str<TSocketConnection>(
        t, "ServerName", &TSocketConnection::ServerName,
        [](TSocketConnection& c, const std::string& v) { c.ServerName = v; });
    prop::Str<TSocketConnection>(t, "Host", &TSocketConnection::Host,
                                 [](TSocketConnection& c, const std::string& v) { c.SetHost(v); });
    auto shown = [](int (TSocketConnection::*get)() const) {
        return [get](const TComponent& c) {
            return std::to_string((dynamic_cast<const TSocketConnection&>(c).*get)());
        };
    };
    t.Add(
        "Port",
        [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
            const std::int64_t port = prop::AsInt(v, ctx);
            if (port < 0 || port > 65535) ctx.Fail(v, "expected a port from 0 to 65535");
            prop::Target<TSocketConnection>(c).SetPort(static_cast<int>(port));
        },
        shown(&TSocketConnection::Port));
    t.Add(
        "Timeout",
        [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
            const std::int64_t ms = prop::AsInt(v, ctx);
            if (ms < 1 || ms > 24LL * 3600 * 1000)
                ctx.Fail(v, "expected a time-out in milliseconds, from 1 to 86400000");
            prop::Target<TSocketConnection>(c).SetTimeoutMs(static_cast<int>(ms));
        },
        shown(&TSocketConnection::TimeoutMs));
    // A description may say Connected = true: a connection never connects while a form is read
    // (the form's creation handler connects it), so the value is checked and ignored.
    prop::Bool<TSocketConnection>(t, "Connected", &TSocketConnection::Connected,
                                  [](TSocketConnection&, bool) {});
    prop::Event<TSocketConnection, void(TObject*)>(
        t, "BeforeConnect",
        [](TSocketConnection& c, const std::function<void(TObject*)>& f) { c.BeforeConnect = f; });
}

void DefineNetConnection(TPropertyTable& t) {
    prop::Bool<TNetConnection>(t, "ThrowException", &TNetConnection::ThrowException,
                               [](TNetConnection& c, bool v) { c.ThrowException = v; });
}

// At load time of the host library, so that a description can name the classes even before the
// application registers the host classes.
const bool registeredAtLoad = (RegisterNetClasses(), true);

}  // namespace

void RegisterNetClasses() {
    TClassRegistry& r = TClassRegistry::Instance();
    r.Register(
        "TSocketConnection", "TComponent",
        [](TComponent* owner) -> TComponent* { return new TSocketConnection(owner); },
        DefineSocketConnection);
    r.Register(
        "TNetConnection", "TSocketConnection",
        [](TComponent* owner) -> TComponent* { return new TNetConnection(owner); },
        DefineNetConnection);
}

}  // namespace host

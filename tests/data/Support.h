#pragma once
// Helpers shared by the data tests: the Qt application object, description values and a
// reader context, and a dialog service that records what it was asked to show.
#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/runtime/ClassRegistry.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/FormValue.h"

namespace datatest {

// The SQL drivers load as plugins, which needs the application object.
void EnsureApplication();

host::FormValue Str(const std::string& s);
host::FormValue Id(const std::string& s);
host::FormValue Int(std::int64_t n);
host::FormValue Bool(bool b);
host::FormValue List(std::vector<host::FormValue> items);
host::FormValue Obj(std::vector<std::pair<std::string, host::FormValue>> members);

// Resolves references among the components it was given and hands out the handlers it holds.
class FakeReader : public host::TFormReaderContext {
  public:
    std::map<std::string, host::TComponent*> components;
    std::map<std::string, std::any> handlers;

    [[noreturn]] void Fail(const host::FormValue& at, const std::string& problem) override;
    const std::any& Handler(const host::FormValue& name) override;
    void Reference(const host::FormValue& name,
                   std::function<void(host::TComponent*)> apply) override;
    // Applies one property through the class registry, as the form reader would.
    void Set(host::TComponent& c, const std::string& prop, const host::FormValue& v);
};

struct ShownMessage {
    std::string text;
    host::TMsgDlgType type;
    host::TMsgDlgButtons buttons;
    int helpContext;
};

class FakeDialogs : public host::IDialogService {
  public:
    std::vector<ShownMessage> messages;
    host::TModalResult MessageDlg(const std::string& text, host::TMsgDlgType type,
                                  const host::TMsgDlgButtons& buttons, int helpContext) override {
        messages.push_back({text, type, buttons, helpContext});
        return host::mrOk;
    }
    int Lookup(const host::TLookupRequest&) override { return -1; }
    std::string SaveFileName(const host::TSaveRequest&) override { return {}; }
    void ShowException(const std::string& message) override { exceptions.push_back(message); }
    std::vector<std::string> exceptions;
};

}  // namespace datatest

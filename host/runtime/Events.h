#pragma once
// Event types and the table through which a form class publishes its handlers by name.
#include <any>
#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "Component.h"
#include "Types.h"

namespace host {

class TObject;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class THandlerTable {
  public:
    // Publishes obj->fn under name; a later publication of the same name replaces it, so a
    // derived form's handler takes the place of its base form's.
    template <class C, class... A>
    void Publish(const std::string& name, C* obj, void (C::*fn)(A...)) {
        handlers_[name] = Handler(obj, fn);
    }
    void Publish(const std::string& name, const std::any& handler) { handlers_[name] = handler; }
    // obj->fn as the events of its arguments hold it.
    template <class C, class... A>
    static std::any Handler(C* obj, void (C::*fn)(A...)) {
        return std::function<void(A...)>(
            [obj, fn](A... args) { (obj->*fn)(std::forward<A>(args)...); });
    }
    const std::any* Find(const std::string& name) const {
        auto it = handlers_.find(name);
        return it == handlers_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, std::any> handlers_;
};

class TPublishedHandler final : public TPublished {
  public:
    template <class C, class... A>
    TPublishedHandler(C* form, const char* name, void (C::*fn)(A...))
        : TPublished(*form, name), handler_(THandlerTable::Handler(form, fn)) {}
    void Publish(THandlerTable& table) const override { table.Publish(Name(), handler_); }

  private:
    std::any handler_;
};

// Declares the form class's handler NAME, published under its own name; the parameters follow
// as in any declaration: HOST_HANDLER(FormCreate)(TObject* Sender);
#define HOST_HANDLER(name)                                                                    \
    ::host::TPublishedHandler name##Published_{this, #name,                                   \
                                               &std::remove_pointer_t<decltype(this)>::name}; \
    void name

}  // namespace host

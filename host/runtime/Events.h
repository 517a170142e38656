#pragma once
// Event types and the table through which a form class publishes its handlers by name.
#include <any>
#include <functional>
#include <map>
#include <string>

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
        handlers_[name] = std::function<void(A...)>(
            [obj, fn](A... args) { (obj->*fn)(std::forward<A>(args)...); });
    }
    const std::any* Find(const std::string& name) const {
        auto it = handlers_.find(name);
        return it == handlers_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, std::any> handlers_;
};

}  // namespace host

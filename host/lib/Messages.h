#pragma once
// The message table: rows "key|text"; every message a screen shows is looked up in it by key.
#include <string>
#include <vector>

#include "host/runtime/Component.h"

namespace host {

class TMessages : public TComponent {
    HOST_CLASS(TMessages)
  public:
    using TComponent::TComponent;
    std::vector<std::string> Messages;
    // The text of the first row whose key is key, unaltered; the empty text when no row has it.
    std::string Msg(const std::string& key) const;
};

void RegisterMessagesClass();

}  // namespace host

/*
 * Looks a message up by a linear scan of "key|text" rows, and registers the class so that a form
 * description can fill those rows.
 */
#include "Messages.h"

#include "host/runtime/ClassRegistry.h"

namespace host {

std::string TMessages::Msg(const std::string& key) const {
    for (const std::string& row : Messages) {
        // Only the first bar separates: "K|a|b" gives "a|b" for key "K". A row without a bar is
        // skipped.
        auto bar = row.find('|');
        if (bar != std::string::npos && row.compare(0, bar, key) == 0 && bar == key.size())
            return row.substr(bar + 1);
    }
    return {};
}

void RegisterMessagesClass() {
    TClassRegistry::Instance().Register(
        "TMessages", "TComponent", [](TComponent* o) { return new TMessages(o); },
        [](TPropertyTable& t) {
            prop::Strings<TMessages>(
                t, "Messages",
                [](TMessages& m, const std::vector<std::string>& v) { m.Messages = v; });
        });
}

}  // namespace host

#include "Reads.h"

#include <algorithm>
#include <iterator>

namespace host::net {

namespace {

// The one list. A method that writes, or signs in (Session.Login), never belongs here: it is
// sent again only by the person who asked for it. Nor do Report.NextRows and Report.CloseRows:
// the result they name belongs to the connection that opened it, and a new one has none.
constexpr std::string_view kReads[] = {
    "Ate01300.rdmEspDelivery.GetCompanhia",
    "Ate01300.rdmEspDelivery.GetDelivery",
    "Report.GetRows",
    "Report.GetLookup",
    "Report.OpenRows",
};

}  // namespace

bool IsRetryableRead(std::string_view wireMethod) {
    return std::find(std::begin(kReads), std::end(kReads), wireMethod) != std::end(kReads);
}

}  // namespace host::net

#pragma once
// The application server's methods, each named once, in one table that both sides read: the
// server dispatches, checks, counts and lists its methods from it (--help), and the desk learns
// from it which calls it may send again. A method is its row here and its handler in the server's
// dispatcher (appserver/methods/dispatcher.cpp).
#include <cstddef>
#include <string_view>

namespace wire {

// Each method's key, in the table's order; a switch over it without one of them is a warning.
enum class MethodId {
    SessionInfo,
    SessionLogin,
    GetCompanhia,
    GetDelivery,
    GetRows,
    GetLookup,
    OpenRows,
    NextRows,
    CloseRows,
    OpenQuery,
};

enum class ParamType {
    Text,   // a JSON string
    Date,   // an OLE day: a JSON number of days since 30/12/1899, within the accepted range
    Whole,  // a JSON whole number, 1 or more
};

struct MethodParam {
    std::string_view name;
    ParamType type;
};

// Which branch a call names, so that a locked user gets only their own.
enum class BranchRule {
    None,         // the call returns no deliveries (the session's own methods)
    Param,        // the branch is the parameter at branchParam
    ReportValue,  // the branch is the value given for the report's CDFILIAL parameter, if it has
                  // one
    Opened,       // the call continues a result whose opening call was held to the rule
    Rows,         // the rows are held to it: a locked user's are those of their own branch
};

struct Method {
    MethodId id;
    std::string_view name;  // on the wire: the module, a dot, the method ("Report.GetRows")
    const MethodParam* params;
    std::size_t paramCount;
    // After PARAMS, any number of name and value pairs (the report's parameters).
    bool pairsFollow;
    // Refused (kNotSignedIn) before sign-in, when the server requires it.
    bool needsSession;
    // Only reads: a call that lost its connection before any byte of its reply came may be sent
    // once more on a new connection; sending it twice changes nothing on the server.
    bool retryableRead;
    BranchRule branch;
    std::size_t branchParam;        // with BranchRule::Param
    std::string_view metricsLabel;  // its calls' label in /metrics; empty: the name itself
    std::string_view summary;       // what it does, in Portuguese, for the server's --help

    // The remote module's part of the name ("Report") and the method's own ("GetRows").
    constexpr std::string_view Module() const { return name.substr(0, name.rfind('.')); }
    constexpr std::string_view Short() const { return name.substr(name.rfind('.') + 1); }
    constexpr std::string_view Label() const { return metricsLabel.empty() ? name : metricsLabel; }
};

// Every method, in MethodId's order.
std::size_t MethodCount();
const Method* Methods();
const Method& MethodOf(MethodId id);
// The method the wire names ("Report.GetRows"); null for none.
const Method* FindMethod(std::string_view name);
// Whether a method of the server's belongs to MODULE ("Report").
bool IsModule(std::string_view module);

}  // namespace wire

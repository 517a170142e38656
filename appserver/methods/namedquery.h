#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/db/dbcall.h"
#include "appserver/rpc/rpc.h"
#include "appserver/users/session.h"

namespace appserver {

// A query of the desk's shared data module that a signed-in desk asks for by name
// (Data.OpenQuery): the server runs its own copy, as the screen's form description holds it,
// never SQL the desk sent. The test of the form checks that the two are the same.
struct NamedQuery {
    struct Field {
        std::string_view name;
        int size;  // characters: every field is a string
    };
    std::string_view name;                 // the query component's name ("qryFilial")
    std::vector<std::string_view> sql;     // its lines, as the form writes them
    std::vector<std::string_view> params;  // its parameters, in the form's order
    std::vector<Field> fields;             // its fields, in the form's order
    // The field that holds a row's branch: a locked user gets only the rows of their own.
    std::size_t branchField;
};

// Every query the server runs by name.
const std::vector<NamedQuery>& namedQueries();

// The module "Data": a named query with the values the desk set, its rows held to the branch
// rule, as a data packet of the query's fields.
class NamedQueryModule {
  public:
    // The call's database part, to be run on any thread; null, with REFUSED's error, when the
    // call is refused before any row is read (an unknown query, a missing or unknown parameter).
    // PARAMS: the query's name, then a name and a text value for each of its parameters.
    std::unique_ptr<DbWork> plan(const std::vector<Param>& params, const Session& session,
                                 CallOutcome* refused);
};

}  // namespace appserver

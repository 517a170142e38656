#include "Methods.h"

#include <iterator>

namespace wire {

namespace {

constexpr MethodParam kNone[1] = {};
constexpr MethodParam kLogin[] = {{"login", ParamType::Text}, {"senha", ParamType::Text}};
constexpr MethodParam kGetCompanhia[] = {{"SgCia", ParamType::Text},
                                         {"CdFilial", ParamType::Text},
                                         {"DtIni", ParamType::Date},
                                         {"DtFin", ParamType::Date}};
constexpr MethodParam kGetDelivery[] = {{"SgCia", ParamType::Text},
                                        {"CdFilial", ParamType::Text},
                                        {"NrDelivery", ParamType::Text},
                                        {"DtIni", ParamType::Date},
                                        {"DtFin", ParamType::Date}};
constexpr MethodParam kReport[] = {{"código do relatório", ParamType::Text}};
constexpr MethodParam kLookup[] = {{"código do relatório", ParamType::Text},
                                   {"rótulo do filtro", ParamType::Text}};
constexpr MethodParam kOpenResult[] = {{"resultado", ParamType::Whole}};
constexpr MethodParam kQuery[] = {{"nome da consulta", ParamType::Text}};

// A method that writes, or signs in, is never a retryable read: it is sent again only by the
// person who asked for it. Nor are NextRows and CloseRows: the result they name belongs to the
// connection that opened it, and a new one has none.
// Each row: its key and wire name; its parameters; whether name and value pairs follow them,
// it needs a session, it is a retryable read; its branch rule and the branch parameter; its
// metrics label ({}: the name); what --help says of it.
// clang-format off
constexpr Method kMethods[] = {
    {MethodId::SessionInfo, "Session.Info", kNone, 0,
     false, false, false, BranchRule::None, 0, {},
     "se o servidor exige entrada de usuário"},
    {MethodId::SessionLogin, "Session.Login", kLogin, std::size(kLogin),
     false, false, false, BranchRule::None, 0, {},
     "entrada de um usuário (login, senha)"},
    {MethodId::GetCompanhia, "Ate01300.rdmEspDelivery.GetCompanhia",
     kGetCompanhia, std::size(kGetCompanhia), false, true, true, BranchRule::Param, 1, {},
     "as companhias de uma filial num período"},
    {MethodId::GetDelivery, "Ate01300.rdmEspDelivery.GetDelivery",
     kGetDelivery, std::size(kGetDelivery), false, true, true, BranchRule::Param, 1, {},
     "os deliveries de uma filial num período"},
    {MethodId::GetRows, "Report.GetRows", kReport, std::size(kReport),
     true, true, true, BranchRule::ReportValue, 0, {},
     "as linhas de um relatório, de uma vez"},
    {MethodId::GetLookup, "Report.GetLookup", kLookup, std::size(kLookup),
     true, true, true, BranchRule::ReportValue, 0, {},
     "a consulta de uma linha do filtro"},
    {MethodId::OpenRows, "Report.OpenRows", kReport, std::size(kReport),
     true, true, true, BranchRule::ReportValue, 0, {},
     "a primeira página das linhas de um relatório"},
    {MethodId::NextRows, "Report.NextRows", kOpenResult, std::size(kOpenResult),
     false, true, false, BranchRule::Opened, 0, {},
     "a página seguinte de um resultado aberto"},
    {MethodId::CloseRows, "Report.CloseRows", kOpenResult, std::size(kOpenResult),
     false, true, false, BranchRule::Opened, 0, {},
     "fecha um resultado aberto"},
    {MethodId::OpenQuery, "Data.OpenQuery", kQuery, std::size(kQuery),
     true, true, true, BranchRule::Rows, 0, {},
     "uma consulta do módulo de dados, pelo nome, com os valores dos parâmetros"},
};
// clang-format on

constexpr bool InIdOrder() {
    for (std::size_t i = 0; i < std::size(kMethods); ++i)
        if (static_cast<std::size_t>(kMethods[i].id) != i) return false;
    return true;
}
static_assert(InIdOrder(), "the method table is in MethodId's order");

}  // namespace

std::size_t MethodCount() {
    return std::size(kMethods);
}

const Method* Methods() {
    return kMethods;
}

const Method& MethodOf(MethodId id) {
    return kMethods[static_cast<std::size_t>(id)];
}

const Method* FindMethod(std::string_view name) {
    for (const Method& m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

bool IsModule(std::string_view module) {
    for (const Method& m : kMethods)
        if (m.Module() == module) return true;
    return false;
}

}  // namespace wire

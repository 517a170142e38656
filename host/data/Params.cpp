/*
 * Keeps named parameters whose values convert on reading through the functions shared in
 * ValueText, in a list that owns them. The typed setters replace the value but fill in the data
 * type only while it is ftUnknown, so a declared type survives. Copying a list clones its
 * parameters, and lookups go through it in insertion order.
 */
#include "Params.h"

#include "ValueText.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Trace.h"
#include "wire/SqlMarkers.h"

namespace host {

bool SameName(const std::string& a, const std::string& b) {
    return wire::sameName(a, b);
}

TParam::TParam(std::string name, TDataType type, TParamType paramType)
    : name_(std::move(name)), type_(type), paramType_(paramType) {}

bool TParam::IsNull() const {
    return std::holds_alternative<std::monostate>(value_);
}

std::string TParam::AsString() const {
    return VariantToText(value_);
}

// On a parameter declared ftDate this stores a text and keeps ftDate; AsDateTime then parses the
// text when it is read.
void TParam::SetAsString(const std::string& s) {
    value_ = s;
    if (type_ == TDataType::ftUnknown) type_ = TDataType::ftString;
}

TDateTime TParam::AsDateTime() const {
    return VariantToDateTime(value_);
}

void TParam::SetAsDateTime(TDateTime d) {
    value_ = TDateValue{d};
    if (type_ == TDataType::ftUnknown) type_ = TDataType::ftDateTime;
}

void TParam::SetAsDate(TDateTime d) {
    value_ = TDateValue{d};
    if (type_ == TDataType::ftUnknown) type_ = TDataType::ftDate;
}

int TParam::AsInteger() const {
    return VariantToInteger(value_);
}

void TParam::SetAsInteger(int v) {
    value_ = static_cast<std::int64_t>(v);
    if (type_ == TDataType::ftUnknown) type_ = TDataType::ftInteger;
}

TParams::TParams(const TParams& other) {
    *this = other;
}

TParams& TParams::operator=(const TParams& other) {
    if (this == &other) return *this;
    // The clones are built aside first, so an exception halfway leaves the present items
    // untouched. Once they are moved in, pointers taken from this list earlier are dangling.
    std::vector<std::unique_ptr<TParam>> copy;
    for (const auto& p : other.items_) copy.push_back(std::make_unique<TParam>(*p));
    items_ = std::move(copy);
    return *this;
}

TParam* TParams::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(index)].get();
}

TParam* TParams::CreateParam(TDataType type, const std::string& name, TParamType paramType) {
    // Each parameter has its own allocation, so the returned pointer stays valid while the list
    // grows. A repeated name is accepted, and FindParam then finds the earlier one.
    items_.push_back(std::make_unique<TParam>(name, type, paramType));
    return items_.back().get();
}

TParam* TParams::FindParam(const std::string& name) const {
    for (const auto& p : items_)
        if (SameName(p->Name(), name)) return p.get();
    return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
    if (TParam* p = FindParam(name)) return p;
    throw EDatabaseError("Parâmetro " + name + " não encontrado.");
}

std::string DescribeParams(const TParams& params) {
    std::string out;
    for (const TParam& p : params) {
        if (!out.empty()) out += ' ';
        out += p.Name() + "=" + FormatTraceArg(p.Value());
    }
    return out;
}

}  // namespace host

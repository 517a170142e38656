#pragma once
// Named parameters with typed values, as a query and the report kit keep them.
#include <memory>
#include <string>
#include <vector>

#include "host/runtime/DataPacket.h"
#include "host/runtime/Types.h"

namespace host {

enum class TDataType { ftUnknown, ftString, ftDate, ftDateTime, ftInteger, ftFloat, ftBoolean };
enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
  public:
    explicit TParam(std::string name = {}, TDataType type = TDataType::ftUnknown,
                    TParamType paramType = TParamType::ptUnknown);

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    TDataType DataType() const { return type_; }
    void SetDataType(TDataType t) { type_ = t; }
    TParamType ParamType() const { return paramType_; }
    void SetParamType(TParamType t) { paramType_ = t; }
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }

    // Null, a text (std::string), a date (TDateValue), a whole number or a number.
    const TVariant& Value() const { return value_; }
    bool IsNull() const;
    void Clear() { value_ = std::monostate{}; }

    // A date reads as dd/mm/yyyy (plus hh:nn:ss when it has a time); null reads as "".
    std::string AsString() const;
    void SetAsString(const std::string& s);
    // A text converts when it is a date written dd/mm/yyyy or yyyy-mm-dd; null gives 0.
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime d);
    void SetAsDate(TDateTime d);
    int AsInteger() const;
    void SetAsInteger(int v);

  private:
    std::string name_;
    TDataType type_;
    TParamType paramType_;
    int size_ = 0;
    TVariant value_;
};

class TParams {
  public:
    TParams() = default;
    TParams(const TParams& other);
    TParams& operator=(const TParams& other);
    TParams(TParams&&) = default;
    TParams& operator=(TParams&&) = default;

    int Count() const { return static_cast<int>(items_.size()); }
    TParam* Items(int index) const;  // nullptr outside 0..Count()-1
    TParam* CreateParam(TDataType type, const std::string& name,
                        TParamType paramType = TParamType::ptUnknown);
    void Clear() { items_.clear(); }

    // Names compare without regard to case, as SQL names do.
    TParam* FindParam(const std::string& name) const;
    // As FindParam, but a missing name is an EDatabaseError "Parâmetro X não encontrado.".
    TParam* ParamByName(const std::string& name) const;

    class const_iterator {
      public:
        using Inner = std::vector<std::unique_ptr<TParam>>::const_iterator;
        explicit const_iterator(Inner it) : it_(it) {}
        TParam& operator*() const { return **it_; }
        TParam* operator->() const { return it_->get(); }
        const_iterator& operator++() {
            ++it_;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return it_ != o.it_; }
        bool operator==(const const_iterator& o) const { return it_ == o.it_; }

      private:
        Inner it_;
    };
    const_iterator begin() const { return const_iterator(items_.begin()); }
    const_iterator end() const { return const_iterator(items_.end()); }

  private:
    std::vector<std::unique_ptr<TParam>> items_;
};

// "DATAINI=2026-11-01 CDFILIAL=\"0001\"": the parameters as trace and report lines print them,
// each value as a call's argument is traced (FormatTraceArg).
std::string DescribeParams(const TParams& params);

// Case-insensitive comparison of ASCII names (fields, parameters, columns).
bool SameName(const std::string& a, const std::string& b);

}  // namespace host

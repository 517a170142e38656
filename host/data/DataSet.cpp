#include "DataSet.h"

#include <algorithm>

#include "DataSource.h"
#include "Params.h"
#include "ValueText.h"
#include "host/runtime/Exceptions.h"

namespace host {

namespace {
const TVariant& Null() {
    static const TVariant null;
    return null;
}
}  // namespace

// ---- TField

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
    if (dataSet_) dataSet_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->RemoveField(this);
    dataSet_ = nullptr;
    if (dataSet) dataSet->AddField(this);
    dataSet_ = dataSet;
}

void TField::SetParentComponent(TComponent* parent) {
    auto* ds = dynamic_cast<TDataSet*>(parent);
    if (parent && !ds)
        throw EDatabaseError("O campo " + Name() +
                             " só pode ser declarado dentro de um conjunto "
                             "de dados, não dentro de " +
                             parent->Name() + ".");
    SetDataSet(ds);
}

const TVariant& TField::Value() const {
    return dataSet_ ? dataSet_->CurrentValue(this) : Null();
}

bool TField::IsNull() const {
    return std::holds_alternative<std::monostate>(Value());
}

std::string TField::AsString() const {
    return VariantToText(Value());
}

int TField::AsInteger() const {
    return TextToInteger(AsString());
}

TDateTime TField::AsDateTime() const {
    return VariantToDateTime(Value());
}

std::string TField::DefaultText(bool) const {
    return AsString();
}

std::string TField::GetText(bool displayText) const {
    if (!onGetText_) return DefaultText(displayText);
    std::string text;
    onGetText_(const_cast<TField*>(this), text, displayText);
    return text;
}

// The usual width of a text field whose description gives none.
TStringField::TStringField(TComponent* owner) : TField(owner) {
    SetSize(20);
}

// ---- TDataSet

TDataSet::~TDataSet() {
    // Detach before the owned components go, so that no field or source reaches back into a
    // data set that is half destroyed.
    for (TField* f : fields_) f->dataSet_ = nullptr;
    for (TDataSource* s : sources_) s->dataSet_ = nullptr;
}

void TDataSet::AddField(TField* f) {
    fields_.push_back(f);
    for (Row& r : rows_) r.emplace_back();
}

void TDataSet::RemoveField(TField* f) {
    auto it = std::find(fields_.begin(), fields_.end(), f);
    if (it == fields_.end()) return;
    auto index = it - fields_.begin();
    fields_.erase(it);
    for (Row& r : rows_) r.erase(r.begin() + index);
}

const TVariant& TDataSet::CurrentValue(const TField* f) const {
    if (current_ < 0 || current_ >= RecordCount()) return Null();
    auto it = std::find(fields_.begin(), fields_.end(), f);
    if (it == fields_.end()) return Null();
    return rows_[static_cast<std::size_t>(current_)]
                [static_cast<std::size_t>(it - fields_.begin())];
}

TField* TDataSet::FindField(const std::string& name) const {
    for (TField* f : fields_)
        if (SameName(f->FieldName(), name)) return f;
    return nullptr;
}

TField* TDataSet::FieldByName(const std::string& name) const {
    if (TField* f = FindField(name)) return f;
    throw EDatabaseError("Campo " + name + " não encontrado em " + DisplayName() + ".");
}

std::string TDataSet::DisplayName() const {
    return Name().empty() ? ClassName() : Name();
}

void TDataSet::SetRecNo(int n) {
    if (n < 1 || n > RecordCount())
        throw EDatabaseError("Registro " + std::to_string(n) + " não existe em " + DisplayName() +
                             ", que tem " + std::to_string(RecordCount()) + " registro(s).");
    current_ = n - 1;
}

void TDataSet::First() {
    current_ = rows_.empty() ? -1 : 0;
}
void TDataSet::Next() {
    if (current_ + 1 < RecordCount()) ++current_;
}
void TDataSet::Prior() {
    if (current_ > 0) --current_;
}

void TDataSet::Close() {
    rows_.clear();
    current_ = -1;
    active_ = false;
}

void TDataSet::SetContent(std::vector<Row> rows) {
    rows_ = std::move(rows);
    active_ = true;
    First();
}

bool TDataSet::GetUnlistedPropertyText(const std::string& prop, std::string& out) const {
    TField* f = FindField(prop);
    if (f) out = f->AsString();
    return f != nullptr;
}

}  // namespace host

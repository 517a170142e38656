#include "DataSource.h"

#include <algorithm>

namespace host {

TDataSource::~TDataSource() {
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_) {
        auto& s = dataSet_->sources_;
        s.erase(std::remove(s.begin(), s.end(), this), s.end());
    }
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->sources_.push_back(this);
}

bool TDataSource::GetPropertyText(const std::string& prop, std::string& out) const {
    if (prop == "DataSet") {
        out = dataSet_ ? dataSet_->Name() : "";
        return true;
    }
    return TComponent::GetPropertyText(prop, out);
}

}  // namespace host

/*
 * A data source and its data set point at each other; SetDataSet updates both sides, and the
 * destructor unlinks through it.
 */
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

}  // namespace host

#pragma once
// Links controls (lookup buttons, grids) to the data set whose rows they show.
#include "DataSet.h"

namespace host {

class TDataSource : public TComponent {
    HOST_CLASS(TDataSource)
  public:
    explicit TDataSource(TComponent* owner) : TComponent(owner) {}
    ~TDataSource() override;

    // Becomes nullptr when the data set is destroyed first.
    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool v) { autoEdit_ = v; }

  private:
    friend class TDataSet;
    TDataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
};

}  // namespace host

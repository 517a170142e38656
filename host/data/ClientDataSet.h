#pragma once
// An in-memory table that gets its content only by loading a whole data packet.
#include <string>

#include "DataSet.h"
#include "Params.h"

namespace host {

class TClientDataSet : public TDataSet {
    HOST_CLASS(TClientDataSet)
  public:
    explicit TClientDataSet(TComponent* owner) : TDataSet(owner) {}

    // Kept for the description; the data set has no server link and never asks a provider.
    const std::string& ProviderName() const { return providerName_; }
    void SetProviderName(const std::string& name) { providerName_ = name; }
    TParams& Params() { return params_; }
    void SetParams(const TParams& params) { params_ = params; }

    // Replaces the whole content with the packet's rows and stands on the first row. Every
    // declared field takes the packet column of its name (case aside), which must be of the
    // field's type; a text wider than its field's Size is refused, never cut. Columns that no
    // field declares are ignored. A packet that does not fit is an EDatabaseError naming the
    // field, and the previous content stays as it was. A packet without rows (or without any
    // column at all) leaves the data set open and empty.
    void LoadFromPacket(const TDataPacket& packet);
    // The same, taking the packet's rows and values instead of copying them (the packet is left
    // with its fields and emptied values).
    void LoadFromPacket(TDataPacket&& packet);
    // Drops the rows and stays open.
    void EmptyDataSet();

  private:
    // take: the packet's values may be moved out; otherwise it is only read.
    void Load(TDataPacket& packet, bool take);

    std::string providerName_;
    TParams params_;
};

}  // namespace host

#pragma once
// The lookup button: a graphic button that never takes the focus. A click raises OnBeforePesq
// (whose handler loads the data set), shows EmptyError when the data set holds no row or else
// lists its rows, and on a pick stands the data set on the row picked and raises OnAfterPesq.
// F4 or Alt+Down in the associated edit does what a click does.
#include <functional>
#include <memory>
#include <string>

#include "host/controls/Control.h"
#include "host/runtime/DialogService.h"

class QToolButton;

namespace host {

class TDataSource;
class TDataSet;
class DropDownKeys;

using TBeforePesqEvent = std::function<void(TObject* Sender, bool& Cancel)>;

class TBtnPesquisa : public TGraphicControl {
    HOST_CLASS(TBtnPesquisa)
  public:
    explicit TBtnPesquisa(TComponent* owner);
    ~TBtnPesquisa() override;

    TWinControl* Associate() const { return associate_; }
    void SetAssociate(TWinControl* c);
    std::string Title, EmptyError;
    TDataSource* DataSource = nullptr;
    void SetGlyph(const std::string& name);

    TBeforePesqEvent OnBeforePesq;
    TNotifyEvent OnAfterPesq;

    // What a click does. A true flag from OnBeforePesq stops it before the list.
    void Click();
    // The list the button shows for the data set's rows as they stand.
    TLookupRequest ListRequest() const;

  private:
    QToolButton* button_;
    TWinControl* associate_ = nullptr;
    std::unique_ptr<DropDownKeys> keyWatch_;
};

void RegisterBtnPesquisaClass();

}  // namespace host

/*
 * Lets the user pick a row of a data set from a list. The button and the watched keys both end in
 * Click, which raises the before event, takes a snapshot of the visible fields through
 * ListRequest, shows it in a dialog and moves the data set to the row chosen. The snapshot is in
 * record order, so the index the dialog returns converts directly to a record number.
 */
#include "BtnPesquisa.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "Glyphs.h"
#include "host/controls/Keys.h"
#include "host/controls/StdCtrls.h"
#include "host/data/DataSet.h"
#include "host/data/DataSource.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Guard.h"

namespace host {

TBtnPesquisa::TBtnPesquisa(TComponent* owner)
    : TGraphicControl(owner, new QToolButton), button_(static_cast<QToolButton*>(widget_.data())) {
    width_ = 21;
    height_ = 21;
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setAutoRaise(true);
    button_->setIconSize(QSize(16, 16));
    SetGlyph("glyphPesquisa");
    SetHint("Pesquisar");
    // Passing button_ as the context object ends the connection when the button is destroyed, so
    // the captured this is not used through it afterwards.
    QObject::connect(button_, &QToolButton::clicked, button_,
                     [this] { Guarded([&] { Click(); }); });
}

// The associated edit may already be gone; the watch leaves its filter list by itself.
TBtnPesquisa::~TBtnPesquisa() = default;

void TBtnPesquisa::SetGlyph(const std::string& name) {
    button_->setIcon(BuiltInGlyph(name));
}

void TBtnPesquisa::SetAssociate(TWinControl* c) {
    if (associate_ && keyWatch_)
        if (auto* e = dynamic_cast<TCustomEdit*>(associate_)) keyWatch_->Unwatch(e->LineEdit());
    associate_ = c;
    // Created on the first call and reused for later associates. The second callback reads the
    // button's state each time it is called, so later changes to Enabled or Visible count.
    if (!keyWatch_)
        keyWatch_ = std::make_unique<DropDownKeys>([this] { Click(); },
                                                   [this] { return Enabled() && Visible(); });
    // Only an edit has a line edit to watch; null or another kind of control is stored without
    // keys.
    if (auto* e = dynamic_cast<TCustomEdit*>(c)) keyWatch_->Watch(e->LineEdit());
}

void TBtnPesquisa::Click() {
    bool cancel = false;
    if (OnBeforePesq) OnBeforePesq(this, cancel);
    if (cancel) return;
    // Read after OnBeforePesq, so a handler may still assign the source or load its rows. A
    // missing source or data set gets the same message as an empty one.
    TDataSet* ds = DataSource ? DataSource->DataSet() : nullptr;
    if (!ds || ds->IsEmpty()) {
        Dialogs().MessageDlg(EmptyError, TMsgDlgType::mtInformation, {mbOK}, 0);
        return;
    }
    TLookupRequest request = ListRequest();
    int picked = Dialogs().Lookup(request);
    // Closed without a pick: the data set stays where it stood, nothing else happens.
    if (picked < 0 || picked >= ds->RecordCount()) return;
    // The list counts from 0 and records from 1: picking index 2 stands on record 3. With 5
    // records, indexes 0 to 4 get this far.
    ds->SetRecNo(picked + 1);
    if (OnAfterPesq) OnAfterPesq(this);
}

TLookupRequest TBtnPesquisa::ListRequest() const {
    TLookupRequest request;
    request.Title = Title;
    TDataSet* ds = DataSource ? DataSource->DataSet() : nullptr;
    if (!ds) return request;
    std::vector<TField*> shown;
    for (TField* f : ds->Fields())
        if (f->Visible()) {
            shown.push_back(f);
            request.Columns.push_back(f->DisplayLabel());
        }
    // Though const, this method moves the data set through every record to read the texts, so the
    // position is noted here and put back below when there was one.
    int before = ds->RecNo();
    for (int r = 1; r <= ds->RecordCount(); ++r) {
        ds->SetRecNo(r);
        std::vector<std::string> row;
        for (TField* f : shown) row.push_back(f->DisplayText());
        request.Rows.push_back(std::move(row));
    }
    if (before > 0) ds->SetRecNo(before);
    return request;
}

// Must run before a description that declares a TBtnPesquisa is applied, or the reader fails with
// an unknown class.
void RegisterBtnPesquisaClass() {
    using namespace prop;
    TClassRegistry::Instance().Register(
        "TBtnPesquisa", "TGraphicControl", [](TComponent* o) { return new TBtnPesquisa(o); },
        [](TPropertyTable& t) {
            Ref<TBtnPesquisa, TWinControl>(
                t, "Associate", [](TBtnPesquisa& b, TWinControl* c) { b.SetAssociate(c); });
            Ref<TBtnPesquisa, TDataSource>(
                t, "DataSource", [](TBtnPesquisa& b, TDataSource* d) { b.DataSource = d; });
            Str<TBtnPesquisa>(t, "Title",
                              [](TBtnPesquisa& b, const std::string& v) { b.Title = v; });
            Str<TBtnPesquisa>(t, "EmptyError",
                              [](TBtnPesquisa& b, const std::string& v) { b.EmptyError = v; });
            t.Add("Glyph", [](TComponent& c, const FormValue& v, TFormReaderContext& ctx) {
                // Fail throws, so SetGlyph is reached only with a name that yields an icon.
                if (v.kind != FormValue::Kind::Identifier || BuiltInGlyph(v.text).isNull())
                    ctx.Fail(v, "expected a built-in glyph: glyphPesquisa or glyphCalendario");
                Target<TBtnPesquisa>(c).SetGlyph(v.text);
            });
            // Accepted and ignored, so a description that sets it is not rejected for an unknown
            // property.
            Int<TBtnPesquisa>(t, "NumGlyphs", [](TBtnPesquisa&, int) {});
            Event<TBtnPesquisa, void(TObject*, bool&)>(
                t, "OnBeforePesq",
                [](TBtnPesquisa& b, TBeforePesqEvent h) { b.OnBeforePesq = std::move(h); });
            Event<TBtnPesquisa, void(TObject*)>(
                t, "OnAfterPesq",
                [](TBtnPesquisa& b, TNotifyEvent h) { b.OnAfterPesq = std::move(h); });
        });
}

}  // namespace host

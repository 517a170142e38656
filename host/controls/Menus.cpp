/*
 * Collects menu items into popup menus and sends menus and save requests through the dialog
 * service. Popup() passes on the captions and gets back an index, which selects the item to click;
 * Execute() gets back a file name and keeps it in FileName.
 */
#include "Menus.h"

#include <QCursor>
#include <QWidget>
#include <algorithm>

#include "Control.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/DialogService.h"

namespace host {

void TMenuItem::SetParentComponent(TComponent* parent) {
    // Items are listed in the order in which they get their parent; a parent of another kind is
    // ignored.
    if (auto* m = dynamic_cast<TPopupMenu*>(parent)) m->items_.push_back(this);
}

void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

void TPopupMenu::Popup(const TControl* under) {
    TPopupRequest request;
    for (TMenuItem* item : items_) request.Items.push_back(item->Caption);
    QPoint at = QCursor::pos();
    // The menu opens at the control's lower left corner, in screen coordinates.
    if (under && under->Widget())
        at = under->Widget()->mapToGlobal(QPoint(0, under->Widget()->height()));
    request.X = at.x();
    request.Y = at.y();
    int chosen = Dialogs().PopupMenu(request);
    // The index matches items_ because the captions were sent in that order; an answer outside the
    // list runs nothing.
    if (chosen >= 0 && chosen < static_cast<int>(items_.size()))
        items_[static_cast<std::size_t>(chosen)]->Click();
}

bool TSaveDialog::Execute() {
    TSaveRequest req;
    req.Title = Title;
    req.DefaultName = FileName;
    req.Filters = Filters;
    std::string chosen = Dialogs().SaveFileName(req);
    if (chosen.empty()) return false;
    // Only the part after the last slash is searched for a dot: with DefaultExt "pdf",
    // "/a.b/report" becomes "/a.b/report.pdf". Without a slash, npos + 1 wraps to 0 and the whole
    // name is searched.
    if (!DefaultExt.empty() && chosen.find('.', chosen.find_last_of('/') + 1) == std::string::npos)
        chosen += "." + DefaultExt;
    FileName = chosen;
    return true;
}

void RegisterMenuClasses() {
    using namespace prop;
    auto& r = TClassRegistry::Instance();
    r.Register(
        "TMenuItem", "TComponent", [](TComponent* o) { return new TMenuItem(o); },
        [](TPropertyTable& t) {
            Str<TMenuItem>(t, "Caption", [](TMenuItem& m, const std::string& v) { m.Caption = v; });
            Event<TMenuItem, void(TObject*)>(
                t, "OnClick", [](TMenuItem& m, TNotifyEvent h) { m.OnClick = std::move(h); });
        });
    r.Register(
        "TPopupMenu", "TComponent", [](TComponent* o) { return new TPopupMenu(o); }, nullptr);
    r.Register(
        "TSaveDialog", "TComponent", [](TComponent* o) { return new TSaveDialog(o); },
        [](TPropertyTable& t) {
            Str<TSaveDialog>(t, "Title", [](TSaveDialog& d, const std::string& v) { d.Title = v; });
            Str<TSaveDialog>(t, "FileName",
                             [](TSaveDialog& d, const std::string& v) { d.FileName = v; });
            Str<TSaveDialog>(t, "DefaultExt",
                             [](TSaveDialog& d, const std::string& v) { d.DefaultExt = v; });
            Strings<TSaveDialog>(
                t, "Filters",
                [](TSaveDialog& d, const std::vector<std::string>& v) { d.Filters = v; });
        });
}

}  // namespace host

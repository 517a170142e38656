#pragma once
// The lookup list: rows under their column titles; a person picks one with a double click or
// Enter, narrows the list by typing, and closes it with Escape.
#include <QDialog>

#include "host/runtime/DialogService.h"

class QLineEdit;
class QTableWidget;

namespace host {

class LookupDialog : public QDialog {
    Q_OBJECT
  public:
    LookupDialog(const TLookupRequest& request, QWidget* parent);
    // The index in the request of the row picked, or -1.
    int Picked() const { return picked_; }
    void SetFilter(const QString& text);
    int VisibleRows() const;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void PickCurrent();
    QLineEdit* filter_;
    QTableWidget* table_;
    int picked_ = -1;
};

}  // namespace host

#pragma once
// The statement on screen: a child window of the main window that shows one page at a time,
// as it prints, with buttons to go through the pages and to zoom.
#include <QWidget>
#include <memory>

#include "Statement.h"
#include "StatementRenderer.h"

class QLabel;
class QScrollArea;

namespace host {

class TReportPreview : public QWidget {
    Q_OBJECT
  public:
    explicit TReportPreview(std::shared_ptr<const TStatement> statement, QWidget* parent = nullptr);
    ~TReportPreview() override;

    int Page() const { return page_; }
    int PageCount() const { return layout_.PageCount(); }
    double Zoom() const { return zoom_; }
    void ShowPage(int page);
    void SetZoom(double zoom);
    // "Imprimir...": the print dialog, then the pages as the PDF has them. False when nothing
    // was printed.
    bool Print();

    // Opens a preview in the main window's MDI area, within its visible part and fitting it (a
    // window of its own when there is none).
    static TReportPreview* Open(std::shared_ptr<const TStatement> statement);

  private:
    class PageView;
    std::shared_ptr<const TStatement> statement_;
    TStatementLayout layout_;
    PageView* view_;
    QScrollArea* scroll_;
    QLabel* pageLabel_;
    int page_ = 0;
    double zoom_ = 1.0;
};

}  // namespace host

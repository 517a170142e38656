#pragma once
// The statement on paper: A4 pages with a heading, the filter in words, the rows, the totals
// and "Página N de M"; and the same rows as a spreadsheet file.
#include <QFont>
#include <QSizeF>
#include <string>

#include "Statement.h"
#include "host/runtime/Exceptions.h"

class QImage;
class QPagedPaintDevice;
class QPainter;

namespace host {

class THeadingText;

// Pages are laid out in tenths of a point, so a painter on a 720 dpi device draws them as
// they are and any other device only scales.
class TStatementLayout {
  public:
    explicit TStatementLayout(const TStatement& statement);
    static constexpr double kDpi = 720;

    const TStatement& Statement() const { return s_; }
    QSizeF PageSize() const { return {kPageWidth, kPageHeight}; }
    int PageCount() const { return pages_; }
    // Paints page (0 is the first) on a painter whose unit is a tenth of a point.
    void PaintPage(QPainter& painter, int page) const;
    QImage PageImage(int page, double dpi) const;

  private:
    static constexpr double kPageWidth = 5953, kPageHeight = 8419;  // A4
    enum class Line { Row, Blank, Empty, TotalsTitle, Total, Grand };
    Line KindOf(std::size_t line, std::size_t& index) const;
    void PaintHeading(QPainter& p, int page) const;
    // The i-th text of the filter, "Label: text", wrapped in its half of the line; the c-th
    // column's title wrapped in its column.
    THeadingText FilterText(std::size_t i, double width) const;
    THeadingText ColumnTitle(std::size_t c) const;

    const TStatement& s_;
    QFont title_, text_, bold_, small_;
    std::vector<double> columnLeft_, columnWidth_;
    // The heading grows with what its texts need once wrapped: the title's height, each row of
    // the filter's, the column titles' band.
    double titleHeight_ = 0, bandTop_ = 0, bandHeight_ = 0;
    std::vector<double> filterRowHeight_;
    double bodyTop_ = 0, bodyBottom_ = 0;
    std::size_t linesPerPage_ = 1, lines_ = 0;
    int pages_ = 1;
};

// What went to a device: every page asked for (Complete), or those before progress cancelled.
struct TPagesSent {
    bool Complete = false;
    int Sent = 0, Asked = 0;
    bool Dropped = false;  // cancelled, and the printer dropped the pages it had been given
};

// A device that refused a page, or the end of the job, once pages had gone to it.
class EPagesRefused : public Exception {
  public:
    EPagesRefused(int sent, int asked, bool atEnd);
    int Sent, Asked;
    bool AtEnd;  // every page was given; the job itself was refused
};

// The one way the statement reaches paper or a PDF: every page (or those of the device's page
// ranges) painted on A4 at the device's own resolution. doing heads the progress texts
// ("Imprimindo"); a device that cannot start is an Exception with the message cannot, one that
// refuses a page later an EPagesRefused. Cancelled through progress, a printer is told to drop
// the job.
TPagesSent PaintStatementPages(const TStatementLayout& layout, QPagedPaintDevice& device,
                               const std::string& doing, const std::string& cannot,
                               const TProgressFn& progress);

// Both write a temporary file beside path and put it in place only when complete: a run
// cancelled through progress (false) or failed (an Exception) leaves nothing behind.
bool WriteStatementPdf(const TStatement& statement, const std::string& path,
                       const TProgressFn& progress);
// UTF-8 with a byte-order mark, ';' between fields and CRLF line ends: what spreadsheets in a
// Portuguese locale open as columns, accents right. The first line holds the column titles.
bool WriteStatementCsv(const TStatement& statement, const std::string& path,
                       const TProgressFn& progress);

}  // namespace host

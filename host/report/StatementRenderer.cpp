#include "StatementRenderer.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPageRanges>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTextLayout>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "host/runtime/Exceptions.h"
#include "host/runtime/FileErrors.h"

namespace host {

// A text of the heading: a bold label (may be empty) and its text, wrapped at word boundaries
// within width. A word is never broken (a long number moves whole to a line of its own).
class THeadingText {
  public:
    THeadingText(const QString& label, const QString& text, const QFont& bold, const QFont& plain,
                 double width)
        : layout_(label + text, plain) {
        QTextCharFormat strong;
        strong.setFont(bold);
        if (!label.isEmpty())
            layout_.setFormats(
                {QTextLayout::FormatRange{0, static_cast<int>(label.size()), strong}});
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout_.setTextOption(option);
        layout_.beginLayout();
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height_));
            height_ += line.height();
        }
        layout_.endLayout();
    }
    double Height() const { return height_; }
    // Centred in a band of height from top.
    void Draw(QPainter& p, double x, double top, double height) const {
        layout_.draw(&p, QPointF(x, top + std::max(0.0, (height - height_) / 2)));
    }

  private:
    QTextLayout layout_;
    double height_ = 0;
};

namespace {

constexpr double kMargin = 425;  // 15 mm
constexpr double kLine = 125;    // a body line
constexpr double kPad = 30;      // inside a cell, left and right
const QColor kInk(0x20, 0x20, 0x20), kRule(0x60, 0x60, 0x60), kBand(0xe4, 0xe8, 0xee),
    kStripe(0xf4, 0xf6, 0xf8);

QFont MakeFont(int tenthsOfPoint, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(tenthsOfPoint);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    // No ligatures: "fi" stays two letters that a PDF reader can search and copy.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

constexpr int kSmallest = 70;  // 7 points: no text of the statement is printed smaller

// Where a text that needs two lines may be broken: the last place that fits in width, between two
// characters that are not both digits, so a number is never cut inside its digits. -1: none.
int BreakBefore(const QString& text, const QFontMetricsF& m, double width) {
    int cut = -1;
    for (int i = 1; i < text.size(); ++i) {
        if (text[i - 1].isDigit() && text[i].isDigit()) continue;
        if (m.horizontalAdvance(text.left(i)) > width) break;
        cut = i;
    }
    return cut;
}

// A cell's value is printed whole: at the body's size when it fits, else in a smaller type down to
// 7 points, else in two lines of 7 points broken where no digits are cut; only what would not fit
// even then is cut, with "…".
void Whole(QPainter& p, const QRectF& r, const QString& text) {
    const QFont base = p.font();
    if (QFontMetricsF(base).horizontalAdvance(text) <= r.width())
        return p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    QFont small = base;
    for (int size : {76, 72, kSmallest}) {
        small.setPixelSize(size);
        if (QFontMetricsF(small).horizontalAdvance(text) <= r.width()) {
            p.setFont(small);
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            return p.setFont(base);
        }
    }
    p.setFont(small);
    const QFontMetricsF m(small);
    const int cut = BreakBefore(text, m, r.width());
    const QString first = cut < 0 ? QString() : text.left(cut).trimmed();
    const QString rest = cut < 0 ? QString() : text.mid(cut).trimmed();
    if (cut < 0 || m.horizontalAdvance(rest) > r.width()) {
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   m.elidedText(text, Qt::ElideRight, r.width()));
        return p.setFont(base);
    }
    const double half = r.height() / 2;
    p.drawText(QRectF(r.left(), r.top() - 4, r.width(), half + 4),
               Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, first);
    p.drawText(QRectF(r.left(), r.top() + half, r.width(), half + 4),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, rest);
    p.setFont(base);
}

// The last step of a file or a print job can take long whatever the pages: the PDF's page tree
// and fonts, the system's writing of the data to the disk, the spooler. It runs on a thread of
// its own while the window goes on painting; it can no longer be cancelled, as nothing is left
// to spare. Only the file or the painter's device is touched meanwhile, by that thread alone.
template <typename Work>
auto Finishing(Work work, const TProgressFn& progress, const std::string& text) {
    if (!progress) return work();
    auto done = std::async(std::launch::async, std::move(work));
    do progress(text, 0, 0);
    while (done.wait_for(std::chrono::milliseconds(TProgressPace::kLookMs)) !=
           std::future_status::ready);
    return done.get();
}

// What the PDF writer gives is queued here (a few MiB at the most) and written to the file by a
// thread of its own: a disk slow to take the data (the system holding back a big file's writes)
// then stops that thread, not the window's. The writer may write from any thread.
class TQueuedOutput : public QIODevice {
  public:
    explicit TQueuedOutput(QFileDevice& file) : file_(file), thread_([this] { Run(); }) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    ~TQueuedOutput() override { Drain(); }
    bool isSequential() const override { return true; }
    // Waits until everything queued is in the file; false when a write to it failed.
    bool Drain() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        if (thread_.joinable()) thread_.join();
        return ok_;
    }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queued_ < kQueued || !ok_; });
        if (!ok_ || stopping_) return -1;
        chunks_.emplace_back(data, size);
        queued_ += size;
        ready_.notify_one();
        return size;
    }

  private:
    static constexpr qint64 kQueued = 4 << 20;

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !chunks_.empty() || stopping_; });
            if (chunks_.empty()) return;
            const QByteArray chunk = std::move(chunks_.front());
            chunks_.pop_front();
            lock.unlock();
            const bool wrote = file_.write(chunk) == chunk.size();
            lock.lock();
            queued_ -= chunk.size();
            if (!wrote) ok_ = false;
            room_.notify_all();
        }
    }

    QFileDevice& file_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<QByteArray> chunks_;
    qint64 queued_ = 0;
    bool ok_ = true, stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

// A file written beside its target and put in its place only complete, by rename(2): a failed or
// cancelled write leaves the folder as it was, and a symbolic link at the target is replaced,
// never followed (QSaveFile writes to the link's target instead, which may be anywhere).
class TReplacingFile : public QTemporaryFile {
  public:
    explicit TReplacingFile(const QString& target)
        : QTemporaryFile(target + QStringLiteral(".XXXXXX")), target_(target) {}
    bool open(OpenMode) override { return QTemporaryFile::open(QIODevice::ReadWrite); }
    bool commit() {
        if (!flush()) return false;
        if (std::rename(QFile::encodeName(fileName()).constData(),
                        QFile::encodeName(target_).constData()) != 0)
            return false;
        setAutoRemove(false);
        close();
        return true;
    }
    // The temporary file goes with this object.
    void cancelWriting() {}

  private:
    QString target_;
};

[[noreturn]] void CannotWrite(const std::string& path, const QFileDevice& file) {
    throw Exception("Não foi possível gravar o arquivo " + path + ": " + FileErrorText(file) +
                    ". Escolha outra pasta ou outro nome e tente de novo.");
}

// A temporary file that could not be made has no name yet: the reason is the target's folder.
[[noreturn]] void CannotWrite(const std::string& path, const TReplacingFile& file) {
    if (!file.fileName().isEmpty()) CannotWrite(path, static_cast<const QFileDevice&>(file));
    const QFile target(Q(path));
    CannotWrite(path, static_cast<const QFileDevice&>(target));
}

std::string Codes(const TStatement& s) {
    std::string codes = "Relatório " + s.ReportCode;
    if (!s.ScreenCode.empty()) codes += "  ·  Tela " + s.ScreenCode;
    return codes;
}

}  // namespace

TStatementLayout::TStatementLayout(const TStatement& statement)
    : s_(statement),
      title_(MakeFont(150, true)),
      text_(MakeFont(82, false)),
      bold_(MakeFont(82, true)),
      small_(MakeFont(72, false)) {
    const double width = kPageWidth - 2 * kMargin;
    double weights = 0;
    for (const auto& c : s_.Columns) weights += c.Width;
    double x = kMargin;
    for (const auto& c : s_.Columns) {
        columnLeft_.push_back(x);
        columnWidth_.push_back(weights > 0 ? width * c.Width / weights : width);
        x += columnWidth_.back();
    }
    // The title beside the codes, the filter two to a row, the column titles: each wraps, and the
    // heading is as high as they need.
    const double codes = QFontMetricsF(small_).horizontalAdvance(Q(Codes(s_)));
    titleHeight_ = std::max(
        200.0, THeadingText({}, Q(s_.Title), title_, title_, width - codes - 150).Height() + 20);
    for (std::size_t i = 0; i < s_.Filter.size(); i += 2) {
        double need = 0;
        for (std::size_t k = i; k < std::min(i + 2, s_.Filter.size()); ++k)
            need = std::max(need, FilterText(k, width).Height());
        filterRowHeight_.push_back(std::max(130.0, need + 35));
    }
    double filter = 0;
    for (double h : filterRowHeight_) filter += h;
    bandTop_ = kMargin + titleHeight_ + 40 + filter + 60;
    bandHeight_ = 150;
    for (std::size_t c = 0; c < s_.Columns.size(); ++c)
        bandHeight_ = std::max(bandHeight_, ColumnTitle(c).Height() + 55);
    bodyTop_ = bandTop_ + bandHeight_ + 20;
    bodyBottom_ = kPageHeight - kMargin - 170;
    linesPerPage_ =
        std::max<std::size_t>(1, static_cast<std::size_t>((bodyBottom_ - bodyTop_) / kLine));
    // After the rows: a blank line, the totals' title, one line per total and the grand total.
    lines_ = std::max<std::size_t>(s_.RowCount(), 1) + 1 + (s_.TotalsTitle.empty() ? 0 : 1) +
             s_.Totals.size() + 1;
    pages_ = static_cast<int>((lines_ + linesPerPage_ - 1) / linesPerPage_);
}

TStatementLayout::Line TStatementLayout::KindOf(std::size_t line, std::size_t& index) const {
    const std::size_t rows = s_.RowCount();
    if (line < rows) return index = line, Line::Row;
    if (rows == 0 && line == 0) return Line::Empty;
    std::size_t k = line - std::max<std::size_t>(rows, 1);
    if (k == 0) return Line::Blank;
    --k;
    if (!s_.TotalsTitle.empty()) {
        if (k == 0) return Line::TotalsTitle;
        --k;
    }
    if (k < s_.Totals.size()) return index = k, Line::Total;
    return Line::Grand;
}

THeadingText TStatementLayout::FilterText(std::size_t i, double width) const {
    return THeadingText(Q(s_.Filter[i].first) + QStringLiteral(": "), Q(s_.Filter[i].second), bold_,
                        text_, width / 2 - kPad);
}

THeadingText TStatementLayout::ColumnTitle(std::size_t c) const {
    return THeadingText({}, Q(s_.Columns[c].Title), bold_, bold_, columnWidth_[c] - 2 * kPad);
}

void TStatementLayout::PaintHeading(QPainter& p, int page) const {
    const double width = kPageWidth - 2 * kMargin;
    p.setPen(kInk);
    const QString codes = Q(Codes(s_));
    THeadingText({}, Q(s_.Title), title_, title_,
                 width - QFontMetricsF(small_).horizontalAdvance(codes) - 150)
        .Draw(p, kMargin, kMargin, titleHeight_);
    p.setFont(small_);
    p.drawText(QRectF(kMargin, kMargin, width, 200), Qt::AlignRight | Qt::AlignVCenter, codes);
    p.setPen(QPen(kRule, 8));
    const double rule = kMargin + titleHeight_ + 20;
    p.drawLine(QPointF(kMargin, rule), QPointF(kMargin + width, rule));

    p.setPen(kInk);
    double top = rule + 20;
    for (std::size_t i = 0; i < s_.Filter.size(); ++i) {
        const double height = filterRowHeight_[i / 2];
        FilterText(i, width).Draw(p, kMargin + (i % 2) * width / 2, top, height);
        if (i % 2 || i + 1 == s_.Filter.size()) top += height;
    }

    p.fillRect(QRectF(kMargin, bandTop_, width, bandHeight_), kBand);
    p.setPen(kInk);
    for (std::size_t c = 0; c < s_.Columns.size(); ++c)
        ColumnTitle(c).Draw(p, columnLeft_[c] + kPad, bandTop_, bandHeight_);

    const double foot = kPageHeight - kMargin - 130;
    p.setPen(QPen(kRule, 4));
    p.drawLine(QPointF(kMargin, foot), QPointF(kMargin + width, foot));
    p.setPen(kInk);
    p.setFont(small_);
    p.drawText(QRectF(kMargin, foot + 10, width, 120), Qt::AlignLeft | Qt::AlignVCenter,
               Q("Emitido em " + s_.ProducedAt));
    p.drawText(QRectF(kMargin, foot + 10, width, 120), Qt::AlignRight | Qt::AlignVCenter,
               Q("Página " + std::to_string(page + 1) + " de " + std::to_string(pages_)));
}

void TStatementLayout::PaintPage(QPainter& p, int page) const {
    if (page < 0 || page >= pages_) return;
    p.save();
    PaintHeading(p, page);
    const double width = kPageWidth - 2 * kMargin;
    const std::size_t first = static_cast<std::size_t>(page) * linesPerPage_;
    const std::size_t last = std::min(lines_, first + linesPerPage_);
    const double countLeft = kMargin + 1800, countWidth = 600;
    for (std::size_t line = first; line < last; ++line) {
        const double y = bodyTop_ + (line - first) * kLine;
        std::size_t i = 0;
        switch (KindOf(line, i)) {
            case Line::Row:
                if (i % 2) p.fillRect(QRectF(kMargin, y, width, kLine), kStripe);
                p.setPen(kInk);
                p.setFont(text_);
                for (std::size_t c = 0; c < s_.Columns.size(); ++c)
                    Whole(p, QRectF(columnLeft_[c] + kPad, y, columnWidth_[c] - 2 * kPad, kLine),
                          Q(s_.Text(i, c)));
                break;
            case Line::Empty:
                p.setPen(kInk);
                p.setFont(text_);
                p.drawText(QRectF(kMargin + kPad, y, width, kLine),
                           Qt::AlignLeft | Qt::AlignVCenter,
                           QStringLiteral("Nenhuma linha atende ao filtro."));
                break;
            case Line::Blank:
                break;
            case Line::TotalsTitle:
                p.setPen(kInk);
                p.setFont(bold_);
                p.drawText(QRectF(kMargin + kPad, y, width, kLine),
                           Qt::AlignLeft | Qt::AlignVCenter, Q(s_.TotalsTitle));
                break;
            case Line::Total:
                p.setPen(kInk);
                p.setFont(text_);
                p.drawText(QRectF(kMargin + 200, y, countLeft - kMargin - 200, kLine),
                           Qt::AlignLeft | Qt::AlignVCenter, Q(s_.Totals[i].first));
                p.drawText(QRectF(countLeft, y, countWidth, kLine),
                           Qt::AlignRight | Qt::AlignVCenter, Q(FormatCount(s_.Totals[i].second)));
                break;
            case Line::Grand:
                p.setPen(QPen(kRule, 4));
                p.drawLine(QPointF(kMargin + kPad, y), QPointF(countLeft + countWidth, y));
                p.setPen(kInk);
                p.setFont(bold_);
                p.drawText(QRectF(kMargin + kPad, y, countLeft - kMargin, kLine),
                           Qt::AlignLeft | Qt::AlignVCenter,
                           Q(s_.GrandLabel.empty() ? std::string("Total") : s_.GrandLabel));
                p.drawText(QRectF(countLeft, y, countWidth, kLine),
                           Qt::AlignRight | Qt::AlignVCenter,
                           Q(FormatCount(static_cast<long long>(s_.RowCount()))));
                break;
        }
    }
    p.restore();
}

QImage TStatementLayout::PageImage(int page, double dpi) const {
    const double scale = dpi / kDpi;
    QImage image(static_cast<int>(std::ceil(kPageWidth * scale)),
                 static_cast<int>(std::ceil(kPageHeight * scale)), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    PaintPage(p, page);
    return image;
}

EPagesRefused::EPagesRefused(int sent, int asked, bool atEnd)
    : Exception(atEnd ? "O destino não aceitou o trabalho de " + FormatCount(asked) + " páginas."
                      : "O destino recusou a página " + FormatCount(sent + 1) + ": " +
                            FormatCount(sent) + " de " + FormatCount(asked) +
                            " páginas foram enviadas."),
      Sent(sent),
      Asked(asked),
      AtEnd(atEnd) {}

TPagesSent PaintStatementPages(const TStatementLayout& layout, QPagedPaintDevice& device,
                               const std::string& doing, const std::string& cannot,
                               const TProgressFn& progress) {
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageMargins(QMarginsF(0, 0, 0, 0));
    const QPageRanges ranges = device.pageRanges();
    const int pages = layout.PageCount();
    TPagesSent sent;
    for (int page = 0; page < pages; ++page)
        if (ranges.isEmpty() || ranges.contains(page + 1)) ++sent.Asked;
    QPainter painter;
    if (!painter.begin(&device)) throw Exception(cannot);
    // The layout is in tenths of a point; a device of another resolution only scales it.
    const double scale = device.logicalDpiX() / TStatementLayout::kDpi;
    painter.scale(scale, scale);
    TProgressPace pace(5);
    for (int page = 0; page < pages; ++page) {
        if (!ranges.isEmpty() && !ranges.contains(page + 1)) continue;
        if (sent.Sent > 0 && !device.newPage()) {
            painter.end();
            throw EPagesRefused(sent.Sent, sent.Asked, false);
        }
        layout.PaintPage(painter, page);
        ++sent.Sent;
        if (progress && pace.Due(sent.Sent) &&
            !progress(doing + ": página " + FormatCount(sent.Sent) + " de " +
                          FormatCount(sent.Asked) + ".",
                      sent.Sent, sent.Asked)) {
            // A printer that can drop the job prints none of it; the others get what was sent.
            if (auto* printer = dynamic_cast<QPrinter*>(&device)) sent.Dropped = printer->abort();
            if (painter.isActive()) painter.end();
            return sent;
        }
    }
    if (!Finishing([&painter] { return painter.end(); }, progress, doing + ": concluindo."))
        throw EPagesRefused(sent.Sent, sent.Asked, true);
    sent.Complete = true;
    return sent;
}

bool WriteStatementPdf(const TStatement& statement, const std::string& path,
                       const TProgressFn& progress) {
    TReplacingFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly)) CannotWrite(path, file);
    TStatementLayout layout(statement);
    TQueuedOutput output(file);
    {
        QPdfWriter writer(&output);
        writer.setResolution(static_cast<int>(TStatementLayout::kDpi));
        writer.setTitle(Q(statement.Title));
        writer.setCreator(QStringLiteral("delivery-host"));
        TPagesSent sent;
        try {
            sent = PaintStatementPages(layout, writer, "Gravando o PDF",
                                       "Não foi possível gravar o arquivo " + path +
                                           ": o PDF não pôde ser iniciado. Escolha outra pasta ou "
                                           "outro nome e tente de novo.",
                                       progress);
        } catch (const EPagesRefused&) {
            output.Drain();
            CannotWrite(path, file);
        }
        if (!sent.Complete) {
            output.Drain();
            file.cancelWriting();
            return false;
        }
    }
    if (!Finishing([&] { return output.Drain() && file.commit(); }, progress,
                   "Gravando o PDF: concluindo."))
        CannotWrite(path, file);
    return true;
}

namespace {

// A negative amount as the statement writes it ("-12", "-1.234,56", "-0.5"): a spreadsheet reads
// it as a number, never as a formula, so it keeps its sign.
bool IsPlainNegativeNumber(const std::string& v) {
    static const QRegularExpression number(
        QStringLiteral("\\A-(?:[0-9]{1,3}(?:\\.[0-9]{3})+|[0-9]+)(?:[.,][0-9]+)?\\z"));
    return number.match(QString::fromStdString(v)).hasMatch();
}

// Whether a spreadsheet would run a cell of this text as a formula: it starts, after any spaces,
// with = + - @ or their full-width forms (＝ ＋ － ＠, which spreadsheets read as the same marks),
// or with a tab or carriage return, which hide such a start.
bool StartsAsFormula(const std::string& v) {
    const std::size_t at = v.find_first_not_of(' ');
    if (at == std::string::npos) return false;
    if (std::string_view("=+-@\t\r").find(v[at]) != std::string_view::npos) return true;
    for (const std::string_view wide :
         {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"})
        if (std::string_view(v).substr(at, wide.size()) == wide) return true;
    return false;
}

void CsvField(QByteArray& out, const std::string& value) {
    std::string v = value;
    // A leading apostrophe makes a formula's text plain text.
    if (StartsAsFormula(v) && !IsPlainNegativeNumber(v)) v.insert(0, "'");
    if (v.find_first_of(";\"\r\n") == std::string::npos) {
        out.append(v.data(), static_cast<qsizetype>(v.size()));
        return;
    }
    out.append('"');
    for (char c : v) {
        if (c == '"') out.append('"');
        out.append(c);
    }
    out.append('"');
}

}  // namespace

bool WriteStatementCsv(const TStatement& statement, const std::string& path,
                       const TProgressFn& progress) {
    TReplacingFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly)) CannotWrite(path, file);
    QByteArray out("\xEF\xBB\xBF");
    const std::size_t columns = statement.Columns.size();
    for (std::size_t c = 0; c < columns; ++c) {
        if (c) out.append(';');
        CsvField(out, statement.Columns[c].Title);
    }
    out.append("\r\n");
    const std::size_t rows = statement.RowCount();
    TProgressPace pace(5000);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (c) out.append(';');
            CsvField(out, statement.DataText(r, c));
        }
        out.append("\r\n");
        if (pace.Due(static_cast<long long>(r + 1))) {
            if (file.write(out) != out.size()) CannotWrite(path, file);
            out.clear();
            if (progress &&
                !progress("Gravando o CSV: " + FormatCount(static_cast<long long>(r + 1)) + " de " +
                              FormatCount(static_cast<long long>(rows)) + " linhas.",
                          static_cast<int>(r + 1), static_cast<int>(rows))) {
                file.cancelWriting();
                return false;
            }
        }
    }
    if (file.write(out) != out.size()) CannotWrite(path, file);
    if (!Finishing([&file] { return file.commit(); }, progress, "Gravando o CSV: concluindo."))
        CannotWrite(path, file);
    return true;
}

}  // namespace host

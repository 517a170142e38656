#include "ReportPreview.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "StatementPrinter.h"
#include "host/controls/Form.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Guard.h"

namespace host {

class TReportPreview::PageView : public QWidget {
  public:
    explicit PageView(TReportPreview& owner) : owner_(owner) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void Resize() {
        const QSizeF page = owner_.layout_.PageSize() * Scale();
        resize(static_cast<int>(page.width()) + 2 * kGap,
               static_cast<int>(page.height()) + 2 * kGap);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x80, 0x86, 0x8c));
        const QSizeF page = owner_.layout_.PageSize() * Scale();
        const QRectF sheet(kGap, kGap, page.width(), page.height());
        p.fillRect(sheet.translated(4, 4), QColor(0x50, 0x50, 0x50));
        p.fillRect(sheet, Qt::white);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(sheet.topLeft());
        p.scale(Scale(), Scale());
        owner_.layout_.PaintPage(p, owner_.page_);
    }

  private:
    static constexpr int kGap = 16;
    // At zoom 1 a page is as wide as on paper at the screen's resolution.
    double Scale() const { return owner_.zoom_ * logicalDpiX() / TStatementLayout::kDpi; }
    TReportPreview& owner_;
};

TReportPreview::TReportPreview(std::shared_ptr<const TStatement> statement, QWidget* parent)
    : QWidget(parent), statement_(std::move(statement)), layout_(*statement_) {
    setObjectName(QStringLiteral("ReportPreview"));
    setWindowTitle(QString::fromStdString(statement_->Title + " — visualização"));
    auto* bar = new QToolBar(this);
    QAction* print = bar->addAction(QStringLiteral("Imprimir..."));
    print->setObjectName(QStringLiteral("actImprimir"));
    print->setShortcut(QKeySequence::Print);
    print->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(print, &QAction::triggered, this, [this] { Guarded([&] { Print(); }); });
    bar->addSeparator();
    auto add = [&](const QString& text, QKeySequence key, auto slot) {
        QAction* a = bar->addAction(text);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(QStringLiteral("|◀ Primeira"), QKeySequence(Qt::CTRL | Qt::Key_Home),
        [this] { ShowPage(0); });
    add(QStringLiteral("◀ Anterior"), QKeySequence(Qt::Key_PageUp),
        [this] { ShowPage(page_ - 1); });
    pageLabel_ = new QLabel(bar);
    pageLabel_->setObjectName(QStringLiteral("lblPagina"));
    pageLabel_->setMinimumWidth(140);
    pageLabel_->setAlignment(Qt::AlignCenter);
    bar->addWidget(pageLabel_);
    add(QStringLiteral("Próxima ▶"), QKeySequence(Qt::Key_PageDown),
        [this] { ShowPage(page_ + 1); });
    add(QStringLiteral("Última ▶|"), QKeySequence(Qt::CTRL | Qt::Key_End),
        [this] { ShowPage(PageCount() - 1); });
    bar->addSeparator();
    add(QStringLiteral("Reduzir"), QKeySequence::ZoomOut, [this] { SetZoom(zoom_ / 1.25); });
    add(QStringLiteral("Ampliar"), QKeySequence::ZoomIn, [this] { SetZoom(zoom_ * 1.25); });

    view_ = new PageView(*this);
    scroll_ = new QScrollArea(this);
    scroll_->setWidget(view_);
    scroll_->setAlignment(Qt::AlignHCenter);
    scroll_->setBackgroundRole(QPalette::Dark);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(bar);
    box->addWidget(scroll_);
    view_->Resize();
    ShowPage(0);
}

TReportPreview::~TReportPreview() = default;

bool TReportPreview::Print() {
    std::unique_ptr<IProgress> progress = Dialogs().Progress(statement_->Title);
    return PrintStatement(*statement_, [&](const std::string& text, int done, int total) {
        return progress->Update(text, done, total);
    });
}

void TReportPreview::ShowPage(int page) {
    page_ = std::clamp(page, 0, PageCount() - 1);
    pageLabel_->setText(QStringLiteral("Página %1 de %2").arg(page_ + 1).arg(PageCount()));
    scroll_->verticalScrollBar()->setValue(0);
    view_->update();
}

void TReportPreview::SetZoom(double zoom) {
    zoom_ = std::clamp(zoom, 0.4, 4.0);
    view_->Resize();
}

TReportPreview* TReportPreview::Open(std::shared_ptr<const TStatement> statement) {
    auto* preview = new TReportPreview(std::move(statement));
    preview->setAttribute(Qt::WA_DeleteOnClose);
    if (QMdiArea* area = TForm::MdiArea()) {
        QMdiSubWindow* sub = area->addSubWindow(preview);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        // Within what the main window shows: as wide as a page at most, as high as there is room.
        sub->show();
        const QRect room = area->viewport()->rect();
        sub->setGeometry(QRect(room.topLeft(), QSize(std::min(room.width(), 900), room.height())));
        area->setActiveSubWindow(sub);
    } else {
        preview->resize(900, 900);
        preview->show();
    }
    return preview;
}

}  // namespace host

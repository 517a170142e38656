/*
 * Shows a laid-out statement one page at a time, under a tool bar whose actions end in ShowPage,
 * SetZoom, Print or a close. The page index and the zoom live in the preview; the inner page
 * widget reads them whenever it sizes or paints itself, so a change to either must be followed by
 * an update or a Resize of that widget. The screen and the printer use the same layout object,
 * which keeps their page breaks alike.
 */
#include "ReportPreview.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "StatementPrinter.h"
#include "host/controls/Form.h"
#include "host/runtime/Guard.h"

namespace host {

// Draws from the owner's layout, page and zoom and keeps no copy of them, so a paint shows
// whatever the owner holds at that moment.
class TReportPreview::PageView : public QWidget {
  public:
    explicit PageView(TReportPreview& owner) : owner_(owner) {
        // Qt does not erase the background of such a widget, so paintEvent has to cover all of it,
        // as its first fillRect does.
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
        // From here on the painter works in the layout's units, with its origin at the sheet's
        // corner. Moving before scaling keeps the gap at 16 pixels at any zoom.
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

// The layout is built from statement_, as the argument has been moved from by then. This needs
// statement_ declared before layout_ in the class, since members are initialised in that order.
// The statement must not be null.
TReportPreview::TReportPreview(std::shared_ptr<const TStatement> statement, QWidget* parent)
    : QWidget(parent), statement_(std::move(statement)), layout_(*statement_) {
    setObjectName(QStringLiteral("ReportPreview"));
    setWindowTitle(QString::fromStdString(statement_->Title + " — visualização"));
    setAccessibleName(windowTitle());
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("barVisualizacao"));
    bar->setAccessibleName(QStringLiteral("Barra da visualização"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Every control is reached with Tab, names itself by its caption and tells its keys in its
    // tool tip.
    auto add = [&](const char* name, const QString& text, const QString& tip,
                   QList<QKeySequence> keys, QStyle::StandardPixmap icon, auto slot) {
        QAction* a = bar->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        // SP_CustomBase serves here as "no icon": the button shows its text alone.
        if (icon != QStyle::SP_CustomBase) a->setIcon(style()->standardIcon(icon));
        a->setShortcuts(keys);
        // A shortcut of this context acts when the focus is inside a widget the action belongs
        // to: the preview, not only its bar.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        QStringList names;
        for (const QKeySequence& k : keys) names << k.toString(QKeySequence::NativeText);
        a->setToolTip(tip + QStringLiteral(" (") + names.join(QStringLiteral(" ou ")) +
                      QStringLiteral(")"));
        connect(a, &QAction::triggered, this, slot);
        QWidget* button = bar->widgetForAction(a);
        // mid(3) drops the "act" prefix: actImprimir gives btnImprimir. A name given to add must
        // therefore start with three letters that can go.
        button->setObjectName(QStringLiteral("btn") + QString::fromLatin1(name).mid(3));
        button->setFocusPolicy(Qt::StrongFocus);
        // The cast holds because a tool bar makes a QToolButton for a plain action.
        button->setAccessibleName(static_cast<QToolButton*>(button)->text());
        button->setAccessibleDescription(a->toolTip());
        return a;
    };
    add("actImprimir", QStringLiteral("Imprimir..."), QStringLiteral("Imprimir o relatório"),
        {QKeySequence(Qt::CTRL | Qt::Key_P)}, QStyle::SP_CustomBase,
        [this] { Guarded([&] { Print(); }); });
    bar->addSeparator();
    add("actPrimeira", QStringLiteral("Primeira"), QStringLiteral("Primeira página"),
        {QKeySequence(Qt::CTRL | Qt::Key_Home)}, QStyle::SP_MediaSkipBackward,
        [this] { ShowPage(0); });
    // No test for the first or last page is needed in these slots: ShowPage brings an index
    // outside the range back to the nearest page.
    add("actAnterior", QStringLiteral("Anterior"), QStringLiteral("Página anterior"),
        {QKeySequence(Qt::Key_PageUp)}, QStyle::SP_MediaSeekBackward,
        [this] { ShowPage(page_ - 1); });
    pageLabel_ = new QLabel(bar);
    pageLabel_->setObjectName(QStringLiteral("lblPagina"));
    pageLabel_->setMinimumWidth(140);
    pageLabel_->setAlignment(Qt::AlignCenter);
    bar->addWidget(pageLabel_);
    add("actProxima", QStringLiteral("Próxima"), QStringLiteral("Próxima página"),
        {QKeySequence(Qt::Key_PageDown)}, QStyle::SP_MediaSeekForward,
        [this] { ShowPage(page_ + 1); });
    add("actUltima", QStringLiteral("Última"), QStringLiteral("Última página"),
        {QKeySequence(Qt::CTRL | Qt::Key_End)}, QStyle::SP_MediaSkipForward,
        [this] { ShowPage(PageCount() - 1); });
    bar->addSeparator();
    // Ctrl+= too: on most keyboards "+" is Shift and "=".
    add("actReduzir", QStringLiteral("Reduzir"), QStringLiteral("Reduzir a página"),
        {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, QStyle::SP_CustomBase,
        [this] { SetZoom(zoom_ / 1.25); });
    // Enlarging and reducing are inverse steps, so one of each restores the zoom unless a limit
    // cut in: 1.0 goes to 1.25 and back, but about 3.81 stops at 4.0 and comes back to 3.2.
    add("actAmpliar", QStringLiteral("Ampliar"), QStringLiteral("Ampliar a página"),
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
        QStyle::SP_CustomBase, [this] { SetZoom(zoom_ * 1.25); });
    bar->addSeparator();
    add("actFechar", QStringLiteral("Fechar"), QStringLiteral("Fechar a visualização"),
        {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}, QStyle::SP_CustomBase,
        [this] {
            // Inside the main window the preview is the content of a sub-window: close that.
            if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
                sub->close();
            else
                close();
        });

    view_ = new PageView(*this);
    view_->setObjectName(QStringLiteral("pagRelatorio"));
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrPagina"));
    scroll_->setAccessibleName(QStringLiteral("Página do relatório"));
    // The scroll area takes ownership of the view but leaves its size alone, so the scroll bars
    // follow what Resize sets.
    scroll_->setWidget(view_);
    scroll_->setAlignment(Qt::AlignHCenter);
    scroll_->setBackgroundRole(QPalette::Dark);
    scroll_->setFocusPolicy(Qt::StrongFocus);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(bar);
    box->addWidget(scroll_);
    setFocusProxy(scroll_);
    view_->Resize();
    // Comes last because ShowPage uses the label, the page view and the scroll area.
    ShowPage(0);
}

TReportPreview::~TReportPreview() = default;

bool TReportPreview::Print() {
    return PrintStatement(layout_);
}

// Takes an index from zero and shows it from one: with three pages, ShowPage(9) gives "Página 3 de
// 3". The layout must have at least one page, as clamp needs an upper bound not below the lower.
void TReportPreview::ShowPage(int page) {
    page_ = std::clamp(page, 0, PageCount() - 1);
    pageLabel_->setText(QStringLiteral("Página %1 de %2").arg(page_ + 1).arg(PageCount()));
    view_->setAccessibleName(
        QStringLiteral("Página %1 de %2 do relatório").arg(page_ + 1).arg(PageCount()));
    // A new page starts at its top, however far down the last one was scrolled.
    scroll_->verticalScrollBar()->setValue(0);
    view_->update();
}

void TReportPreview::SetZoom(double zoom) {
    zoom_ = std::clamp(zoom, 0.4, 4.0);
    view_->Resize();
}

// The window deletes itself when closed, so the caller must not delete it, nor use the pointer
// after that.
TReportPreview* TReportPreview::Open(std::shared_ptr<const TStatement> statement) {
    auto* preview = new TReportPreview(std::move(statement));
    preview->setAttribute(Qt::WA_DeleteOnClose);
    if (QMdiArea* area = TForm::MdiArea()) {
        QMdiSubWindow* sub = area->addSubWindow(preview);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        // The sub-window's own Close action has Ctrl+W (and Ctrl+F4); a key with two owners acts
        // for neither, so there the preview's Fechar keeps Esc alone.
        if (auto* close = preview->findChild<QAction*>(QStringLiteral("actFechar")))
            close->setShortcuts({QKeySequence(Qt::Key_Escape)});
        // Within what the main window shows: as wide as a page at most, as high as there is room.
        sub->show();
        const QRect room = area->viewport()->rect();
        // A viewport of 1400 by 800 gives a sub-window of 900 by 800; one only 700 wide gives 700.
        sub->setGeometry(QRect(room.topLeft(), QSize(std::min(room.width(), 900), room.height())));
        area->setActiveSubWindow(sub);
    } else {
        preview->resize(900, 900);
        preview->show();
        preview->activateWindow();
    }
    // The keys of the preview act at once, without a click into it first.
    preview->setFocus(Qt::OtherFocusReason);
    return preview;
}

}  // namespace host

#include "MainWindow.h"

#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QStatusBar>

#include "host/controls/Form.h"
#include "host/runtime/Guard.h"

namespace host {

MainWindow::MainWindow(std::function<void()> openDeliveryStatement) {
    setWindowTitle(QStringLiteral("Entregas — Controle de Deliveries"));
    area_ = new QMdiArea(this);
    area_->setObjectName("mdiArea");
    setCentralWidget(area_);
    TForm::SetMdiArea(area_);
    QMenu* reports = menuBar()->addMenu(QStringLiteral("&Relatórios"));
    QAction* open = open_ = reports->addAction(QStringLiteral("&Espelho do Delivery"));
    open->setObjectName("actEspelhoDelivery");
    connect(open, &QAction::triggered, this,
            [openDeliveryStatement] { Guarded([&] { openDeliveryStatement(); }); });
    QMenu* windows = menuBar()->addMenu(QStringLiteral("&Janelas"));
    connect(windows->addAction(QStringLiteral("&Lado a lado")), &QAction::triggered, area_,
            &QMdiArea::tileSubWindows);
    connect(windows->addAction(QStringLiteral("&Cascata")), &QAction::triggered, area_,
            &QMdiArea::cascadeSubWindows);
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Arquivo"));
    connect(file->addAction(QStringLiteral("&Sair")), &QAction::triggered, this, &QWidget::close);
    // A widget of the bar, not a passing message: a status tip (a menu passed over, a screen
    // opened) hides it only while it shows.
    auto* ready = new QLabel(QStringLiteral("Pronto"), statusBar());
    ready->setObjectName(QStringLiteral("lblStatus"));
    statusBar()->addWidget(ready, 1);
    resize(1100, 720);
}

void MainWindow::OpenScreenWhenShown() {
    QMetaObject::invokeMethod(open_, &QAction::trigger, Qt::QueuedConnection);
}

MainWindow::~MainWindow() {
    TForm::SetMdiArea(nullptr);
}

}  // namespace host

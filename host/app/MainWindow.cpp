/*
 * Builds the main window: an MDI area where the screens open, the menus, and a status bar naming
 * the user, the branch and the branch lock. ShowWhoIsSignedIn fills those labels from the session
 * and the user context, at construction and again after a change of user. That change comes in two
 * halves: SwitchUser closes the screens and gives up if one stays open, otherwise it queues
 * FinishSwitchUser, which signs out and in again. A branch, lock or server address that cannot be
 * read becomes a fixed text instead of an error that stops the window.
 */
#include "MainWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QtGlobal>

#include "SignIn.h"
#include "host/controls/Form.h"
#include "host/lib/UserContext.h"
#include "host/net/Session.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Guard.h"

namespace host {

namespace {

// Tip explains Text where it needs explaining: the message of a failed read, or why there is no
// user. It is empty otherwise.
struct TShownText {
    QString Text, Tip;
};

// A value of the user context, or what went wrong reading it (a bad settings value names the
// file and the key).
template <class Read>
TShownText Shown(Read read, const QString& unreadable) {
    // The value is read inside the try, so read must do all the work that can throw. Only
    // exceptions derived from std::exception become a text; others go on to the caller.
    try {
        return {read(), {}};
    } catch (const std::exception& e) {
        return {unreadable, QString::fromStdString(e.what())};
    }
}

void Put(QLabel* label, const TShownText& shown) {
    label->setText(shown.Text);
    // Set even when empty, so that a tip from an earlier state does not stay on a label that now
    // shows a good value.
    label->setToolTip(shown.Tip);
}

QString ServerAddress() {
    // Address and port are one reading: if either throws, the whole result is the fallback text.
    // The error message in Tip is dropped here.
    return Shown([] { return QString::fromStdString(WebURL()) + ':' + QString::number(WebPort()); },
                 QStringLiteral("não configurado"))
        .Text;
}

}  // namespace

MainWindow::MainWindow(std::function<void()> openDeliveryStatement, THostFacts facts)
    : facts_(std::move(facts)) {
    setWindowTitle(QStringLiteral("Entregas — Controle de Deliveries"));
    area_ = new QMdiArea(this);
    area_->setObjectName("mdiArea");
    setCentralWidget(area_);
    TForm::SetMdiArea(area_);
    QMenu* reports = menuBar()->addMenu(QStringLiteral("&Relatórios"));
    QAction* open = open_ = reports->addAction(QStringLiteral("&Espelho do Delivery"));
    open->setObjectName("actEspelhoDelivery");
    // The function is captured by value because the menu entry outlives the constructor's
    // parameter.
    connect(open, &QAction::triggered, this,
            [openDeliveryStatement] { Guarded([&] { openDeliveryStatement(); }); });
    QMenu* windows = menuBar()->addMenu(QStringLiteral("&Janelas"));
    connect(windows->addAction(QStringLiteral("&Lado a lado")), &QAction::triggered, area_,
            &QMdiArea::tileSubWindows);
    connect(windows->addAction(QStringLiteral("&Cascata")), &QAction::triggered, area_,
            &QMdiArea::cascadeSubWindows);
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Arquivo"));
    switchUser_ = file->addAction(QStringLiteral("&Trocar usuário..."));
    switchUser_->setObjectName(QStringLiteral("actTrocarUsuario"));
    connect(switchUser_, &QAction::triggered, this, [this] { Guarded([&] { SwitchUser(); }); });
    file->addSeparator();
    connect(file->addAction(QStringLiteral("&Sair")), &QAction::triggered, this, &QWidget::close);
    QMenu* help = menuBar()->addMenu(QStringLiteral("Aj&uda"));
    QAction* about = help->addAction(QStringLiteral("&Sobre"));
    about->setObjectName(QStringLiteral("actSobre"));
    connect(about, &QAction::triggered, this, [this] { Guarded([&] { ShowAbout(); }); });

    // A widget of the bar, not a passing message: a status tip (a menu passed over, a screen
    // opened) hides it only while it shows.
    auto* ready = new QLabel(QStringLiteral("Pronto"), statusBar());
    ready->setObjectName(QStringLiteral("lblStatus"));
    statusBar()->addWidget(ready, 1);
    // Who is signed in stays in view, status tips or not.
    auto addPermanent = [this](const char* name) {
        auto* label = new QLabel(statusBar());
        label->setObjectName(QString::fromLatin1(name));
        statusBar()->addPermanentWidget(label);
        return label;
    };
    user_ = addPermanent("lblUsuario");
    branch_ = addPermanent("lblFilial");
    lock_ = addPermanent("lblTravaFilial");
    ShowWhoIsSignedIn();
    resize(1100, 720);
}

void MainWindow::OpenScreenWhenShown() {
    // Queued, so the screen opens from the event loop and not inside this call, and by the same
    // route as a click on the menu entry.
    QMetaObject::invokeMethod(open_, &QAction::trigger, Qt::QueuedConnection);
}

MainWindow::~MainWindow() {
    // The area is a child widget, deleted by the base class after this body, so TForm gives up the
    // pointer while it is still valid.
    TForm::SetMdiArea(nullptr);
}

void MainWindow::ShowWhoIsSignedIn() {
    const bool in = signedIn();
    // Marks values that come from the settings and not from a user. Branch 12 reads "Filial: 12"
    // with a user signed in and "Filial: 12 (da configuração)" without; an empty one reads
    // "Filial: não informada" and the same ending.
    const QString fromSettings = in ? QString() : QStringLiteral(" (da configuração)");
    if (in) {
        const TSessionUser& who = TSession::Instance().User();
        QString text = QStringLiteral("Usuário: ") + QString::fromStdString(who.Login);
        if (!who.Name.empty())
            text += QStringLiteral(" (") + QString::fromStdString(who.Name) + ')';
        Put(user_, {text, {}});
    } else {
        // Having no user has two causes, told apart in the tip: None means the server requires no
        // sign-in, any other value that its answer is not known.
        const bool asked = TSession::Instance().Auth() == TSession::TAuth::None;
        Put(user_, {QStringLiteral("Sem entrada de usuário"),
                    (asked ? QStringLiteral("O servidor de aplicação não exige a entrada de "
                                            "usuário")
                           : QStringLiteral("Não foi possível saber do servidor de aplicação "
                                            "se ele exige a entrada de usuário")) +
                        QStringLiteral(": a filial e a trava vêm do arquivo de configuração.")});
    }
    // Branch and lock are read separately, so a bad value for one leaves the other readable.
    Put(branch_, Shown(
                     [&] {
                         const std::string branch = FiliProc();
                         return QStringLiteral("Filial: ") +
                                (branch.empty() ? QStringLiteral("não informada")
                                                : QString::fromStdString(branch)) +
                                fromSettings;
                     },
                     QStringLiteral("Filial: erro na configuração")));
    Put(lock_, Shown(
                   [&] {
                       return (ModuFili() ? QStringLiteral("Filial travada")
                                          : QStringLiteral("Filial livre")) +
                              fromSettings;
                   },
                   QStringLiteral("Trava da filial: erro na configuração")));
    switchUser_->setEnabled(in);
    switchUser_->setStatusTip(
        in ? QStringLiteral("Fecha as telas e pede a entrada de outro usuário.")
           : QStringLiteral("O servidor de aplicação não exige a entrada "
                            "de usuário."));
}

void MainWindow::SwitchUser() {
    if (!signedIn()) return;
    area_->closeAllSubWindows();
    // A screen can refuse to close, and is then still visible. Visibility is what counts, since a
    // closed one may stay in the list until it is deleted. The first left open is brought forward
    // and the user stays signed in, but screens that did close are not reopened.
    for (QMdiSubWindow* sub : area_->subWindowList())
        if (sub->isVisible()) {
            area_->setActiveSubWindow(sub);
            Dialogs().MessageDlg("A tela \"" + sub->windowTitle().toStdString() +
                                     "\" não foi fechada, por isso o usuário não foi trocado. "
                                     "Feche-a e escolha Trocar usuário de novo.",
                                 TMsgDlgType::mtInformation, {mbOK}, 0);
            return;
        }
    // Queued after the closed screens' own deletion, so that their connections, signed in as the
    // user leaving, are gone before anyone signs in again.
    QMetaObject::invokeMethod(this, &MainWindow::FinishSwitchUser, Qt::QueuedConnection);
}

void MainWindow::FinishSwitchUser() {
    SignOut();
    Put(user_, {QStringLiteral("Trocando de usuário..."), {}});
    // Branch and lock still show the values of the user who left, so they stay hidden until the
    // sign-in has ended.
    branch_->hide();
    lock_->hide();
    const int code = SignInAtStart();
    branch_->show();
    lock_->show();
    // Runs after the sign-in because it reads the new session, and whatever the code was, so the
    // interim text never remains.
    ShowWhoIsSignedIn();
    // A code other than 0 ends the event loop, and the program's exec() returns that code.
    if (code != 0) QCoreApplication::exit(code);
}

void MainWindow::ShowAbout() {
    const std::string version = facts_.Version.empty() ? "não informada" : facts_.Version;
    // qVersion() gives the Qt library loaded at run time, which may differ from the one compiled
    // against. The address is read at each opening, while version and TLS are the facts given at
    // construction.
    const QString text = QStringLiteral("Espelho do Delivery (delivery-host)\n\nVersão: ") +
                         QString::fromStdString(version) + QStringLiteral("\nQt: ") +
                         QString::fromLatin1(qVersion()) +
                         QStringLiteral("\nServidor de aplicação: ") + ServerAddress() +
                         QStringLiteral("\nConexão com o servidor: ") +
                         (facts_.Tls ? QStringLiteral("criptografada (TLS)")
                                     : QStringLiteral("sem criptografia (TCP simples)"));
    Dialogs().MessageDlg(text.toStdString(), TMsgDlgType::mtInformation, {mbOK}, 0);
}

}  // namespace host

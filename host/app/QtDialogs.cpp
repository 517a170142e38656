#include "QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "Application.h"
#include "LookupDialog.h"

namespace host {

namespace {
QWidget* DialogParent() { return QApplication::activeWindow(); }

QString TitleFor(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtError: return QStringLiteral("Erro");
        case TMsgDlgType::mtWarning: return QStringLiteral("Aviso");
        case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirmação");
        default: return QStringLiteral("Informação");
    }
}
}  // namespace

TModalResult QtDialogService::MessageDlg(const std::string& text, TMsgDlgType type,
                                         const TMsgDlgButtons& buttons, int /*helpContext*/) {
    QMessageBox box(DialogParent());
    box.setWindowTitle(TitleFor(type));
    box.setText(QString::fromStdString(text));
    switch (type) {
        case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
        case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
        case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
        case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    struct Map {
        TMsgDlgBtn b;
        QMessageBox::StandardButton q;
        TModalResult r;
    };
    static const Map map[] = {{mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
                              {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
                              {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
                              {mbIgnore, QMessageBox::Ignore, mrIgnore}};
    QMessageBox::StandardButtons qb;
    for (const Map& m : map)
        if (buttons.count(m.b)) qb |= m.q;
    if (!qb) qb = QMessageBox::Ok;
    box.setStandardButtons(qb);
    int answer = box.exec();
    for (const Map& m : map)
        if (answer == m.q) return m.r;
    return mrCancel;
}

int QtDialogService::Lookup(const TLookupRequest& request) {
    LookupDialog dialog(request, DialogParent());
    if (dialog.exec() != QDialog::Accepted) return -1;
    return dialog.Picked();
}

std::string QtDialogService::SaveFileName(const TSaveRequest& request) {
    QStringList filters;
    for (const auto& f : request.Filters) filters << QString::fromStdString(f);
    return QFileDialog::getSaveFileName(DialogParent(), QString::fromStdString(request.Title),
                                        QString::fromStdString(request.DefaultName),
                                        filters.join(";;"))
        .toStdString();
}

void QtDialogService::ShowException(const std::string& message) {
    QMessageBox::critical(DialogParent(), QString::fromStdString(Application ? Application->Title : "Erro"),
                          QString::fromStdString(message));
}

}  // namespace host

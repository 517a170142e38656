#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace host {

namespace {

// Qt 6 moved the file dialog's kinds of entry ("Folder", "Drive") to a class of their own; the
// catalogue holds them under the file dialog, without the platform note.
class RenamedContexts : public QTranslator {
  public:
    RenamedContexts(const QTranslator& catalogue, QObject* parent)
        : QTranslator(parent), catalogue_(catalogue) {}
    QString translate(const char* context, const char* source, const char*, int n) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") == 0)
            return catalogue_.translate("QFileDialog", source, nullptr, n);
        return {};
    }
    bool isEmpty() const override { return false; }

  private:
    const QTranslator& catalogue_;
};

}  // namespace

void UsePortugueseDatesInQtWindows() {
    // Qt's windows write dates in the system's locale (the file dialog's "Data de modificação"),
    // which the environment gives: the time formats are Brazilian whatever the user's are.
    qputenv("LC_TIME", "pt_BR.UTF-8");
}

bool InstallPortugueseTranslations() {
    static QTranslator* installed = nullptr;
    if (installed) return true;
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(brazil);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(brazil, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(
        new RenamedContexts(*translator, QCoreApplication::instance()));
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace host

/*
 * Turns the command line into THostOptions, or into an exit code when the host has to stop.
 * ParseCommandLine gives QCommandLineParser the host's options together with Qt's, and checks the
 * result in a fixed order: errors, then help, then version, then the values. The same option list
 * feeds the parser and PrintHelp, so an option added to ShownOptions is both accepted and shown.
 * Complaint is consulted only when the parser itself rejects the arguments.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>
#include <iostream>

#include "SettingsLocation.h"

namespace host {

namespace {

const char kUsage[] =
    "uso: delivery-host [--settings ARQUIVO] [--open] [--script ROTEIRO [--trace] "
    "[--report-out PASTA]]\n";

// The options --help shows, in its order; one without a value name is a switch.
QList<QCommandLineOption> ShownOptions() {
    const struct {
        QStringList names;
        const char* valueName;
        const char* description;
    } options[] = {
        {{"settings"}, "ARQUIVO", "O arquivo de configuração. Sem ela, o primeiro que existir de:"},
        {{"open"}, nullptr, "Abre a tela Espelho do Delivery ao iniciar, como o menu Relatórios."},
        {{"script"},
         "ROTEIRO",
         "Roda o roteiro de automação contra a tela e termina: 0 quando chegou ao fim, 1 quando "
         "um expect falhou, 2 quando o roteiro está errado."},
        {{"trace"}, nullptr, "Com --script: imprime também o rastro das chamadas."},
        {{"report-out"},
         "PASTA",
         "Com --script: cada relatório rodado grava também o PDF e o CSV do espelho nesta "
         "pasta, e o imprime num PDF (CODIGO-impresso.pdf)."},
        {{"version"}, nullptr, "Mostra a versão e termina."},
        {{"h", "help"}, nullptr, "Mostra esta ajuda e termina."},
    };
    QList<QCommandLineOption> list;
    for (const auto& o : options)
        list << QCommandLineOption(o.names, QString::fromUtf8(o.description),
                                   o.valueName ? QString::fromLatin1(o.valueName) : QString());
    return list;
}

// Qt's own options, which the application object takes out of the arguments later.
QList<QCommandLineOption> QtOptions() {
    // Listed so that the parser accepts them and takes their values along; otherwise "-platform
    // offscreen" would be reported as an unknown option. Hidden ones are left out of the help
    // because PrintHelp is given the shown list alone.
    QList<QCommandLineOption> list;
    for (const char* name :
         {"platform", "platformtheme", "platformpluginpath", "plugin", "style", "stylesheet",
          "qwindowgeometry", "qwindowtitle", "qwindowicon", "display"}) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("VALOR"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        list << o;
    }
    // Unlike the names above it takes no value, so the argument after it is not swallowed.
    QCommandLineOption reverse(QStringLiteral("reverse"));
    reverse.setFlags(QCommandLineOption::HiddenFromHelp);
    list << reverse;
    return list;
}

// The column where descriptions start: two spaces, names padded to 22 characters and one more
// space.
constexpr int kIndent = 25;

// The rest of a line that starts at kIndent, in lines of at most 80 columns.
void PrintWrapped(const QString& text) {
    int column = kIndent;
    bool first = true;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. At column 70 a word of 9 letters ends at 80 and
        // stays; one of 10 would reach 81 and moves down. The first word of a line is never moved,
        // however long, which avoids printing blank lines.
        if (!first && column + 1 + word.size() > 80) {
            std::cout << '\n' << std::string(kIndent, ' ');
            column = kIndent;
            first = true;
        }
        std::cout << (first ? "" : " ") << word.toStdString();
        column += static_cast<int>(word.size()) + (first ? 0 : 1);
        first = false;
    }
    std::cout << '\n';
}

// Writes one entry per option, with names such as "-h, --help" and then the value name, if any.
void PrintHelp(const QList<QCommandLineOption>& shown) {
    std::cout << kUsage
              << "\nAbre a janela principal do delivery-host (o menu Relatórios > Espelho do\n"
                 "Delivery abre a tela) ou roda um roteiro de automação contra ela.\n\nOpções:\n";
    for (const QCommandLineOption& o : shown) {
        QString names;
        for (const QString& n : o.names())
            names += (names.isEmpty() ? QString() : QStringLiteral(", ")) +
                     (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        if (!o.valueName().isEmpty()) names += u' ' + o.valueName();
        std::cout << "  " << names.leftJustified(kIndent - 3).toStdString() << ' ';
        PrintWrapped(o.description());
        // The description of this option ends with a colon, and the list of candidate files
        // completes it. The test looks at the option's first name, so "settings" has to stay first
        // in ShownOptions.
        if (o.names().constFirst() == QLatin1String("settings"))
            for (const std::string& place : SettingsCandidates())
                std::cout << std::string(kIndent + 2, ' ') << place << '\n';
    }
}

// QCommandLineParser's own error texts are English: say in Portuguese which argument is wrong.
std::string Complaint(const QCommandLineParser& parser, const QStringList& args,
                      const QList<QCommandLineOption>& all) {
    // Unknown names go first because the parser has already collected them. For the other errors
    // the arguments are walked again to find the culprit.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().constFirst();
        return "opção desconhecida: " + std::string(name.size() == 1 ? "-" : "--") +
               name.toStdString();
    }
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString arg = args[i];
        if (!arg.startsWith(u'-')) continue;
        arg.remove(0, arg.startsWith(QLatin1String("--")) ? 2 : 1);
        // Splits "--open=x" into the name "open" and a value. As that option has no value name,
        // the message says it takes none.
        const qsizetype eq = arg.indexOf(u'=');
        const QString name = eq < 0 ? arg : arg.left(eq);
        for (const QCommandLineOption& o : all) {
            if (!o.names().contains(name)) continue;
            if (o.valueName().isEmpty() && eq >= 0)
                return "a opção --" + name.toStdString() + " não leva valor";
            // A value may also be the next argument, so it is missing only when the option has no
            // "=" and stands last, as in a line ending with "--script".
            if (!o.valueName().isEmpty() && eq < 0 && i + 1 == args.size())
                return "falta o valor da opção --" + name.toStdString();
        }
    }
    return "linha de comando inválida";
}

}  // namespace

// Fills options only when it returns nullopt; with an exit code they stay untouched.
std::optional<int> ParseCommandLine(int argc, char** argv, THostOptions* options) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    const QList<QCommandLineOption> shown = ShownOptions();
    const QList<QCommandLineOption> all = shown + QtOptions();
    QCommandLineParser parser;
    // Qt's options are written with one dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(all);

    std::string complaint;
    // parse() reports failure to the caller, where process() would print Qt's own text and end the
    // program.
    if (!parser.parse(args))
        complaint = Complaint(parser, args, all);
    else if (!parser.positionalArguments().isEmpty())
        complaint =
            "argumento inesperado: " + parser.positionalArguments().constFirst().toStdString();
    // The parser accepts "--settings=" with nothing after it. Unchecked, the empty text would look
    // the same as an option that was not given.
    for (const char* valued : {"settings", "script", "report-out"})
        if (complaint.empty() && parser.isSet(valued) && parser.value(valued).isEmpty())
            complaint = std::string("falta o valor da opção --") + valued;
    // Errors come before help and version, so "--help --nonsense" prints the complaint and returns
    // 2.
    if (!complaint.empty()) {
        std::cerr << "delivery-host: " << complaint << "\n" << kUsage;
        return 2;
    }
    if (parser.isSet("help")) {
        PrintHelp(shown);
        return 0;
    }
    if (parser.isSet("version")) {
        std::cout << "delivery-host " DELIVERY_VERSION "\n";
        return 0;
    }
    options->Settings = parser.value("settings").toStdString();
    options->Script = parser.value("script").toStdString();
    options->ReportOut = parser.value("report-out").toStdString();
    options->Trace = parser.isSet("trace");
    options->Open = parser.isSet("open");
    return std::nullopt;
}

}  // namespace host

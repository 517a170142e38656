/*
 * Reads the command line into an Options value and builds the help text, both from one table. Each
 * row of kOptions carries an option's name, its help and the way its value is stored; readOptions
 * looks up every argument there and stores as it goes into a Reading. Rules that span several
 * options wait until all arguments are read, so their order on the command line does not matter.
 * Failures come back as Portuguese text through the error pointer, and the caller does the
 * printing.
 */
#include "options.h"

#include <iterator>

#include "appserver/rpc/text.h"
#include "wire/Methods.h"

namespace appserver::program {

namespace {

// What reading the command line fills: the options, and the user command's fields.
struct Reading {
    Options options;
    UserChange user;
    // A flag of its own, because "--set-user=" gives an empty login and still counts as given.
    bool setUser = false;
    QString userField;  // the first of --branch, --locked, --name, --inactive given
};

// Where an option's value goes; a value it refuses makes ERROR say why (after the option).
using Store = bool (*)(Reading&, const QString& value, QString* error);

// A row sets either store or whole, not both: readOptions calls storeWhole when whole is set and
// calls store otherwise, so a row with neither would call a null pointer.
struct OptionSpec {
    const char* name;
    const char* valueName;  // null: a switch
    const char* description;
    Store store;
    int min = 0, max = 0;  // a whole number's range, when the option takes one
    // Points at the int in Options that storeWhole writes; min and max are read only together with
    // it.
    int Options::*whole = nullptr;
};

bool address(const QString& value, Address* out, QString* error) {
    if (parseAddress(value, out)) return true;
    *error = QStringLiteral("valor inválido: %1 (esperado ENDEREÇO:PORTA, como 127.0.0.1:21300)")
                 .arg(value);
    return false;
}

// In the order --help lists them.
const OptionSpec kOptions[] = {
    {"database", "URL",
     "Arquivo SQLite, ou postgresql://usuario@maquina:porta/banco (sem a senha: veja "
     "--database-password-file).",
     [](Reading& r, const QString& v, QString*) { return r.options.database = v, true; }},
    {"database-password-file", "ARQUIVO",
     "Arquivo cuja primeira linha é a senha do PostgreSQL (sem ele, PGPASSWORD, PGPASSFILE ou "
     "~/.pgpass, da libpq).",
     [](Reading& r, const QString& v, QString*) {
         // The comma expression assigns first and then yields true, so any text is accepted at
         // this stage, even an empty one, which counts as not given. The file itself is read
         // later, by databaseTarget.
         return r.options.databasePasswordFile = v, true;
     }},
    {"listen", "ENDEREÇO:PORTA",
     "Endereço e porta em que atende (padrão 127.0.0.1:21300); a porta 0 escolhe uma livre.",
     [](Reading& r, const QString& v, QString* e) { return address(v, &r.options.listen, e); }},
    {"threads", "N", "Threads de E/S, cada uma com os seus clientes (padrão: uma por núcleo).",
     nullptr, 1, 256, &Options::threads},
    {"max-connections", "N",
     "Clientes atendidos ao mesmo tempo; um a mais é avisado e fechado (padrão 1024).", nullptr, 1,
     100000, &Options::maxConnections},
    {"idle-timeout", "MS",
     "Milissegundos que um cliente pode passar sem mandar um pedido inteiro antes de ser "
     "fechado (padrão 600000, dez minutos).",
     nullptr, 1, 86400000, &Options::idleTimeoutMs},
    {"lock-timeout", "MS",
     "Milissegundos que uma consulta espera por uma trava de outra sessão antes de falhar "
     "(padrão 5000).",
     nullptr, 1, 3600000, &Options::lockTimeoutMs},
    {"db-connections", "N",
     "Conexões ao banco abertas ao mesmo tempo, de todas as threads juntas (padrão: threads + 2 "
     "no SQLite, o menor entre threads e 8 no PostgreSQL).",
     nullptr, 1, 10000, &Options::dbConnections},
    {"db-wait", "MS",
     "Milissegundos que uma chamada espera uma conexão ao banco ficar livre antes de falhar "
     "(padrão 5000).",
     nullptr, 1, 3600000, &Options::dbWaitMs},
    {"tls-cert", "ARQUIVO",
     "Atende só por TLS (1.2 ou mais novo) com este certificado (PEM: o do servidor, depois os "
     "intermediários); exige --tls-key.",
     [](Reading& r, const QString& v, QString*) { return r.options.tlsCert = v, true; }},
    {"tls-key", "ARQUIVO", "A chave privada do certificado (PEM, sem senha).",
     [](Reading& r, const QString& v, QString*) { return r.options.tlsKey = v, true; }},
    {"auth", "MODO",
     "password (padrão): todo método exige um usuário que entrou; none: sem usuários, para "
     "desenvolvimento e demonstração, só num endereço local (loopback).",
     [](Reading& r, const QString& v, QString* e) {
         if (v != QLatin1String("password") && v != QLatin1String("none")) {
             *e = QStringLiteral("aceita password ou none, não %1").arg(v);
             return false;
         }
         // Only the two accepted words reach this line, so anything but password here means none.
         r.options.signInRequired = v == QLatin1String("password");
         return true;
     }},
    {"signin-timeout", "MS",
     "Milissegundos que um cliente pode ficar conectado sem entrar (padrão 10000).", nullptr, 1,
     3600000, &Options::signInTimeoutMs},
    {"max-per-address", "N",
     "Clientes atendidos ao mesmo tempo vindos de um mesmo endereço (padrão 64).", nullptr, 1,
     100000, &Options::maxPerAddress},
    {"reports", "PASTA",
     "Pasta das definições de relatório (*.report.json) que o servidor executa.",
     [](Reading& r, const QString& v, QString*) { return r.options.reports = v, true; }},
    {"spool-per-user", "MIB",
     "MiB que as linhas dos relatórios abertos (Report.OpenRows) de um usuário, em todas as suas "
     "conexões, podem ocupar na pasta temporária (TMPDIR); um relatório que passaria disso é "
     "recusado (padrão 256).",
     nullptr, 1, 1048576, &Options::spoolPerUserMiB},
    {"spool-total", "MIB",
     "MiB que as linhas dos relatórios abertos de todos os usuários juntos podem ocupar na pasta "
     "temporária (padrão 2048).",
     nullptr, 1, 1048576, &Options::spoolTotalMiB},
    {"drain-timeout", "MS",
     "No SIGTERM, milissegundos que os clientes têm para receber as respostas do que mandaram "
     "antes de o servidor sair (padrão 10000; 0: na hora).",
     nullptr, 0, 3600000, &Options::drainTimeoutMs},
    {"http", "ENDEREÇO:PORTA",
     "Atende GET /healthz e GET /metrics neste endereço e porta (só a porta: em 127.0.0.1). "
     "Desligado se não for dado.",
     [](Reading& r, const QString& v, QString* e) {
         // Parsed into a local, so options.http stays empty unless the address is good; run.cpp
         // opens the HTTP port whenever it holds a value.
         Address a;
         if (!address(v, &a, e)) return false;
         r.options.http = a;
         return true;
     }},
    {"log-level", "NÍVEL", "info (padrão), warning (sem as linhas de cada chamada) ou error.",
     [](Reading& r, const QString& v, QString* e) {
         // The comparison is exact, so INFO in capitals is refused.
         if (v != QLatin1String("info") && v != QLatin1String("warning") &&
             v != QLatin1String("error")) {
             *e = QStringLiteral("aceita info, warning ou error, não %1").arg(v);
             return false;
         }
         r.options.logLevel = v;
         return true;
     }},
    {"proxy-protocol", nullptr,
     "Toda conexão começa pelo cabeçalho PROXY (v1 ou v2) de um balanceador, que dá o endereço "
     "do cliente.",
     [](Reading& r, const QString&, QString*) { return r.options.proxyProtocol = true, true; }},
    {"proxy-from", "CIDR[,CIDR...]",
     "Com --proxy-protocol, obrigatória: as redes dos balanceadores (como 10.0.0.5/32 ou "
     "fd00::/64); o cabeçalho PROXY de qualquer outro endereço é recusado.",
     [](Reading& r, const QString& v, QString* e) {
         // Repeating the option replaces the earlier list, as it does for the options that hold
         // one value.
         r.options.proxyFrom.clear();
         for (const QString& part : v.split(u',')) {
             QString cidr = part.trimmed();
             if (!cidr.contains(u'/'))
                 cidr += QHostAddress(cidr).protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("/128")
                             : QStringLiteral("/32");
             const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(cidr);
             // parseSubnet reports failure as a null address. The message quotes the part as it
             // was typed, without the prefix added above.
             if (subnet.first.isNull()) {
                 *e = QStringLiteral(
                          "rede inválida: %1 (esperado ENDEREÇO/BITS, como "
                          "10.0.0.5/32)")
                          .arg(part);
                 return false;
             }
             r.options.proxyFrom.append(subnet);
         }
         return true;
     }},
    {"set-user", "LOGIN",
     "Cria ou altera o usuário LOGIN, com a senha lida da entrada padrão, e termina.",
     [](Reading& r, const QString& v, QString*) {
         // Kept in the Reading for now; readOptions copies the user into Options at the end, so
         // the field options may come before or after this one.
         r.user.login = v;
         return r.setUser = true, true;
     }},
    {"branch", "CODIGO", "Com --set-user: a filial do usuário.",
     [](Reading& r, const QString& v, QString*) { return r.user.branch = v, true; }},
    {"locked", nullptr, "Com --set-user: o usuário vê só a sua filial.",
     [](Reading& r, const QString&, QString*) { return r.user.locked = true, true; }},
    {"name", "TEXTO", "Com --set-user: o nome completo do usuário.",
     [](Reading& r, const QString& v, QString*) { return r.user.name = v, true; }},
    {"inactive", nullptr, "Com --set-user: o usuário não pode entrar.",
     [](Reading& r, const QString&, QString*) { return r.user.active = false, true; }},
    {"version", nullptr, "Mostra a versão e termina.",
     [](Reading& r, const QString&, QString*) { return r.options.version = true, true; }},
    {"help", nullptr, "Mostra esta ajuda e termina.",
     [](Reading& r, const QString&, QString*) { return r.options.help = true, true; }},
};

// These options fill Reading::user instead of Options. A new user field must be listed here as
// well, or conflict would not notice it being given without --set-user.
bool isUserField(const OptionSpec& o) {
    for (const char* n : {"branch", "locked", "name", "inactive"})
        if (qstrcmp(o.name, n) == 0) return true;
    return false;
}

// Matches the whole name, case included, so --data does not stand for --database. The pointer
// leads into the static table and stays valid for the program's life.
const OptionSpec* find(const QString& name) {
    for (const OptionSpec& o : kOptions)
        if (name == QLatin1String(o.name)) return &o;
    return nullptr;
}

// toInt fails on empty text, fractions and numbers too big for an int, and all of these get the
// same message as a number out of range. For --threads, 300 is refused because the maximum is 256,
// and 0 because the minimum is 1; the 0 that means one per core is therefore only a default.
bool storeWhole(const OptionSpec& o, Reading& r, const QString& value, QString* error) {
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < o.min || number > o.max) {
        *error = QStringLiteral("valor inválido: %1 (um número inteiro de %2 a %3)")
                     .arg(value)
                     .arg(o.min)
                     .arg(o.max);
        return false;
    }
    r.options.*o.whole = number;
    return true;
}

// The options given together that do not go together; empty when they do.
QString conflict(const Reading& r) {
    const Options& o = r.options;
    // The first rule broken is the one reported, so a stray --branch is named even when --database
    // is missing too.
    if (!r.userField.isEmpty() && !r.setUser)
        return QStringLiteral("%1 vale só com --set-user LOGIN").arg(r.userField);
    // Needed with --set-user as well. --help and --version return from readOptions before this
    // check.
    if (o.database.isEmpty()) return QStringLiteral("falta --database URL, que é obrigatória");
    // True when exactly one of the two is empty.
    if (o.tlsCert.isEmpty() != o.tlsKey.isEmpty())
        return QStringLiteral(
            "--tls-cert e --tls-key vão juntos: informe o certificado do "
            "servidor e a sua chave privada.");
    if (o.proxyProtocol && o.proxyFrom.isEmpty())
        return QStringLiteral(
            "--proxy-protocol exige --proxy-from CIDR[,CIDR...]: os endereços dos balanceadores, "
            "os únicos de quem o cabeçalho PROXY é aceito.");
    if (!o.proxyFrom.isEmpty() && !o.proxyProtocol)
        return QStringLiteral("--proxy-from vale só com --proxy-protocol");
    if (!o.signInRequired && !r.setUser && !o.listen.host.isLoopback())
        return QStringLiteral(
                   "--auth none só é aceito num endereço local (loopback, como "
                   "127.0.0.1); %1 é alcançável pela rede. Crie usuários com "
                   "--set-user e sirva com entrada de usuário.")
            .arg(o.listen.host.toString());
    return {};
}

}  // namespace

bool parseAddress(const QString& text, Address* address) {
    // The last colon separates the port, so the colons inside an IPv6 host stay with the host:
    // [::1]:8080 gives [::1] and 8080. With no colon the whole text is the port.
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon >= 0 ? text.left(colon) : QStringLiteral("127.0.0.1");
    const QString portText = colon >= 0 ? text.mid(colon + 1) : text;
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    // Both ":21300" and "localhost:21300" mean 127.0.0.1. No name is looked up: setAddress takes
    // numeric addresses only, so any other host name makes the parse fail.
    if (host.isEmpty() || host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    // The range is checked before the cast to quint16, which would turn 70000 into 4464. Port 0
    // passes and lets the system choose a free one. An empty port fails in toUInt.
    if (!ok || value > 65535 || !address->host.setAddress(host)) return false;
    address->text = text;
    address->port = static_cast<quint16>(value);
    return true;
}

std::optional<Options> readOptions(const QStringList& arguments, QString* error) {
    Reading r;
    // The default goes through the same parser, so that text, host and port agree; --listen later
    // replaces all three. The other defaults are in Options itself.
    parseAddress(QStringLiteral("127.0.0.1:21300"), &r.options.listen);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // The only option with a single dash. It returns before conflict runs, so -h works without
        // --database.
        if (arg == QLatin1String("-h")) return r.options.help = true, r.options;
        if (!arg.startsWith(u'-')) {
            *error = QStringLiteral("argumento inesperado: %1").arg(arg);
            return std::nullopt;
        }
        if (!arg.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("opção desconhecida: %1").arg(arg);
            return std::nullopt;
        }
        const qsizetype eq = arg.indexOf(u'=');
        // eq counts from the start of the argument, dashes included: in --threads=4 it is 9, so
        // the name is the 7 characters after the dashes. Without an equals sign the length of -1
        // takes the rest. Only the first one splits, so a value may contain more.
        const QString name = arg.mid(2, eq < 0 ? -1 : eq - 2);
        const OptionSpec* o = find(name);
        if (!o) {
            *error = QStringLiteral("opção desconhecida: --%1").arg(name);
            return std::nullopt;
        }
        QString value;
        // Even an empty value is refused, so "--locked=" is an error.
        if (!o->valueName && eq >= 0) {
            *error = QStringLiteral("a opção --%1 não leva valor").arg(name);
            return std::nullopt;
        }
        if (o->valueName) {
            if (eq < 0 && i + 1 == arguments.size()) {
                *error = QStringLiteral("falta o valor da opção --%1").arg(name);
                return std::nullopt;
            }
            // Without an equals sign the next argument is taken as the value whatever it looks
            // like, even when it begins with dashes, and ++i keeps the loop from reading it again
            // as an option.
            value = eq >= 0 ? arg.mid(eq + 1) : arguments[++i];
        }
        QString why;
        if (!(o->whole ? storeWhole(*o, r, value, &why) : o->store(r, value, &why))) {
            *error = QStringLiteral("--%1: %2").arg(name, why);
            return std::nullopt;
        }
        // Leaves before conflict, so --help and --version need no other option. A mistake in an
        // earlier argument has already been reported by then, and later arguments are not looked
        // at.
        if (r.options.help || r.options.version) return r.options;
        // Only the first one is kept, for conflict to name in its message.
        if (isUserField(*o) && r.userField.isEmpty()) r.userField = QStringLiteral("--") + name;
    }
    if (const QString wrong = conflict(r); !wrong.isEmpty()) {
        *error = wrong;
        return std::nullopt;
    }
    // Options::setUser stays empty otherwise, even though a Reading always holds a UserChange.
    if (r.setUser) r.options.setUser = r.user;
    return r.options;
}

QString helpText() {
    QString text = QStringLiteral(
        "uso: delivery-appserver --database URL [opções]\n"
        "     delivery-appserver --database URL --set-user LOGIN --branch CODIGO [--locked]\n"
        "                        [--name TEXTO] [--inactive]    < senha\n\n"
        "Atende por JSON-RPC 2.0, um objeto JSON por linha, em TCP, os métodos:\n");
    const wire::Method* methods = wire::Methods();
    for (std::size_t i = 0; i < wire::MethodCount(); ++i) {
        // Names are padded to 38 characters so that the summaries line up; a longer name is not
        // cut, it only pushes its summary to the right.
        text += QStringLiteral("  %1 %2\n")
                    .arg(fromUtf8(methods[i].name).leftJustified(38), fromUtf8(methods[i].summary));
    }
    text += QStringLiteral("\nOpções:\n");
    for (const OptionSpec& o : kOptions) {
        QString names = QStringLiteral("--") + QLatin1String(o.name);
        // Matches the -h test in readOptions, which is handled outside the table.
        if (qstrcmp(o.name, "help") == 0) names = QStringLiteral("-h, ") + names;
        if (o.valueName) names += u' ' + QString::fromUtf8(o.valueName);
        text += QStringLiteral("  ") + names + u'\n';
        // The description on lines of its own, indented, of at most 80 columns.
        QString line = QStringLiteral("      ");
        for (const QString& word :
             QString::fromUtf8(o.description).split(u' ', Qt::SkipEmptyParts)) {
            // A size of 6 means the line holds only its indent, so a word too long for any line
            // still goes out without an empty line before it. With 73 columns used, a word of 6
            // letters fits exactly (73 + 1 + 6 = 80) and one of 7 moves to the next line. Sizes
            // count characters decoded from UTF-8, so an accented letter takes one column.
            if (line.size() > 6 && line.size() + 1 + word.size() > 80) {
                text += line + u'\n';
                line = QStringLiteral("      ");
            }
            line += (line.size() > 6 ? QStringLiteral(" ") : QString()) + word;
        }
        // The loop writes a line only when the next word overflows it, so the last one is still
        // pending here.
        text += line + u'\n';
    }
    return text;
}

}  // namespace appserver::program

/*
 * Runs the built host and application server as child processes and checks their exit code,
 * standard output and standard error. The tests go through RunProgram, which alters a copy of the
 * inherited environment, so a test can take the display away or point the settings lookup at a
 * temporary folder. The settings tests rely on a file with a bad timeout: the host stops on it and
 * names it, and that tells which file was read.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <optional>

namespace {

// exit stays -1 unless the program ended normally, so a run that failed to finish cannot match the
// 0 or 2 the tests expect.
struct Result {
    int exit = -1;
    QString out, err;
};

// Runs a program with the environment changed as given (an empty value removes the variable).
Result RunProgram(const QString& program, const QStringList& args,
                  const std::map<QString, QString>& env = {}, const QString& dir = QString()) {
    // Starting from the inherited environment keeps what the programs need to load and run; only
    // the variables in env differ.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env) {
        if (value.isEmpty())
            e.remove(name);
        else
            e.insert(name, value);
    }
    QProcess p;
    p.setProcessEnvironment(e);
    // With an empty dir the child runs in the test's own working directory.
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    p.start(program, args);
    Result r;
    // The wait also returns false for a program that could not be started; exit is -1 in that case
    // too.
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed child to be gone before p is destroyed, since a QProcess must not
        // be destroyed while its child still runs.
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    // exitCode() means nothing after a crash, so a crash is reported as -1.
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // QProcess buffers both channels during the wait above, so long output neither blocks the
    // child nor gets lost before it is read here.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

const QString kHost = QStringLiteral(DELIVERY_HOST_BIN);
const QString kServer = QStringLiteral(DELIVERY_APPSERVER_BIN);

// Without any display: --version and --help must not need one.
const std::map<QString, QString> kNoDisplay = {{QStringLiteral("QT_QPA_PLATFORM"), QString()},
                                               {QStringLiteral("DISPLAY"), QString()},
                                               {QStringLiteral("WAYLAND_DISPLAY"), QString()}};

// Creates the missing parent folders first, because QFile does not. An empty text succeeds, as 0
// bytes written equals a size of 0.
bool Write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

TEST(Programs, VersionIsTheProjectsOnStandardOutput) {
    for (const auto& [program, name] :
         {std::pair{kHost, "delivery-host"}, std::pair{kServer, "delivery-appserver"}}) {
        SCOPED_TRACE(name);
        const Result r = RunProgram(program, {QStringLiteral("--version")}, kNoDisplay);
        EXPECT_EQ(r.exit, 0) << r.err.toStdString();
        // The whole output is compared, so one extra line or a missing newline fails. With
        // DELIVERY_VERSION "1.2.3" the host must print "delivery-host 1.2.3" and a newline.
        EXPECT_EQ(r.out.toStdString(), std::string(name) + " " DELIVERY_VERSION "\n");
        EXPECT_EQ(r.err.toStdString(), "");
    }
}

TEST(Programs, HelpListsTheOptionsOnStandardOutput) {
    QTemporaryDir tmp;
    std::map<QString, QString> env = kNoDisplay;
    // Makes the user's settings path in the help predictable. Nothing is written there: the help
    // must list the place even when no file exists.
    env[QStringLiteral("XDG_CONFIG_HOME")] = tmp.filePath(QStringLiteral("config"));
    const struct {
        QString program;
        QString option;
        QStringList wanted;
    } cases[] = {
        {kHost,
         QStringLiteral("--help"),
         {QStringLiteral("uso: delivery-host"), QStringLiteral("--settings ARQUIVO"),
          QStringLiteral("--script ROTEIRO"), QStringLiteral("--trace"),
          QStringLiteral("--report-out PASTA"), QStringLiteral("--version"),
          // The places it looks for settings, the user's first.
          tmp.filePath(QStringLiteral("config/delivery-host/settings.ini")) + u'\n',
          QStringLiteral("/etc/delivery-host/settings.ini")}},
        {kHost, QStringLiteral("-h"), {QStringLiteral("uso: delivery-host")}},
        {kServer,
         QStringLiteral("--help"),
         {QStringLiteral("--database"), QStringLiteral("--listen"), QStringLiteral("--version")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.program + u' ' + c.option).toStdString());
        const Result r = RunProgram(c.program, {c.option}, env);
        EXPECT_EQ(r.exit, 0) << r.err.toStdString();
        // Only fragments are looked for, so the rest of the help text can change freely.
        for (const QString& w : c.wanted) EXPECT_TRUE(r.out.contains(w)) << w.toStdString();
        EXPECT_EQ(r.err.toStdString(), "");
    }
    const Result host = RunProgram(kHost, {QStringLiteral("--help")}, env);
    // The shorter text also occurs inside the /etc path, 4 characters after its start. If /etc
    // were listed first, the left index would be the right one plus 4 and the check would fail; if
    // /etc were missing, the right side would be -1 and fail too.
    EXPECT_LT(host.out.indexOf(QStringLiteral("/delivery-host/settings.ini")),
              host.out.indexOf(QStringLiteral("/etc/delivery-host/settings.ini")));
}

// An option without its value, one with an empty value and one that takes none are told apart from
// unknown options and stray arguments, each by its own message.
TEST(HostCommandLine, WrongOnesAreToldAndEndWithCode2) {
    const struct {
        QStringList args;
        const char* told;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "delivery-host: opção desconhecida: --bogus"},
        {{QStringLiteral("-x")}, "delivery-host: opção desconhecida: -x"},
        {{QStringLiteral("--settings")}, "delivery-host: falta o valor da opção --settings"},
        {{QStringLiteral("--settings=")}, "delivery-host: falta o valor da opção --settings"},
        {{QStringLiteral("--script"), QStringLiteral("")},
         "delivery-host: falta o valor da opção --script"},
        {{QStringLiteral("--trace=yes")}, "delivery-host: a opção --trace não leva valor"},
        {{QStringLiteral("settings.ini")}, "delivery-host: argumento inesperado: settings.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = RunProgram(kHost, c.args, kNoDisplay);
        EXPECT_EQ(r.exit, 2);
        // The newline after the message makes this a match of the complete first line, not just of
        // its beginning.
        EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.told) + u'\n')) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("uso: delivery-host"))) << r.err.toStdString();
        // Here the usage text goes to standard error; only a help that was asked for goes to
        // standard output.
        EXPECT_EQ(r.out.toStdString(), "");
    }
}

// A settings file the host stops on, naming it: shows which file it read.
const QByteArray kTellsItsName = "[server]\ntimeout=never\n";
// Differs from the file above only in its timeout being a number, so the value alone decides
// between exit code 0 and 2.
const QByteArray kGood = "[server]\ntimeout=5\n";

// The colon closes the path, so a longer path that merely begins with this one does not match.
QString ReadFrom(const QString& path) {
    return QStringLiteral("no arquivo de configuração ") + path + u':';
}

TEST(HostCommandLine, SettingsFileGivenWithOrWithoutEquals) {
    QTemporaryDir tmp;
    const QString script = tmp.filePath(QStringLiteral("empty.script"));
    const QString good = tmp.filePath(QStringLiteral("good.ini"));
    const QString bad = tmp.filePath(QStringLiteral("bad.ini"));
    // The empty script gives the host nothing to do, which lets a run with good settings end by
    // itself with code 0.
    ASSERT_TRUE(Write(script, "") && Write(good, kGood) && Write(bad, kTellsItsName));
    // No display but the one named by Qt's own option, which must still reach Qt.
    const std::map<QString, QString>& env = kNoDisplay;
    // Four runs: each file with both spellings. The bad file proves that the path given was really
    // read, which exit code 0 alone would not.
    for (const QString& file : {good, bad}) {
        for (const QStringList& given : {QStringList{QStringLiteral("--settings=") + file},
                                         QStringList{QStringLiteral("--settings"), file}}) {
            const QStringList args =
                given + QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                    QStringLiteral("--script"), script};
            SCOPED_TRACE(args.join(u' ').toStdString());
            const Result r = RunProgram(kHost, args, env);
            if (file == good) {
                EXPECT_EQ(r.exit, 0) << r.err.toStdString();
            } else {
                EXPECT_EQ(r.exit, 2);
                EXPECT_TRUE(r.err.contains(ReadFrom(bad))) << r.err.toStdString();
            }
        }
    }
}

TEST(HostSettingsLookup, UsersOwnFirstThenTheMachines) {
    const struct {
        const char* name;
        bool xdgConfigHome;  // false: only HOME is set, so ~/.config
        bool user;           // a file in the user's place
        bool machine;        // a file in the machine's place ($XDG_CONFIG_DIRS)
        const char* read;    // "user", "machine"
    } cases[] = {
        {"user's under XDG_CONFIG_HOME", true, true, false, "user"},
        {"user's under ~/.config", false, true, false, "user"},
        {"machine's", true, false, true, "machine"},
        {"user's before the machine's", true, true, true, "user"},
        {"user's under ~/.config before the machine's", false, true, true, "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString home = tmp.filePath(QStringLiteral("home"));
        // Must agree with the environment below: without XDG_CONFIG_HOME the user's place is
        // .config under HOME.
        const QString userDir = c.xdgConfigHome ? tmp.filePath(QStringLiteral("config"))
                                                : home + QStringLiteral("/.config");
        const QString machineDir = tmp.filePath(QStringLiteral("xdg"));
        const QString userFile = userDir + QStringLiteral("/delivery-host/settings.ini");
        const QString machineFile = machineDir + QStringLiteral("/delivery-host/settings.ini");
        if (c.user) {
            // Both places get the same bad text, so whichever file is read first stops the host
            // and names itself.
            ASSERT_TRUE(Write(userFile, kTellsItsName));
        }
        if (c.machine) {
            ASSERT_TRUE(Write(machineFile, kTellsItsName));
        }
        // Cases that put no file under home would otherwise run with a HOME that does not exist.
        QDir().mkpath(home);
        // The empty XDG_CONFIG_HOME makes RunProgram remove the variable; an inherited value would
        // hide the ~/.config case.
        const std::map<QString, QString> env = {
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
            {QStringLiteral("HOME"), home},
            {QStringLiteral("XDG_CONFIG_HOME"), c.xdgConfigHome ? userDir : QString()},
            {QStringLiteral("XDG_CONFIG_DIRS"), machineDir}};
        // none.script is never created: these runs are expected to end at the settings file.
        const Result r = RunProgram(
            kHost, {QStringLiteral("--script"), QStringLiteral("none.script")}, env, tmp.path());
        EXPECT_EQ(r.exit, 2);
        const QString read =
            QString::fromLatin1(c.read) == QLatin1String("user") ? userFile : machineFile;
        EXPECT_TRUE(r.err.contains(ReadFrom(read))) << r.err.toStdString();
    }
}

TEST(HostSettingsLookup, NoneFoundTellsWhereItLooked) {
    // The /etc path is fixed, unlike the other two places, so a real file there would be found and
    // the message under test would not appear.
    if (QFileInfo::exists(QStringLiteral("/etc/delivery-host/settings.ini")))
        GTEST_SKIP() << "this machine has /etc/delivery-host/settings.ini";
    QTemporaryDir tmp;
    const QString user = tmp.filePath(QStringLiteral("config"));
    const QString machine = tmp.filePath(QStringLiteral("xdg"));
    // A folder of that name is no settings file.
    QDir().mkpath(user + QStringLiteral("/delivery-host/settings.ini"));
    const Result r = RunProgram(kHost, {QStringLiteral("--script"), QStringLiteral("none.script")},
                                {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                                 {QStringLiteral("XDG_CONFIG_HOME"), user},
                                 {QStringLiteral("XDG_CONFIG_DIRS"), machine}},
                                tmp.path());
    EXPECT_EQ(r.exit, 2);
    // The full sentence fixes the order of the search as well: the user's place, the machine's,
    // then /etc.
    const QString told =
        QStringLiteral("Nenhum arquivo de configuração foi encontrado. Procurado em: ") + user +
        QStringLiteral("/delivery-host/settings.ini, ") + machine +
        QStringLiteral(
            "/delivery-host/settings.ini, /etc/delivery-host/settings.ini. Crie um "
            "deles ou informe o arquivo com --settings ARQUIVO.\n");
    EXPECT_TRUE(r.err.contains(told)) << r.err.toStdString();
}

}  // namespace

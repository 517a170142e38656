// The host library's routines and the settings that the user-context functions read.
#include <QTemporaryDir>
#include <fstream>

#include "Support.h"
#include "host/lib/HostRoutines.h"
#include "host/lib/Messages.h"
#include "host/lib/UserContext.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Settings.h"

namespace ctltest {
namespace {

// A key to look up and the text that must come back, where "" stands for no text.
struct MsgCase {
    const char* key;
    const char* text;
};
// The quotes make blanks visible, as in the key "Espaço " with its trailing space.
void PrintTo(const MsgCase& c, std::ostream* os) {
    *os << '"' << c.key << '"';
}

// The rows are chosen to trip a careless search. A row splits at its first bar, so
// "Formato|dd|mm|aaaa" is the key Formato with the text "dd|mm|aaaa". FilInv stands before Fil, so
// comparing just the start of a row would give the wrong text for Fil, and a second Fil row comes
// later.
class MessageTable : public ::testing::TestWithParam<MsgCase> {
  protected:
    MessageTable() {
        table.Messages = {"FilInv|Filial inválida.",
                          "Fil|Filial deve ser informada.",
                          "Sit|",
                          "Sit1|Aberto",
                          "Sit3|Cancelado",
                          "Formato|dd|mm|aaaa",
                          "Fil|segunda linha da mesma chave",
                          "linha sem barra",
                          "Espaço |com espaço na chave",
                          "Nao_dados|Não há dados a serem listados. %s"};
    }
    host::TMessages table{nullptr};
};

// A missing key and a key with an empty text both give "", so a caller cannot tell Sit from Sit9
// by the result.
TEST_P(MessageTable, GivesTheTextOfTheRowWhoseKeyIsTheArgument) {
    EXPECT_EQ(table.Msg(GetParam().key), GetParam().text);
}

// Of the two Fil rows the first wins. The row without a bar has no text, so asking for it whole
// gives "" and not the row itself.
INSTANTIATE_TEST_SUITE_P(
    Keys, MessageTable,
    ::testing::Values(MsgCase{"Fil", "Filial deve ser informada."},  // a prefix of FilInv, after it
                      MsgCase{"FilInv", "Filial inválida."},
                      MsgCase{"Fi", ""},       // a prefix of a key
                      MsgCase{"FilInvX", ""},  // longer than a key
                      MsgCase{"fil", ""},      // keys keep their case
                      MsgCase{"Sit", ""},      // a row with an empty text
                      MsgCase{"Sit1", "Aberto"}, MsgCase{"Sit3", "Cancelado"},
                      MsgCase{"Sit9", ""},               // missing key
                      MsgCase{"Formato", "dd|mm|aaaa"},  // bars inside the text
                      MsgCase{"linha sem barra", ""}, MsgCase{"Espaço ", "com espaço na chave"},
                      MsgCase{"Espaço", ""},
                      MsgCase{"Nao_dados", "Não há dados a serem listados. %s"}));  // unaltered

// The code as typed, the width wanted and the code that must come out.
struct AjustaCase {
    const char* text;
    int width;
    const char* result;
};
void PrintTo(const AjustaCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class AjustaWidth : public ::testing::TestWithParam<AjustaCase> {};

// Outer blanks go first and zeros are then put on the left up to the width: " 12 " becomes "12"
// and then "0012". A longer code is not cut, so "12345" keeps its five characters at width 4.
TEST_P(AjustaWidth, BringsTheCodeToTheWidth) {
    EXPECT_EQ(host::Ajusta(GetParam().text, GetParam().width), GetParam().result);
}

// Blank input stays empty instead of turning into "0000", so a code nobody filled in does not pass
// for a real one. "Não" has three characters but four bytes in UTF-8; a count of bytes would find
// it wide enough and add no zero.
INSTANTIATE_TEST_SUITE_P(
    Codes, AjustaWidth,
    ::testing::Values(AjustaCase{"1", 4, "0001"}, AjustaCase{"01", 4, "0001"},
                      AjustaCase{" 12 ", 4, "0012"}, AjustaCase{"123", 4, "0123"},
                      AjustaCase{"0001", 4, "0001"}, AjustaCase{"ABCD", 4, "ABCD"},
                      AjustaCase{"AB", 4, "00AB"}, AjustaCase{"12345", 4, "12345"},
                      AjustaCase{"", 4, ""}, AjustaCase{"   ", 4, ""},
                      AjustaCase{"Não", 4, "0Não"},  // characters, not bytes
                      AjustaCase{"7", 0, "7"}));

// Tabs and line ends are blanks too, and one other character anywhere makes the text count as
// filled. The "ã" checks that bytes outside ASCII are not taken for blanks.
TEST(EmptyString, BlanksCountAsEmpty) {
    for (const char* t : {"", " ", "    ", "\t", " \t \r\n"})
        EXPECT_TRUE(host::EmptyString(t)) << '"' << t << '"';
    for (const char* t : {"a", " a", "a ", "0", "  .  ", "ã"})
        EXPECT_FALSE(host::EmptyString(t)) << '"' << t << '"';
}

// The box appears whatever the flag says; the flag decides whether EAbort follows and ends the
// caller's work.
TEST(MensErro, ShowsAnErrorBoxAndRaisesTheSilentExceptionOnlyWhenAsked) {
    DialogScope dialogs;
    EXPECT_THROW(host::MensErro("Filial deve ser informada.", true), host::EAbort);
    EXPECT_NO_THROW(host::MensErro("Aviso apenas.", false));
    // Two messages prove that the first call showed its box before it threw.
    ASSERT_EQ(dialogs->messages.size(), 2u);
    EXPECT_EQ(dialogs->messages[0].text, "Filial deve ser informada.");
    EXPECT_EQ(dialogs->messages[0].type, host::TMsgDlgType::mtError);
    EXPECT_EQ(dialogs->messages[1].text, "Aviso apenas.");
    // The exception that follows the box must not be reported as a second dialog.
    EXPECT_TRUE(dialogs->exceptions.empty());
}

// --- settings ----------------------------------------------------------------------------------

class SettingsTest : public ::testing::Test {
  protected:
    // Points the settings at a file in a fresh folder, which does not exist until a test writes
    // it. The path is shared by the whole process, so the earlier one is kept for TearDown to put
    // back.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = host::TSettings::File();
        path = dir.filePath("host.ini").toStdString();
        host::TSettings::SetFile(path);
    }
    void TearDown() override { host::TSettings::SetFile(previous); }
    // Opening cuts the old file to nothing, so no key of an earlier Write survives. The stream is
    // a temporary and closes at the end of the statement, which puts the text on disk before the
    // next read.
    void Write(const std::string& text) { std::ofstream(path) << text; }
    // The message of the ESettingsError that f raises, or "" when it raises none.
    static std::string ErrorOf(const std::function<void()>& f) {
        // Other exception types pass through and fail the test, so "" really means that f returned
        // normally.
        try {
            f();
        } catch (const host::ESettingsError& e) {
            return e.Message();
        }
        return {};
    }

    // The folder and the files in it are deleted together with the fixture.
    QTemporaryDir dir;
    std::string path, previous;
};

const char* kGood = "[user]\nbranch=0001\nlocked=true\n[server]\nhost=127.0.0.1\nport=21300\n";

TEST_F(SettingsTest, UserContextAnswersFromTheFile) {
    Write(kGood);
    EXPECT_EQ(host::FiliProc(), "0001");
    EXPECT_TRUE(host::ModuFili());
    EXPECT_EQ(host::WebURL(), "127.0.0.1");
    EXPECT_EQ(host::WebPort(), 21300);
}

// No value may be kept between calls: the file changes under the same path, without a new SetFile,
// and the next call must show the new branch, lock and port.
TEST_F(SettingsTest, EveryCallReadsTheFileAgain) {
    Write(kGood);
    EXPECT_EQ(host::FiliProc(), "0001");
    Write("[user]\nbranch=0002\nlocked=false\n[server]\nhost=::1\nport=1\n");
    EXPECT_EQ(host::FiliProc(), "0002");
    EXPECT_FALSE(host::ModuFili());
    EXPECT_EQ(host::WebPort(), 1);
}

// Without a tls key the answer is "", the same as with tls=false, even though ca is set. With
// tls=true the relative name is joined to the folder of the settings file, not to the working
// directory.
TEST_F(SettingsTest, TheCaFileCountsFromTheSettingsFolderAndOnlyWithTls) {
    // The certificate file has to exist before the last read, because with TLS on a ca that is not
    // there is an error.
    std::ofstream(dir.filePath("ca.crt").toStdString()) << "-----BEGIN CERTIFICATE-----\n";
    Write("[server]\nca=ca.crt\n");
    EXPECT_EQ(host::WebCaFile(), "");
    Write("[server]\ntls=false\nca=ca.crt\n");
    EXPECT_EQ(host::WebCaFile(), "");
    Write("[server]\ntls=true\nca=ca.crt\n");
    EXPECT_EQ(host::WebCaFile(), dir.filePath("ca.crt").toStdString());
}

// SetFile accepts a path where nothing exists; the error comes when something reads or checks the
// settings.
TEST_F(SettingsTest, MissingFileIsAnErrorNamingTheFile) {
    host::TSettings::SetFile(dir.filePath("nao-existe.ini").toStdString());
    // Each lambda has a type of its own, so they are wrapped in std::function to stand in one
    // list.
    for (auto f : {std::function<void()>([] { host::FiliProc(); }),
                   std::function<void()>([] { host::WebPort(); }),
                   std::function<void()>([] { host::TSettings::Check(); })}) {
        std::string m = ErrorOf(f);
        EXPECT_NE(m.find(host::TSettings::File()), std::string::npos) << m;
    }
}

// A settings file with one bad or missing value, the call that must trip over it, and what its
// message has to contain.
struct BadValue {
    const char* name;
    const char* file;
    std::function<void()> read;
    const char* key;    // as the message names it
    const char* value;  // the bad value, quoted in the message; "" when missing
};
void PrintTo(const BadValue& c, std::ostream* os) {
    *os << c.name;
}

class BadSetting : public SettingsTest, public ::testing::WithParamInterface<BadValue> {};

// The message must let a user find the mistake: which file, which section and key, and what was
// written there. For a missing key the value is "", which find reports at position 0, so those
// rows check just the file and the key.
TEST_P(BadSetting, IsAnErrorNamingTheFileAndTheKey) {
    Write(GetParam().file);
    std::string m = ErrorOf(GetParam().read);
    // ErrorOf gives "" when nothing was thrown; stopping here keeps the three searches below from
    // adding noise.
    ASSERT_FALSE(m.empty()) << "no ESettingsError";
    EXPECT_NE(m.find(path), std::string::npos) << m;
    EXPECT_NE(m.find(GetParam().key), std::string::npos) << m;
    EXPECT_NE(m.find(GetParam().value), std::string::npos) << m;
}

// Port 70000 is over 65535, the highest TCP port, and 0 is refused as well, while the test above
// accepts 1. "sim" is no boolean although the texts are Portuguese. With tls=true and no ca the
// key blamed is ca, since that is the one to fill in.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSetting,
    ::testing::Values(
        BadValue{"PortNotANumber", "[server]\nhost=h\nport=abc\n", [] { host::WebPort(); },
                 "[server] port", "abc"},
        BadValue{"PortOutOfRange", "[server]\nport=70000\n", [] { host::WebPort(); },
                 "[server] port", "70000"},
        BadValue{"PortZero", "[server]\nport=0\n", [] { host::WebPort(); }, "[server] port", "0"},
        BadValue{"PortMissing", "[server]\nhost=h\n", [] { host::WebPort(); }, "[server] port", ""},
        BadValue{"LockedNotABoolean", "[user]\nbranch=0001\nlocked=maybe\n",
                 [] { host::ModuFili(); }, "[user] locked", "maybe"},
        BadValue{"BranchMissing", "[user]\nlocked=true\n", [] { host::FiliProc(); },
                 "[user] branch", ""},
        BadValue{"HostMissing", "[server]\nport=1\n", [] { host::WebURL(); }, "[server] host", ""},
        BadValue{"TlsNotABoolean", "[server]\ntls=sim\n", [] { host::WebCaFile(); }, "[server] tls",
                 "sim"},
        BadValue{"TlsWithoutCa", "[server]\ntls=true\n", [] { host::WebCaFile(); }, "[server] ca",
                 ""},
        BadValue{"TlsCaNotThere", "[server]\ntls=true\nca=nao-existe.crt\n",
                 [] { host::WebCaFile(); }, "[server] ca", "nao-existe.crt"}),
    [](const ::testing::TestParamInfo<BadValue>& i) { return i.param.name; });

}  // namespace
}  // namespace ctltest

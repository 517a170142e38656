// Every message key the screen names in its code is in its form's message table: a mistyped key
// would otherwise show an empty message. The keys are read from the screen's source, each call
// of the message table sorted into a key written whole, a key built at run time from a written
// head ("Sit" + the situation's code), or the key a helper was handed by its callers.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <map>
#include <string>
#include <vector>

#include "host/formdesc/FormParser.h"
#include "host/lib/Messages.h"

namespace {

const QString kSource = QStringLiteral(DELIVERY_SOURCE_DIR "/Cli_Ate01300/EspDelivery.cpp");
const QString kForm = QStringLiteral(DELIVERY_SOURCE_DIR "/Cli_Ate01300/EspDelivery.form");

QString Read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    return QString::fromUtf8(f.readAll());
}

int LineOf(const QString& text, qsizetype at) {
    return static_cast<int>(text.left(at).count('\n')) + 1;
}

// The helper that rejects a field with a message: its second argument is a key.
const char* const kKeyHelper = "Rejeita";

struct TNamed {
    std::map<std::string, int> whole;  // key → the line naming it
    std::map<std::string, int> heads;  // head of a built key → the line building it
    std::vector<int> unsorted;         // lines of calls that fit none of the forms
};

TNamed KeysNamedIn(const QString& code) {
    TNamed named;
    const QRegularExpression call(QStringLiteral(R"re(Msg\(\s*([^)]*)\))re"));
    const QRegularExpression whole(QStringLiteral(R"re(^"([^"]+)"\s*$)re"));
    const QRegularExpression head(QStringLiteral(R"re(^"([^"]+)"\s*\+)re"));
    // The helper's parameter, passed on unchanged: its callers name the keys.
    const QRegularExpression passed(QStringLiteral(R"re(^chave\s*$)re"));
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        const QString argument = m.captured(1);
        const int line = LineOf(code, m.capturedStart());
        if (auto w = whole.match(argument); w.hasMatch())
            named.whole.emplace(w.captured(1).toStdString(), line);
        else if (auto h = head.match(argument); h.hasMatch())
            named.heads.emplace(h.captured(1).toStdString(), line);
        else if (!passed.match(argument).hasMatch())
            named.unsorted.push_back(line);
    }
    const QRegularExpression helper(QString::fromLatin1(kKeyHelper) +
                                    QStringLiteral(R"re(\(\s*[^,()]+,\s*"([^"]+)"\s*\))re"));
    for (auto it = helper.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        named.whole.emplace(m.captured(1).toStdString(), LineOf(code, m.capturedStart()));
    }
    return named;
}

// The form's message table into table, as the screen's component holds it.
void ReadTable(const QString& form, host::TMessages& table) {
    const host::FormDescription d =
        host::ParseFormDescription(form.toStdString(), kForm.toStdString());
    std::vector<const host::FormNode*> nodes{&d.root};
    while (!nodes.empty()) {
        const host::FormNode* n = nodes.back();
        nodes.pop_back();
        for (const host::FormNode& c : n->children) nodes.push_back(&c);
        if (n->name != "msgPadrao") continue;
        for (const host::FormProperty& p : n->properties)
            if (p.name == "Messages")
                for (const host::FormValue& row : p.value.items) table.Messages.push_back(row.text);
    }
}

std::string Where(int line) {
    return "Cli_Ate01300/EspDelivery.cpp:" + std::to_string(line);
}

TEST(MessageKeys, EveryKeyTheScreenNamesIsInItsMessageTable) {
    const TNamed named = KeysNamedIn(Read(kSource));
    host::TMessages table{nullptr};
    ReadTable(Read(kForm), table);
    ASSERT_FALSE(table.Messages.empty()) << "no message table msgPadrao in EspDelivery.form";
    for (int line : named.unsorted)
        ADD_FAILURE() << Where(line)
                      << ": a message key this test cannot read; write it whole, as a written "
                         "head followed by + , or through "
                      << kKeyHelper;
    // The scan found the helper's callers, not only the calls of the table itself.
    EXPECT_TRUE(
        Read(kSource).contains(QString::fromLatin1(kKeyHelper) +
                               QStringLiteral("(TWinControl* campo, const std::string& chave)")))
        << "the helper " << kKeyHelper << " changed: make this test read its keys anew";
    EXPECT_TRUE(named.whole.count("DtIni_Deve")) << "the helper's keys were not found";
    for (const auto& [key, line] : named.whole)
        EXPECT_FALSE(table.Msg(key).empty())
            << Where(line) << " names the message key " << key
            << ", which the message table of EspDelivery.form does not hold";
    ASSERT_EQ(named.heads.count("Sit"), 1u);
    for (const auto& [head, line] : named.heads) {
        bool some = false;
        for (const std::string& row : table.Messages) some = some || row.rfind(head, 0) == 0;
        EXPECT_TRUE(some) << Where(line) << " builds message keys from " << head
                          << ", and the table holds none that begin so";
    }
}

// A key built at run time that the table lacks keeps its answer: the empty text, so a situation
// without a row shows nothing.
TEST(MessageKeys, ABuiltKeyTheTableLacksGivesTheEmptyText) {
    host::TMessages table{nullptr};
    ReadTable(Read(kForm), table);
    EXPECT_EQ(table.Msg("Sit1"), "Nf");
    for (const char* key : {"Sit", "Sit0", "Sit4", "Sit9", "Sit10"})
        EXPECT_EQ(table.Msg(key), "") << key;
}

}  // namespace

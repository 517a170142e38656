// The server runs its own copy of each query of the screen's shared data module (Data.OpenQuery):
// that copy is the form description's, line for line, its parameters and its fields too. A query
// changed in the form and not on the server (or the other way) fails here.
#include <gtest/gtest.h>

#include <QFile>
#include <string>
#include <vector>

#include "appserver/methods/namedquery.h"
#include "host/formdesc/FormParser.h"

namespace {

// The macro must expand to a string literal, since it is joined to the path at compile time.
const char* const kForm = DELIVERY_SOURCE_DIR "/Cli_Ate01300/EspDelivery.form";

// Names compare exactly, case included, and the first match wins. The pointer points into the
// node, so it lasts only as long as the description.
const host::FormProperty* PropertyOf(const host::FormNode& node, const std::string& name) {
    for (const host::FormProperty& p : node.properties)
        if (p.name == name) return &p;
    return nullptr;
}

// The form's queries of the shared data module, as the server must hold them.
std::vector<const host::FormNode*> FormQueries(const host::FormDescription& d) {
    std::vector<const host::FormNode*> queries;
    // An explicit stack walks the whole tree, so queries nested at any depth are found. The
    // pointers refer into d, which must outlive the result. Siblings come out last first, which is
    // harmless because queries are matched by name.
    std::vector<const host::FormNode*> nodes{&d.root};
    while (!nodes.empty()) {
        const host::FormNode* n = nodes.back();
        nodes.pop_back();
        for (const host::FormNode& c : n->children) nodes.push_back(&c);
        if (n->className == "TADOIBQuery") queries.push_back(n);
    }
    return queries;
}

const appserver::NamedQuery* ServerQuery(const std::string& name) {
    for (const appserver::NamedQuery& q : appserver::namedQueries())
        if (q.name == name) return &q;
    return nullptr;
}

TEST(NamedQueries, TheServersCopyIsTheFormsQuery) {
    QFile file(QString::fromLatin1(kForm));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << kForm;
    const host::FormDescription d = host::ParseFormDescription(file.readAll().toStdString(), kForm);
    const std::vector<const host::FormNode*> queries = FormQueries(d);
    // Without this check an empty list would skip the loop below and compare no SQL at all.
    ASSERT_FALSE(queries.empty()) << "no TADOIBQuery in " << kForm;
    for (const host::FormNode* node : queries) {
        SCOPED_TRACE(node->name);
        const appserver::NamedQuery* server = ServerQuery(node->name);
        // The pointer is dereferenced below, so a missing copy ends the whole test here instead of
        // moving on to the next query.
        ASSERT_NE(server, nullptr) << "the server has no copy of the form's query";

        const host::FormProperty* sql = PropertyOf(*node, "SQL");
        ASSERT_NE(sql, nullptr);
        // Both sides become vectors of std::string, so text is compared rather than pointers, and
        // the number and order of lines count too.
        std::vector<std::string> formLines, serverLines(server->sql.begin(), server->sql.end());
        for (const host::FormValue& line : sql->value.items) formLines.push_back(line.text);
        EXPECT_EQ(serverLines, formLines);

        std::vector<std::string> formParams,
            serverParams(server->params.begin(), server->params.end());
        // A query without Params leaves the list empty, so the server's copy must then have no
        // parameters either.
        if (const host::FormProperty* params = PropertyOf(*node, "Params"))
            for (const host::FormValue& p : params->value.items)
                for (const host::FormProperty& m : p.members)
                    if (m.name == "Name") formParams.push_back(m.value.text);
        EXPECT_EQ(serverParams, formParams);

        std::vector<std::string> formFields, serverFields;
        for (const host::FormNode& field : node->children) {
            const host::FormProperty* name = PropertyOf(field, "FieldName");
            const host::FormProperty* size = PropertyOf(field, "Size");
            // A field CDFILIAL of Size 4 becomes "CDFILIAL 4"; without a Size it becomes "CDFILIAL
            // 0", so the server must hold 0 there. Children without a FieldName are skipped.
            if (name)
                formFields.push_back(name->value.text + " " +
                                     std::to_string(size ? size->value.integer : 0));
        }
        for (const appserver::NamedQuery::Field& f : server->fields)
            serverFields.push_back(std::string(f.name) + " " + std::to_string(f.size));
        EXPECT_EQ(serverFields, formFields);
        // The index is checked before it is used on the next line.
        ASSERT_LT(server->branchField, server->fields.size());
        EXPECT_EQ(server->fields[server->branchField].name, "CDFILIAL");
    }
    // The loop above starts from the form's queries, so only this one notices a server query that
    // the form lacks.
    for (const appserver::NamedQuery& q : appserver::namedQueries()) {
        bool inForm = false;
        for (const host::FormNode* node : queries) inForm = inForm || node->name == q.name;
        EXPECT_TRUE(inForm) << q.name << " is not a query of the form";
    }
}

}  // namespace

/*
 * Takes a PostgreSQL URL apart with libpq's own parser and rebuilds it in a form that can be shown
 * without the password. parsePostgresUrl looks for stray @ signs before libpq sees the text, then
 * sorts the parsed settings into fields, accepted options and refused ones. It builds printable
 * before it reports a bad port or option, so the caller has something to show with the message.
 * driverOptions and hasOption read only the accepted options.
 */
#include "PgUrl.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>

namespace wire {

// The views point at string literals, so they stay valid for the whole run. A keyword added here
// reaches the driver's option string as soon as its value passes isPlainValue.
const std::vector<std::string_view> kPostgresOptions = {
    "sslmode", "connect_timeout", "application_name",    "sslrootcert",
    "sslcert", "sslkey",          "target_session_attrs"};

namespace {

// One fixed text for both kinds of unreadable URL, so that the message quotes nothing from the URL
// itself.
constexpr const char* kUnreadable =
    "o endereço não pôde ser lido; no usuário, na senha e no nome do banco escreva @ como %40, "
    "/ como %2F, ? como %3F e % como %25";

std::string percentEncoded(std::string_view text, std::string_view keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           keep.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // '@' is byte 0x40: the high half gives '4', the low half '0', hence %40. The byte is
            // unsigned, so one from 0x80 up cannot give a negative index; a UTF-8 "é" becomes
            // %C3%A9.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Qt's driver joins the options into one libpq connection string: only plain values, so that
// a value can never carry a second setting.
bool isPlainValue(std::string_view value) {
    // An empty value passes. ';' and '=', the separators driverOptions writes, do not.
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '/' || c == '-';
    });
}

bool validPort(const std::string& text, int& port) {
    // The length limit keeps std::stoi within range: at most 99999 reaches it.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    // The port is already written when the range test fails ("70000" leaves 70000 there), so it
    // counts only when the result is true.
    return port >= 1 && port <= 65535;
}

}  // namespace

bool isPostgresUrl(std::string_view url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string PostgresUrl::driverOptions() const {
    std::string joined;
    for (const auto& [key, value] : options)
        joined += (joined.empty() ? "" : ";") + key + "=" + value;
    return joined;
}

bool PostgresUrl::hasOption(std::string_view keyword) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto& option) { return option.first == keyword; });
}

bool parsePostgresUrl(const std::string& url, PostgresUrl& out, std::string& problem) {
    // Clears what an earlier call left, since a refusal returns with the fields filled so far.
    out = PostgresUrl{};
    if (!isPostgresUrl(url)) {
        problem = "o endereço não começa por postgresql://";
        return false;
    }
    const std::size_t start = url.find("://") + 3;
    // Stands for the refusals that come before the URL has been split, when no part of it is known
    // to be free of the password.
    out.printable = url.substr(0, start) + "…";
    // libpq ends user and password at the first @ before any /; an @ anywhere after that is a
    // password written without its escapes, which libpq would read as host, port or database
    // name, and so show.
    std::size_t after = url.find_first_of("@/", start);
    after = after != std::string::npos && url[after] == '@' ? after + 1 : start;
    if (url.find('@', after) != std::string::npos) {
        problem = kUnreadable;
        return false;
    }
    // libpq's own reasons quote the part it could not read, which may be the password.
    char* reason = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> parsed(
        PQconninfoParse(url.c_str(), &reason), PQconninfoFree);
    if (reason) PQfreemem(reason);
    // The null result decides, not the reason, which libpq can leave null when it runs out of
    // memory.
    if (!parsed) {
        problem = kUnreadable;
        return false;
    }

    std::string portText, refused, notPlain;
    std::vector<std::pair<std::string, std::string>> shownOptions;
    for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o) {
        // PQconninfoParse lists every keyword it knows and leaves val null for those the URL did
        // not give; without this skip they would be refused as options.
        if (!o->val) continue;
        const std::string_view key = o->keyword;
        const std::string value = o->val;
        if (key == "host") {
            out.host = value;
        } else if (key == "port") {
            portText = value;
        } else if (key == "user") {
            out.user = value;
        } else if (key == "password") {
            out.password = value;
        } else if (key == "dbname") {
            out.dbname = value;
        } else {
            // Refused options are kept for printable as well; only those that pass both tests
            // reach out.options.
            shownOptions.emplace_back(key, value);
            if (std::find(kPostgresOptions.begin(), kPostgresOptions.end(), key) ==
                kPostgresOptions.end()) {
                if (refused.empty()) refused = key;
            } else if (!isPlainValue(value)) {
                if (notPlain.empty()) notPlain = key;
            } else {
                out.options.emplace_back(key, value);
            }
        }
    }
    // A multi-host URL has a port list, each one a port.
    bool portOk = portText.empty() || validPort(portText, out.port);
    std::vector<std::string> portList;
    if (!portText.empty() && portText.find(',') != std::string::npos) {
        // The single-port test has failed on the comma, so the list is judged afresh. "5432,5433"
        // passes and fills ports while port stays -1; an empty entry, as in "5432,", refuses the
        // whole list.
        portOk = true;
        for (std::size_t from = 0;;) {
            const std::size_t comma = portText.find(',', from);
            // For the last entry the count is far too large, and substr cuts it at the end of the
            // text.
            portList.push_back(portText.substr(from, comma - from));
            int checked = 0;
            portOk = portOk && validPort(portList.back(), checked);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        if (portOk) out.ports = portText;
    }
    std::vector<std::string> hostList;
    for (std::size_t from = 0; portOk && !out.ports.empty();) {
        const std::size_t comma = out.host.find(',', from);
        hostList.push_back(out.host.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }

    std::string shown = url.substr(0, start);
    if (!out.user.empty()) shown += percentEncoded(out.user, "") + "@";
    if (!out.ports.empty() && hostList.size() == portList.size()) {
        // Pairs each host with its port, as in "h1:5432,h2:5433".
        for (std::size_t i = 0; i < hostList.size(); ++i)
            shown += (i ? "," : "") +
                     (hostList[i].find(':') != std::string::npos && hostList[i][0] != '/'
                          ? "[" + hostList[i] + "]"
                          : percentEncoded(hostList[i], "")) +
                     ":" + portList[i];
    } else if (out.host.find(':') != std::string::npos && out.host[0] != '/' &&
               out.host.find(',') == std::string::npos) {
        // libpq hands over an IPv6 host without its brackets; without them its colons would read
        // as a port separator.
        shown += "[" + out.host + "]";
    } else {
        // A socket folder is shown escaped, as %2Frun%2Fpostgresql; commas between hosts stay.
        shown += percentEncoded(out.host, ",");
    }
    // A port that is not one is never shown: it may be a password written without its escapes.
    if (portOk && out.port > 0) shown += ":" + std::to_string(out.port);
    // The counts can differ when the query gives the port list; the list then follows the hosts
    // unpaired.
    if (portOk && !out.ports.empty() && hostList.size() != portList.size())
        shown += ":" + out.ports;
    if (!out.dbname.empty()) shown += "/" + percentEncoded(out.dbname, "");
    for (std::size_t i = 0; i < shownOptions.size(); ++i) {
        shown += (i ? "&" : "?") + shownOptions[i].first + "=";
        // The client key's pass phrase is a password too: never shown.
        shown += shownOptions[i].first == "sslpassword"
                     ? std::string("…")
                     : percentEncoded(shownOptions[i].second, "/:,");
    }
    out.printable = shown;

    // Only the first fault is reported, in the order port, keyword, value.
    if (!portOk) {
        problem = "a porta do servidor deve ser um número de 1 a 65535";
        return false;
    }
    if (!refused.empty()) {
        problem = "a opção " + refused + " não é aceita";
        return false;
    }
    if (!notPlain.empty()) {
        problem = "o valor da opção " + notPlain + " não é aceito";
        return false;
    }
    return true;
}

}  // namespace wire

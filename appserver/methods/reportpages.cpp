/*
 * Stores a report's rows and hands them out a page at a time. Rows enter a RowSpool through add,
 * which keeps them in memory until they outgrow one page and then moves them to a temporary file;
 * endWriting must follow the last add, and page then reads forward once. writePage wraps a page in
 * the result's head and says whether rows remain, and OpenResults keeps such results by number
 * until they are read out, closed or fail. The bytes written to files are counted in one ledger
 * under a mutex, shared by every spool in the process.
 */
#include "reportpages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"
#include "appserver/rpc/text.h"

namespace appserver {

namespace {

// Rows are written and read through a buffer of this size: one system call per 256 KiB.
constexpr std::size_t kFileBuffer = 256u * 1024;

// TMPDIR, as every program reads it; /tmp when it is not set. Taken as written, not through
// QDir::tempPath(), whose canonical path is empty for a folder that does not exist: the log
// must name the folder the administrator has to mend.
QString temporaryFolder() {
    const QString dir = qEnvironmentVariable("TMPDIR");
    return dir.isEmpty() ? QStringLiteral("/tmp") : dir;
}

// An unnamed file of DIR: O_TMPFILE where the file system has it, else a named one removed at
// once. -1 with errno when neither can be made.
int unnamedFile(const QByteArray& dir) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors mean that the kernel or the file system has no O_TMPFILE. Any other, such
    // as ENOSPC or EACCES, would stop the named file too and is returned with its errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    QByteArray name = dir + "/delivery-report-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.constData());
    return named;
}

// What ERR means for the folder, in words the desk's user reads; the log keeps the system's own.
QString folderTrouble(int err) {
    switch (err) {
        case ENOSPC:
            return QStringLiteral("a pasta está cheia");
        case EDQUOT:
            return QStringLiteral("a cota de disco do servidor acabou");
        case EACCES:
        case EPERM:
            return QStringLiteral("sem permissão de escrita na pasta");
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("a pasta não existe");
        case EROFS:
            return QStringLiteral("a pasta está num disco só de leitura");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("arquivos abertos demais no servidor");
        case EIO:
            return QStringLiteral("erro de leitura ou escrita no disco");
        default:
            return QStringLiteral("erro %1 do sistema").arg(err);
    }
}

// The spool's use across every connection: by user, and in all.
struct SpoolLedger {
    std::mutex lock;
    SpoolCaps caps;
    std::size_t total = 0;
    std::map<std::string, std::size_t> byUser;
};

SpoolLedger& ledger() {
    static SpoolLedger l;
    return l;
}

QString mebibytes(std::size_t bytes) {
    return QString::number((bytes + (1u << 20) - 1) >> 20);
}

RpcError notOpen(long long number) {
    return {rpc::kInvalidParams,
            QStringLiteral("O resultado %1 de relatório não está aberto nesta conexão: ele já "
                           "terminou, foi fechado ou pertence a outra conexão. Execute o "
                           "relatório de novo.")
                .arg(number)};
}

}  // namespace

// The caps are tested only when more bytes are charged, so a lower cap leaves the results already
// spooled alone.
void setSpoolCaps(SpoolCaps caps) {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    ledger().caps = caps;
}

std::size_t spooledBytes() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    return ledger().total;
}

// Gives back exactly what this spool charged, and drops the user's entry at zero so that byUser
// does not keep a row for users with nothing spooled.
RowSpool::~RowSpool() {
    if (file_) std::fclose(file_);
    std::free(line_);
    if (charged_) {
        SpoolLedger& l = ledger();
        const std::lock_guard<std::mutex> hold(l.lock);
        l.total -= charged_;
        if (!owner_.empty()) {
            const auto it = l.byUser.find(owner_);
            if (it != l.byUser.end() && (it->second -= charged_) == 0) l.byUser.erase(it);
        }
    }
}

bool RowSpool::charge(std::size_t bytes, QString* error) {
    SpoolLedger& l = ledger();
    const std::lock_guard<std::mutex> hold(l.lock);
    std::size_t* mine = nullptr;
    if (!owner_.empty()) {
        // operator[] makes an entry of 0 for a new user; each refusal below erases it again if it
        // is still 0.
        mine = &l.byUser[owner_];
        if (*mine + bytes > l.caps.perUser) {
            if (*mine == 0) l.byUser.erase(owner_);
            *error = QStringLiteral(
                         "Os relatórios abertos do usuário %1 já ocupam no servidor o máximo "
                         "permitido (%2 MiB). Feche os relatórios abertos ou leia-os até o fim, "
                         "ou escolha um período menor, e tente de novo.")
                         .arg(QString::fromStdString(owner_), mebibytes(l.caps.perUser));
            overCap_ = true;
            return false;
        }
    }
    // Both caps are tested before anything is added, so a refusal leaves the counts as they were.
    // Reaching a cap exactly is allowed.
    if (l.total + bytes > l.caps.total) {
        if (mine && *mine == 0) l.byUser.erase(owner_);
        *error = QStringLiteral(
                     "O servidor de aplicação já guarda o máximo de linhas de relatório que "
                     "permite de todos os usuários juntos (%1 MiB). Tente de novo em instantes, "
                     "ou escolha um período menor; se continuar, avise o administrador do "
                     "servidor.")
                     .arg(mebibytes(l.caps.total));
        overCap_ = true;
        return false;
    }
    if (mine) *mine += bytes;
    l.total += bytes;
    charged_ += bytes;
    return true;
}

bool RowSpool::failed(const char* doing, QString* error) {
    // Saved first: logging and building strings may change errno.
    const int err = errno;
    logLine(LogLevel::Warning, QStringLiteral("report rows: cannot %1 a temporary file in %2: %3")
                                   .arg(QLatin1String(doing), temporaryFolder(),
                                        QString::fromLocal8Bit(std::strerror(err))));
    *error = QStringLiteral(
                 "O servidor de aplicação não conseguiu guardar as linhas do relatório "
                 "na sua pasta temporária (%1). Tente de novo em instantes; se "
                 "continuar, avise o administrador do servidor (TMPDIR cheia ou sem "
                 "acesso).")
                 .arg(folderTrouble(err));
    return false;
}

bool RowSpool::spill(QString* error) {
    const int fd = unnamedFile(QFile::encodeName(temporaryFolder()));
    if (fd < 0) return failed("make", error);
    file_ = ::fdopen(fd, "w+");
    if (!file_) {
        ::close(fd);
        return failed("open", error);
    }
    std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
    // memory_ already holds the row that overflowed the page, so that row is charged and written
    // here and add must not write it again.
    if (!charge(memory_.size(), error)) return false;
    const bool ok = std::fwrite(memory_.data(), 1, memory_.size(), file_) == memory_.size();
    // Swapping with an empty string releases the buffer; clear would keep its capacity.
    std::string().swap(memory_);
    return ok || failed("write", error);
}

// ROW must hold no raw newline, since page splits the stored rows at newlines.
bool RowSpool::add(std::string_view row, QString* error) {
    ++rows_;
    if (!file_) {
        memory_.append(row).push_back('\n');
        // Taking rows_ off leaves out the newlines, so the bytes are counted as page counts them.
        // Rows that stay in memory therefore fit in one page, and only a spilled result can need a
        // second.
        if (rows_ <= kPageRows && memory_.size() - rows_ <= kPageBytes) return true;
        return spill(error);
    }
    // One byte more for the newline.
    if (!charge(row.size() + 1, error)) return false;
    if (std::fwrite(row.data(), 1, row.size(), file_) != row.size() ||
        std::fputc('\n', file_) == EOF)
        return failed("write", error);
    return true;
}

bool RowSpool::endWriting(QString* error) {
    if (!file_) return true;
    // The writes are buffered, so a full disk may show only at this flush.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        return failed("write", error);
    return true;
}

bool RowSpool::atEnd() {
    if (!file_) return read_ >= memory_.size();
    // The end of a file shows only when a read runs into it, so one byte is read and pushed back;
    // feof would still be false right after the last row.
    const int c = std::getc(file_);
    if (c == EOF) return true;
    std::ungetc(c, file_);
    return false;
}

long RowSpool::page(std::string& out, QString* error) {
    long count = 0;
    std::size_t bytes = 0;
    // Tested before each row, so the row that passes kPageBytes is still sent, and a page moves
    // forward even when a single row is larger than that. The commas are not counted.
    while (static_cast<std::size_t>(count) < kPageRows && bytes <= kPageBytes) {
        std::string_view row;
        if (!file_) {
            if (read_ >= memory_.size()) break;
            const std::size_t end = memory_.find('\n', read_);
            row = std::string_view(memory_).substr(read_, end - read_);
            read_ = end + 1;
        } else {
            const ssize_t n = ::getline(&line_, &lineCapacity_, file_);
            // getline gives -1 both at the end and on an error; ferror tells them apart.
            if (n < 0) {
                if (!std::ferror(file_)) break;
                failed("read", error);
                return -1;
            }
            // N includes the newline that add puts after each row, so it is at least 1.
            row = std::string_view(line_, static_cast<std::size_t>(n) - 1);
        }
        if (count++) out.push_back(',');
        out.append(row);
        bytes += row.size();
    }
    return count;
}

bool writePage(const std::shared_ptr<OpenResult>& result, CallOutcome* outcome) {
    // Copied, since each page of the result starts with the same head. On a failed read the copy
    // is thrown away with the rows appended so far.
    std::string packet = result->head;
    const long count = result->rows->page(packet, &outcome->error.message);
    if (count < 0) {
        outcome->error.code = rpc::kInternalError;
        return false;
    }
    packet.append("]}");
    outcome->result = std::move(packet);
    outcome->rows = static_cast<int>(count);
    outcome->ok = true;
    outcome->open = result->rows->atEnd() ? nullptr : result;
    return true;
}

RpcError tooManyOpenResults() {
    const std::string_view close = wire::MethodOf(wire::MethodId::CloseRows).name;
    return {rpc::kServerBusy,
            QStringLiteral("Esta conexão já tem %1 relatórios abertos, o máximo. Feche um deles "
                           "(%2) ou leia-o até o fim antes de abrir outro.")
                .arg(kMaxOpenResults)
                .arg(fromUtf8(close))};
}

// PACKET must end with its closing brace: {"fields":[],"rows":[]} with number 7 becomes
// {"fields":[],"rows":[],"more":7}.
std::string withMore(const std::string& packet, long long number) {
    std::string out = packet;
    out.insert(out.size() - 1, ",\"more\":" + std::to_string(number));
    return out;
}

OpenResults::~OpenResults() {
    if (!open_.empty()) metrics::reportResultsChanged(-static_cast<int>(open_.size()));
}

long long OpenResults::keep(std::shared_ptr<OpenResult> result) {
    // Numbers start at 1 and are not used again, not even after closeAll, so an old number cannot
    // reach a newer result.
    open_.emplace(++last_, std::move(result));
    metrics::reportResultsChanged(1);
    return last_;
}

void OpenResults::closeAll() {
    if (open_.empty()) return;
    metrics::reportResultsChanged(-static_cast<int>(open_.size()));
    open_.clear();
}

void OpenResults::forget(std::map<long long, std::shared_ptr<OpenResult>>::iterator it) {
    open_.erase(it);
    metrics::reportResultsChanged(-1);
}

CallOutcome OpenResults::call(const wire::Method& method, const std::vector<Param>& params) {
    CallOutcome outcome;
    const bool next = method.id == wire::MethodId::NextRows;
    // 9e15 is below 2^53 (about 9.007e15), so a whole double up to it converts exactly to long
    // long. The floor test refuses 2.5, and also NaN, which slips through both range tests but is
    // unequal to itself.
    if (params.size() != 1 || params[0].kind != Param::Kind::Number || params[0].number < 1 ||
        params[0].number > 9e15 || std::floor(params[0].number) != params[0].number) {
        outcome.error = {rpc::kInvalidParams,
                         QStringLiteral("%1 espera 1 parâmetro: o número do resultado "
                                        "aberto (o \"more\" da página anterior).")
                             .arg(fromUtf8(method.name))};
        return outcome;
    }
    const auto number = static_cast<long long>(params[0].number);
    const auto it = open_.find(number);
    if (it == open_.end()) {
        outcome.error = notOpen(number);
        return outcome;
    }
    if (!next) {
        forget(it);
        outcome.result = "true";
        outcome.rows = -1;
        outcome.ok = true;
        return outcome;
    }
    const std::shared_ptr<OpenResult> result = it->second;
    // A failed read ends the result too: its rows could not be given in order any more.
    if (!writePage(result, &outcome) || !outcome.open) forget(it);
    // The result is already held under NUMBER, so it is not handed on to be kept a second time.
    outcome.open = nullptr;
    // Still in the map means that rows remain; the last page goes out without "more".
    if (outcome.ok && open_.count(number)) outcome.result = withMore(outcome.result, number);
    return outcome;
}

}  // namespace appserver

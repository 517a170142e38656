/*
 * Keeps a long list of strings mostly on disk: cells gather in memory until a block of kBlockCells
 * is full, then the block is appended to a temporary file and only its offset is kept. Reading by
 * index takes a cell from the unsealed tail or loads its whole block, which stays decoded for the
 * reads that follow. Writing and loading share one scratch buffer and the file's position, so even
 * const reads change state.
 */
#include "StatementStore.h"

#include <QDir>
#include <QTemporaryFile>
#include <cstring>

#include "host/runtime/Exceptions.h"
#include "host/runtime/FileErrors.h"

namespace host {

namespace {

// A block on file: its size in bytes (4, little end first), then each cell as its length in
// 7-bit groups followed by its bytes.
void PutLength(std::string& out, std::size_t n) {
    // The high bit marks that more groups follow, lowest group first: 300 becomes 0xAC 0x02, and
    // an empty cell is the single byte 0.
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

[[noreturn]] void Fail(const QTemporaryFile* file, const char* doing) {
    const std::string where = QDir::toNativeSeparators(QDir::tempPath()).toStdString();
    throw Exception(std::string("Não foi possível ") + doing +
                    " as linhas do relatório no arquivo temporário em " + where + ": " +
                    (file ? FileErrorText(*file) : std::string("o arquivo não pôde ser criado")) +
                    ". Libere espaço nessa pasta (ou indique outra em TMPDIR) e tente de novo.");
}

}  // namespace

TStatementStore::TStatementStore() = default;
TStatementStore::~TStatementStore() = default;
TStatementStore::TStatementStore(TStatementStore&&) noexcept = default;
TStatementStore& TStatementStore::operator=(TStatementStore&&) noexcept = default;

// The copy shares the temporary file, which is removed when its last owner goes. Either store may
// go on adding, since blocks are appended at the file's end and each store lists only its own
// offsets.
TStatementStore::TStatementStore(const TStatementStore& other)
    : size_(other.size_), filling_(other.filling_), file_(other.file_), blocks_(other.blocks_) {}

TStatementStore& TStatementStore::operator=(const TStatementStore& other) {
    if (this != &other) *this = TStatementStore(other);
    return *this;
}

void TStatementStore::Add(std::string value) {
    filling_.push_back(std::move(value));
    ++size_;
    if (filling_.size() == kBlockCells) Seal();
}

void TStatementStore::Seal() {
    if (!file_) {
        auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() +
                                                     QStringLiteral("/delivery-relatorio-XXXXXX"));
        // file_ is set only after the open succeeds, so a non-null file_ has been opened.
        if (!file->open()) Fail(file.get(), "guardar");
        file_ = std::move(file);
    }
    buffer_.assign(4, '\0');
    for (const std::string& cell : filling_) {
        PutLength(buffer_, cell.size());
        buffer_ += cell;
    }
    // The size leaves out its own four bytes, reserved above: 300 is stored as 2C 01 00 00.
    const std::uint32_t bytes = static_cast<std::uint32_t>(buffer_.size() - 4);
    for (int i = 0; i < 4; ++i) buffer_[i] = static_cast<char>((bytes >> (8 * i)) & 0xff);
    const qint64 at = file_->size();
    if (!file_->seek(at) || file_->write(buffer_.data(), static_cast<qint64>(buffer_.size())) !=
                                static_cast<qint64>(buffer_.size()))
        Fail(file_.get(), "guardar");
    blocks_.push_back(at);
    filling_.clear();
}

void TStatementStore::Load(std::size_t block) const {
    unsigned char head[4];
    if (!file_->flush() || !file_->seek(blocks_[block]) ||
        file_->read(reinterpret_cast<char*>(head), 4) != 4)
        Fail(file_.get(), "ler");
    const std::uint32_t bytes =
        head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    buffer_.resize(bytes);
    if (file_->read(buffer_.data(), bytes) != static_cast<qint64>(bytes)) Fail(file_.get(), "ler");
    loaded_.resize(kBlockCells);
    std::size_t at = 0;
    for (std::string& cell : loaded_) {
        std::size_t n = 0;
        for (int shift = 0; at < buffer_.size(); shift += 7) {
            const unsigned char c = static_cast<unsigned char>(buffer_[at++]);
            n |= static_cast<std::size_t>(c & 0x7f) << shift;
            if (!(c & 0x80)) break;
        }
        // Comparing with what remains, rather than adding n to at, cannot overflow on a damaged
        // length.
        if (n > buffer_.size() - at) Fail(file_.get(), "ler");
        cell.assign(buffer_, at, n);
        at += n;
    }
    loadedBlock_ = block;
}

// The reference points into filling_ or loaded_, so a later Add, or an At that loads another
// block, can invalidate it. With two blocks sealed, index 2 * kBlockCells + 5 is filling_[5].
const std::string& TStatementStore::At(std::size_t index) const {
    const std::size_t block = index / kBlockCells;
    if (block >= blocks_.size()) return filling_[index - blocks_.size() * kBlockCells];
    if (block != loadedBlock_) Load(block);
    return loaded_[index % kBlockCells];
}

}  // namespace host

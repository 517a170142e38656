#pragma once
// The cells of a statement, of any number of rows, in bounded memory: the cells are kept in
// blocks, the one being filled in memory and the others in a temporary file, read back one
// block at a time as the pages and the files go through them in order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTemporaryFile;

namespace host {

class TStatementStore {
  public:
    // Cells a block holds: some 300 rows of a statement of a dozen columns.
    static constexpr std::size_t kBlockCells = 4096;

    TStatementStore();
    ~TStatementStore();
    TStatementStore(const TStatementStore&);
    TStatementStore& operator=(const TStatementStore&);
    TStatementStore(TStatementStore&&) noexcept;
    TStatementStore& operator=(TStatementStore&&) noexcept;

    // A file that cannot be made or written (a full disk) is an Exception saying so.
    void Add(std::string value);
    std::size_t Size() const { return size_; }
    // The cell at index (below Size()); valid until the next call.
    const std::string& At(std::size_t index) const;

  private:
    void Seal();
    void Load(std::size_t block) const;

    std::size_t size_ = 0;
    std::vector<std::string> filling_;
    // Copies share the file: blocks are only ever appended, each copy knows its own.
    std::shared_ptr<QTemporaryFile> file_;
    std::vector<std::int64_t> blocks_;  // where each sealed block starts in file_
    mutable std::vector<std::string> loaded_;
    mutable std::size_t loadedBlock_ = static_cast<std::size_t>(-1);
    mutable std::string buffer_;
};

}  // namespace host

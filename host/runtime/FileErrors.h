#pragma once
// Why a file could not be read or written, in Portuguese: the system's own words (what
// QFileDevice::errorString gives) are English.
#include <string>

class QFileDevice;

namespace host {

// The reason of file's last failure, for a message "Não foi possível gravar o arquivo X: ...".
std::string FileErrorText(const QFileDevice& file);

}  // namespace host

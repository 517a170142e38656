/*
 * Picks a Portuguese reason for a file failure, first from the device's error code and then, when
 * the code is too general, by probing the path. The probes look at the disk as it is now, so call
 * this soon after the failure.
 */
#include "FileErrors.h"

#include <QFileDevice>
#include <QFileInfo>

namespace host {

std::string FileErrorText(const QFileDevice& file) {
    const QFileInfo info(file.fileName());
    const QFileInfo folder(info.absolutePath());
    switch (file.error()) {
        case QFileDevice::PermissionsError:
            return "sem permissão para o arquivo";
        case QFileDevice::ResourceError:
            return "faltou espaço em disco ou outro recurso do sistema";
        case QFileDevice::ReadError:
            return "erro de leitura do disco";
        case QFileDevice::WriteError:
            return "erro de gravação no disco (disco cheio ou retirado)";
        default:
            break;
    }
    // The folder is tested before the file, or a missing folder would be reported as a missing
    // file.
    if (!folder.exists()) return "a pasta " + folder.filePath().toStdString() + " não existe";
    if (!folder.isDir()) return folder.filePath().toStdString() + " não é uma pasta";
    // Creating a file needs write permission on its folder.
    if (file.openMode() == QIODevice::NotOpen && !info.exists() && !folder.isWritable())
        return "sem permissão de gravação na pasta " + folder.filePath().toStdString();
    if (info.exists() && info.isDir()) return "já existe uma pasta com esse nome";
    if (info.exists() && !info.isReadable()) return "sem permissão de leitura do arquivo";
    if (!info.exists()) return "o arquivo não existe ou não pôde ser criado";
    return "o sistema recusou o acesso ao arquivo";
}

}  // namespace host

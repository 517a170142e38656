/*
 * Trims a stored timestamp's text and hands its UTF-8 bytes to the wire's parser.
 */
#include "oledate.h"

#include <string_view>

namespace appserver {

std::optional<double> oleFromTimestampText(const QString& text) {
    // Named because the view below points into it.
    const QByteArray utf8 = text.trimmed().toUtf8();
    return wire::oleFromTimestampText(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace appserver

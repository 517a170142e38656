#pragma once
// The pictures of the host library's buttons, drawn at 16 x 16.
#include <QIcon>
#include <string>

namespace host {

// "glyphPesquisa" (a magnifier) or "glyphCalendario" (a calendar page); a null icon otherwise.
QIcon BuiltInGlyph(const std::string& name);

}  // namespace host

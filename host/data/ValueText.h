#pragma once
// How a stored value reads as text, date or whole number; shared by fields and parameters so
// that both convert alike.
#include <string>

#include "host/runtime/DataPacket.h"

namespace host {

std::string VariantToText(const TVariant& v);    // null reads as ""
TDateTime VariantToDateTime(const TVariant& v);  // null gives 0; bad text: EConvertError
int VariantToInteger(const TVariant& v);         // bad text or null: EConvertError
// The whole number the text holds (blanks around it allowed); EConvertError otherwise.
int TextToInteger(const std::string& text);

}  // namespace host

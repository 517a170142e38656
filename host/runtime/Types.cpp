/*
 * Converts colours, font styles, font sizes and window states between their stored values and
 * their text or point forms. ColorToString and StringToColor share one name table, so a named
 * colour survives the trip both ways, and an unnamed one travels as hexadecimal.
 */
#include "Types.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace host {

namespace {
const std::map<TColor, std::string>& ColorNames() {
    static const std::map<TColor, std::string> names = {{clBlack, "clBlack"},
                                                        {clMaroon, "clMaroon"},
                                                        {clGreen, "clGreen"},
                                                        {clNavy, "clNavy"},
                                                        {clGray, "clGray"},
                                                        {clRed, "clRed"},
                                                        {clBlue, "clBlue"},
                                                        {clWhite, "clWhite"},
                                                        {clBtnFace, "clBtnFace"},
                                                        {clWindow, "clWindow"},
                                                        {clWindowText, "clWindowText"},
                                                        {clInfoBk, "clInfoBk"},
                                                        {clGrayText, "clGrayText"},
                                                        {clDefault, "clDefault"}};
    return names;
}
}  // namespace

std::string ColorToString(TColor c) {
    auto it = ColorNames().find(c);
    if (it != ColorNames().end()) return it->second;
    char buf[16];
    // System colours are negative as TColor; the unsigned cast prints their bits, such as
    // 0xFF000001.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(c));
    return buf;
}

bool StringToColor(const std::string& s, TColor& out) {
    // Names must match exactly, including case; other text is tried as a number.
    for (const auto& [value, name] : ColorNames())
        if (name == s) {
            out = value;
            return true;
        }
    try {
        std::size_t used = 0;
        // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. The wide type is
        // needed because 0xFF00000F is 4278190095, too big for a TColor until the cast turns it
        // into the negative clBtnFace.
        long long v = std::stoll(s, &used, 0);
        // Refuses trailing characters, as in 12abc.
        if (used != s.size()) return false;
        out = static_cast<TColor>(v);
        return true;
    } catch (...) {
        // stoll throws when there are no digits or the number is out of range.
        return false;
    }
}

std::string FontStylesToString(const TFontStyles& s) {
    // Indexed by TFontStyle, so the order must follow the enum.
    static const char* names[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
    std::string r = "[";
    for (TFontStyle st : s) {
        // The text starts as "[", so a longer one already holds a style and needs a comma.
        if (r.size() > 1) r += ",";
        r += names[st];
    }
    return r + "]";
}

int TFont::Size() const {
    // A point is 1/72 inch: Height -11 at 96 pixels per inch is 8.25, which rounds to 8. A
    // positive Height gives a negative size.
    return static_cast<int>(std::lround(-Height * 72.0 / PixelsPerInch));
}

void TFont::SetSize(int points) {
    // The reverse of Size(): 8 points at 96 pixels per inch is 10.67, stored as -11. Set
    // PixelsPerInch first, since changing it later doesn't adjust Height.
    Height = -static_cast<int>(std::lround(points * PixelsPerInch / 72.0));
}

bool TFont::operator==(const TFont& o) const {
    // PixelsPerInch isn't compared, so fonts that differ just in density are equal.
    return Name == o.Name && Height == o.Height && Color == o.Color && Style == o.Style &&
           Charset == o.Charset;
}

std::string WindowStateToString(TWindowState s) {
    switch (s) {
        case TWindowState::wsMinimized:
            return "minimized";
        case TWindowState::wsMaximized:
            return "maximized";
        default:
            return "normal";
    }
}

}  // namespace host

#pragma once
// Value types shared by every component: dates, colours, fonts, cursors.
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace host {

// Days since 30 December 1899 (the OLE Automation date); the fraction is the time of day.
using TDateTime = double;

// Colours keep red in the low byte and blue in the high byte. Values with the high byte 0xFF
// name a system colour, resolved from the palette when drawn.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clDefault = 0x20000000;

// The constant's name for a colour that has one ("clBlue"), else "0x00BBGGRR".
std::string ColorToString(TColor c);
// Accepts a constant's name or a number; false when the text is neither.
bool StringToColor(const std::string& s, TColor& out);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = std::set<TFontStyle>;
std::string FontStylesToString(const TFontStyles& s);  // "[fsBold]"

// A font as the form describes it. Height is in pixels at the form's density: a negative height
// is the character height without internal leading, as descriptions give it.
class TFont {
  public:
    std::string Name = "MS Sans Serif";
    int Height = -11;
    TColor Color = clWindowText;
    TFontStyles Style;
    int Charset = 1;  // the default character set
    int PixelsPerInch = 96;

    int Size() const;  // points
    void SetSize(int points);
    bool operator==(const TFont& o) const;
    bool operator!=(const TFont& o) const { return !(*this == o); }
};

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;

enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum class TBevelShape {
    bsBox,
    bsFrame,
    bsTopLine,
    bsBottomLine,
    bsLeftLine,
    bsRightLine,
    bsSpacer
};
enum class TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter };

std::string WindowStateToString(TWindowState s);  // "normal", "minimized", "maximized"

}  // namespace host

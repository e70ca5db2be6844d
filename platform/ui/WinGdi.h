// Drawing functions of the Windows API on the library's canvas: formatted text (DrawText and
// DrawTextEx with their flags), text metrics, 3-D edges, frame controls (check boxes, combo
// arrows), focus rectangles, clip regions, rectangle helpers and system metrics. A device
// context (HDC) is a vcl::TCanvas. GUI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace win {

using HDC = vcl::TCanvas*;
using vcl::TPoint;
using vcl::TRect;
using vcl::TColor;

// ---- DrawText ----------------------------------------------------------------------------
constexpr unsigned DT_TOP = 0x0000;
constexpr unsigned DT_LEFT = 0x0000;
constexpr unsigned DT_CENTER = 0x0001;
constexpr unsigned DT_RIGHT = 0x0002;
constexpr unsigned DT_VCENTER = 0x0004;
constexpr unsigned DT_BOTTOM = 0x0008;
constexpr unsigned DT_WORDBREAK = 0x0010;
constexpr unsigned DT_SINGLELINE = 0x0020;
constexpr unsigned DT_EXPANDTABS = 0x0040;
constexpr unsigned DT_TABSTOP = 0x0080;
constexpr unsigned DT_NOCLIP = 0x0100;
constexpr unsigned DT_EXTERNALLEADING = 0x0200;
constexpr unsigned DT_CALCRECT = 0x0400;
constexpr unsigned DT_NOPREFIX = 0x0800;
constexpr unsigned DT_INTERNAL = 0x1000;
constexpr unsigned DT_EDITCONTROL = 0x2000;
constexpr unsigned DT_PATH_ELLIPSIS = 0x4000;
constexpr unsigned DT_END_ELLIPSIS = 0x8000;
constexpr unsigned DT_MODIFYSTRING = 0x10000;
constexpr unsigned DT_RTLREADING = 0x20000;
constexpr unsigned DT_WORD_ELLIPSIS = 0x40000;
constexpr unsigned DT_NOFULLWIDTHCHARBREAK = 0x80000;
constexpr unsigned DT_HIDEPREFIX = 0x100000;
constexpr unsigned DT_PREFIXONLY = 0x200000;

struct DRAWTEXTPARAMS {
    unsigned cbSize = sizeof(DRAWTEXTPARAMS);
    int iTabLength = 0;     // tab stops in average character widths; 0 = 8
    int iLeftMargin = 0;    // pixels
    int iRightMargin = 0;   // pixels
    unsigned uiLengthDrawn = 0;  // out: characters processed
};

// Writes text into *rect in the canvas's font and text colour, as the system's DrawText:
// - DT_LEFT/DT_CENTER/DT_RIGHT place each line; DT_VCENTER and DT_BOTTOM apply with
//   DT_SINGLELINE only; without DT_SINGLELINE line breaks (CR LF, LF, CR) start new lines,
//   and DT_WORDBREAK also breaks lines between words where a line would pass the right edge
//   (between any two Chinese characters; a single word wider than the rectangle is not
//   broken).
// - DT_END_ELLIPSIS (and DT_WORD_ELLIPSIS, DT_PATH_ELLIPSIS) end a line that does not fit
//   the width with "..."; with DT_WORDBREAK, when the lines do not all fit the height, the
//   last line that fits whole ends with "..." and nothing is drawn below it.
// - DT_EXPANDTABS expands tabs to stops every 8 average character widths (iTabLength of
//   DrawTextEx); without DT_NOPREFIX "&x" underlines x and "&&" writes "&" (DT_HIDEPREFIX
//   drops the underline).
// - Output is clipped to *rect unless DT_NOCLIP. The background of each line is filled with
//   the canvas's background colour when its text is opaque.
// - DT_CALCRECT draws nothing: it sets rect->Right and rect->Bottom to bound the text laid
//   out in the rectangle's width (one line: its width; several: the widest line, which may
//   exceed the given width for a long word) and the line heights.
// count: characters of text to use, -1 for all. Returns the height of the text (with
// DT_VCENTER or DT_BOTTOM the offset from rect->Top to the bottom of the text), 0 for none.
int DrawText(HDC dc, const QString& text, int count, TRect* rect, unsigned format);
// DrawText with margins and tab length (params may be null).
int DrawTextEx(HDC dc, const QString& text, int count, TRect* rect, unsigned format, DRAWTEXTPARAMS* params);

// ---- Text output and metrics ------------------------------------------------------------
using TEXTMETRIC = vcl::TTextMetric;
bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
struct SIZE {
    int cx = 0;
    int cy = 0;
};
bool GetTextExtentPoint32(HDC dc, const QString& text, int count, SIZE* size);

constexpr unsigned ETO_OPAQUE = 0x0002;
constexpr unsigned ETO_CLIPPED = 0x0004;
// Writes text with its cell's top-left at x, y; ETO_OPAQUE fills *rect with the background
// colour first, ETO_CLIPPED clips to *rect.
bool ExtTextOut(HDC dc, int x, int y, unsigned options, const TRect* rect, const QString& text);
bool TextOut(HDC dc, int x, int y, const QString& text);

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// Each returns the previous value.
int SetBkMode(HDC dc, int mode);
TColor SetBkColor(HDC dc, TColor color);
TColor SetTextColor(HDC dc, TColor color);
// This platform draws in true colour: every colour is its own nearest.
TColor GetNearestColor(HDC dc, TColor color);

// ---- Shapes -----------------------------------------------------------------------------
// FillRect and FrameRect with a colour in place of a brush handle.
void FillRect(HDC dc, const TRect& rect, TColor color);
void FrameRect(HDC dc, const TRect& rect, TColor color);
void DrawFocusRect(HDC dc, const TRect& rect);
bool PolyPolyline(HDC dc, const TPoint* points, const unsigned* counts, int polylines);
bool MoveToEx(HDC dc, int x, int y, TPoint* previous);
bool LineTo(HDC dc, int x, int y);

constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t DSTINVERT = 0x00550009;
// Copies a block of pixels from a canvas that has a readable device (a bitmap's).
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, uint32_t rop);

// ---- 3-D edges ----------------------------------------------------------------------------
constexpr unsigned BDR_RAISEDOUTER = 0x0001;
constexpr unsigned BDR_SUNKENOUTER = 0x0002;
constexpr unsigned BDR_RAISEDINNER = 0x0004;
constexpr unsigned BDR_SUNKENINNER = 0x0008;
constexpr unsigned BDR_OUTER = 0x0003;
constexpr unsigned BDR_INNER = 0x000C;
constexpr unsigned EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr unsigned EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr unsigned EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr unsigned EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;

constexpr unsigned BF_LEFT = 0x0001;
constexpr unsigned BF_TOP = 0x0002;
constexpr unsigned BF_RIGHT = 0x0004;
constexpr unsigned BF_BOTTOM = 0x0008;
constexpr unsigned BF_TOPLEFT = BF_TOP | BF_LEFT;
constexpr unsigned BF_TOPRIGHT = BF_TOP | BF_RIGHT;
constexpr unsigned BF_BOTTOMLEFT = BF_BOTTOM | BF_LEFT;
constexpr unsigned BF_BOTTOMRIGHT = BF_BOTTOM | BF_RIGHT;
constexpr unsigned BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
constexpr unsigned BF_MIDDLE = 0x0800;
constexpr unsigned BF_SOFT = 0x1000;
constexpr unsigned BF_ADJUST = 0x2000;
constexpr unsigned BF_FLAT = 0x4000;
constexpr unsigned BF_MONO = 0x8000;

// Draws the outer and then the inner ring of the edge on the chosen sides in the system's
// 3-D colours; BF_MIDDLE fills the inside with clBtnFace, BF_ADJUST shrinks *rect to the
// inside, BF_FLAT draws flat (shadow-coloured) rings, BF_MONO black ones.
bool DrawEdge(HDC dc, TRect* rect, unsigned edge, unsigned flags);

// ---- Frame controls -----------------------------------------------------------------------
constexpr unsigned DFC_CAPTION = 1;
constexpr unsigned DFC_MENU = 2;
constexpr unsigned DFC_SCROLL = 3;
constexpr unsigned DFC_BUTTON = 4;

constexpr unsigned DFCS_BUTTONCHECK = 0x0000;
constexpr unsigned DFCS_BUTTONRADIO = 0x0004;
constexpr unsigned DFCS_BUTTON3STATE = 0x0008;
constexpr unsigned DFCS_BUTTONPUSH = 0x0010;
constexpr unsigned DFCS_SCROLLUP = 0x0000;
constexpr unsigned DFCS_SCROLLDOWN = 0x0001;
constexpr unsigned DFCS_SCROLLLEFT = 0x0002;
constexpr unsigned DFCS_SCROLLRIGHT = 0x0003;
constexpr unsigned DFCS_SCROLLCOMBOBOX = 0x0005;
constexpr unsigned DFCS_INACTIVE = 0x0100;
constexpr unsigned DFCS_PUSHED = 0x0200;
constexpr unsigned DFCS_CHECKED = 0x0400;
constexpr unsigned DFCS_HOT = 0x1000;
constexpr unsigned DFCS_ADJUSTRECT = 0x2000;
constexpr unsigned DFCS_FLAT = 0x4000;
constexpr unsigned DFCS_MONO = 0x8000;

// Draws a standard control part into *rect:
// - DFC_BUTTON with DFCS_BUTTONCHECK: a check box, square, centred in the rectangle: empty,
//   checked (DFCS_CHECKED), or greyed (DFCS_BUTTON3STATE | DFCS_CHECKED: a grey mark on the
//   face colour); DFCS_INACTIVE and DFCS_PUSHED give the face-coloured inside; DFCS_FLAT a
//   one-pixel frame. DFCS_BUTTONRADIO a radio button, DFCS_BUTTONPUSH a push button.
// - DFC_SCROLL: a scroll-bar button with an arrow (up, down, left, right, or the combo box's
//   down arrow); DFCS_PUSHED draws it pressed (flat with DFCS_FLAT), DFCS_INACTIVE greys
//   the arrow.
bool DrawFrameControl(HDC dc, TRect* rect, unsigned type, unsigned state);

// The system bitmaps the library's controls use: OBM_CHECKBOXES (4 x 3 check boxes of 13 x 13:
// columns unchecked, checked, pushed-unchecked, pushed-checked; rows plain, radio, greyed) and
// OBM_COMBO (the combo box's arrow).
constexpr int OBM_COMBO = 32738;
constexpr int OBM_CHECKBOXES = 32759;
std::unique_ptr<vcl::TBitmap> LoadSystemBitmap(int id);

// ---- Clip regions -------------------------------------------------------------------------
struct TRegion;
using HRGN = TRegion*;
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const TRect& rect);
// Frees a region made by CreateRectRgn.
bool DeleteObject(HRGN region);
constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
// Sets the canvas's clip region to a copy of region (null removes clipping).
int SelectClipRgn(HDC dc, HRGN region);
// Copies the canvas's clip region into region: 1, or 0 when the canvas has none.
int GetClipRgn(HDC dc, HRGN region);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
bool PtInRegion(HRGN region, int x, int y);

// ---- Rectangles -----------------------------------------------------------------------------
inline bool SetRect(TRect* r, int left, int top, int right, int bottom)
{
    *r = {left, top, right, bottom};
    return true;
}
inline bool InflateRect(TRect* r, int dx, int dy)
{
    r->Inflate(dx, dy);
    return true;
}
inline bool OffsetRect(TRect* r, int dx, int dy)
{
    r->Offset(dx, dy);
    return true;
}
inline bool PtInRect(const TRect* r, TPoint p) { return r->Contains(p); }
inline bool IsRectEmpty(const TRect* r) { return r->IsEmpty(); }
inline bool EqualRect(const TRect* a, const TRect* b) { return *a == *b; }
inline bool IntersectRect(TRect* result, const TRect* a, const TRect* b) { return vcl::IntersectRect(*result, *a, *b); }
inline bool UnionRect(TRect* result, const TRect* a, const TRect* b) { return vcl::UnionRect(*result, *a, *b); }

// ---- System metrics and colours -----------------------------------------------------------
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXHSCROLL = 21;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CYMENUCHECK = 72;
// Scroll-bar sizes follow the Qt style in use, so layouts match the bars shown; the screen
// sizes are the primary screen's; the rest are the classic values at 96 dots per inch.
int GetSystemMetrics(int index);
// The RGB value of system colour index (COLOR_xxx, 0..30) from the fixed palette.
TColor GetSysColor(int index);

// Sounds the system beep (the type, an MB_ icon value, is not told apart). Any thread.
bool MessageBeep(unsigned type);
// Sounds a tone: here the system beep, whatever the frequency and duration. Any thread.
bool Beep(unsigned frequency, unsigned duration);
// How many beeps MessageBeep and Beep have sounded since the program started, so tests can
// tell that a control refused something with a beep.
unsigned BeepCount();

}  // namespace win

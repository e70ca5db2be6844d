// The menu painter of the maker's component package Zevcomp6: while active, it draws every
// menu of its owner form (main menus and pop-up menus, owned by the form) in a flat style:
// a white item area with a grey band for the images at the left, selected items in a framed
// highlight, separators as a thin line, the menu bar flat. GUI thread only.
#pragma once

#include "platform/ui/Graphics.h"
#include "platform/ui/Menus.h"

namespace Xpmenu {

class TXPMenu : public vcl::TComponent {
public:
    explicit TXPMenu(vcl::TComponent* owner);
    ~TXPMenu() override;

    bool Active() const { return active_; }
    // Switching on takes over the drawing of every menu item the owner holds now (so items
    // made later are drawn flat after switching off and on again); switching off gives the
    // items back to the ordinary drawing.
    void SetActive(bool value);

    // The font of the items (the owner form's menus).
    vcl::TFont* Font() const { return font_.get(); }
    // The width of the image band at the left of the items.
    int IconWidth() const { return iconWidth_; }
    void SetIconWidth(int value) { iconWidth_ = value; }
    // Selected items get a frame around their highlight.
    bool DrawSelect() const { return drawSelect_; }
    void SetDrawSelect(bool value) { drawSelect_ = value; }
    // The colours: the item area, the image band, the highlight and its frame, the text.
    vcl::TColor Color = vcl::clWindow;
    vcl::TColor IconBackColor = vcl::clBtnFace;
    vcl::TColor SelectColor = vcl::RGB(0xC1, 0xD2, 0xEE);
    vcl::TColor SelectBorderColor = vcl::RGB(0x31, 0x6A, 0xC5);
    vcl::TColor FontColor = vcl::clMenuText;
    vcl::TColor DisabledColor = vcl::clGrayText;

private:
    void apply(bool on);
    void drawItem(vcl::TObject* sender, vcl::TCanvas* canvas, const vcl::TRect& rect, vcl::TOwnerDrawState state);
    void measureItem(vcl::TObject* sender, vcl::TCanvas* canvas, int& width, int& height);
    void useFont(vcl::TCanvas* canvas) const;

    bool active_ = false;
    int iconWidth_ = 24;
    bool drawSelect_ = true;
    std::unique_ptr<vcl::TFont> font_;
};

}  // namespace Xpmenu

#include "packages/Zevcomp6/Xpmenu.h"

#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace Xpmenu {

namespace {

constexpr int kItemHeight = 22;
constexpr int kLineHeight = 7;
constexpr int kTextGap = 8;
constexpr int kShortCutGap = 24;

bool onMenuBar(TMenuItem* item)
{
    return item->Parent() && !item->Parent()->Parent() && dynamic_cast<TMainMenu*>(item->GetParentMenu());
}

}  // namespace

TXPMenu::TXPMenu(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {}

TXPMenu::~TXPMenu()
{
    if (active_) apply(false);
}

void TXPMenu::SetActive(bool value)
{
    if (active_) apply(false);
    active_ = value;
    if (active_) apply(true);
}

void TXPMenu::apply(bool on)
{
    TComponent* form = Owner();
    if (!form) return;
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent* c = form->Components(i);
        if (auto* menu = dynamic_cast<TMenu*>(c)) {
            menu->SetOwnerDraw(on);
        } else if (auto* item = dynamic_cast<TMenuItem*>(c)) {
            if (on) {
                item->OnAdvancedDrawItem = TAdvancedMenuDrawItemEvent(this, &TXPMenu::drawItem);
                item->OnMeasureItem = TMenuMeasureItemEvent(this, &TXPMenu::measureItem);
            } else {
                item->OnAdvancedDrawItem = {};
                item->OnMeasureItem = {};
            }
        }
    }
}

void TXPMenu::useFont(TCanvas* canvas) const
{
    canvas->Font()->SetName(font_->Name());
    canvas->Font()->SetHeight(font_->Height());
    canvas->Font()->SetCharset(font_->Charset());
}

void TXPMenu::measureItem(TObject* sender, TCanvas* canvas, int& width, int& height)
{
    auto* item = static_cast<TMenuItem*>(sender);
    useFont(canvas);
    if (onMenuBar(item)) {
        width = canvas->TextWidth(StripHotkey(item->Caption())) + 2 * kTextGap;
        height = std::max(height, canvas->TextHeight(QStringLiteral("国")) + 6);
        return;
    }
    if (item->IsLine()) {
        height = kLineHeight;
        return;
    }
    const QString shortCut = ShortCutToText(item->ShortCut());
    width = iconWidth_ + kTextGap + canvas->TextWidth(StripHotkey(item->Caption())) + kTextGap +
            (shortCut.isEmpty() ? 0 : kShortCutGap + canvas->TextWidth(shortCut)) + (item->Count() ? 12 : 0);
    height = std::max(kItemHeight, canvas->TextHeight(QStringLiteral("国")) + 8);
}

void TXPMenu::drawItem(TObject* sender, TCanvas* canvas, const TRect& rect, TOwnerDrawState state)
{
    auto* item = static_cast<TMenuItem*>(sender);
    useFont(canvas);
    const bool selected = state.Contains(odSelected) || state.Contains(odHotLight);
    const bool disabled = state.Contains(odDisabled);
    canvas->Brush()->SetStyle(bsSolid);

    if (onMenuBar(item)) {
        canvas->Brush()->SetColor(selected ? SelectColor : clBtnFace);
        canvas->FillRect(rect);
        if (selected && drawSelect_) {
            canvas->Brush()->SetColor(SelectBorderColor);
            canvas->FrameRect(rect);
        }
        TRect text = rect;
        canvas->Brush()->SetStyle(bsClear);
        canvas->Font()->SetColor(disabled ? DisabledColor : FontColor);
        win::DrawText(canvas, item->Caption(), -1, &text, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
        return;
    }

    TRect band = rect;
    band.Right = band.Left + iconWidth_;
    canvas->Brush()->SetColor(IconBackColor);
    canvas->FillRect(band);
    TRect area = rect;
    area.Left = band.Right;
    canvas->Brush()->SetColor(Color);
    canvas->FillRect(area);

    if (item->IsLine()) {
        const int y = rect.Top + rect.Height() / 2;
        canvas->Pen()->SetColor(clBtnShadow);
        canvas->MoveTo(area.Left + kTextGap, y);
        canvas->LineTo(rect.Right, y);
        return;
    }
    if (selected && !disabled) {
        TRect high = rect;
        high.Left += 1;
        high.Right -= 1;
        canvas->Brush()->SetColor(SelectColor);
        canvas->FillRect(high);
        if (drawSelect_) {
            canvas->Brush()->SetColor(SelectBorderColor);
            canvas->FrameRect(high);
        }
    }
    if (item->Checked()) {
        canvas->Pen()->SetColor(FontColor);
        const int cx = rect.Left + iconWidth_ / 2, cy = rect.Top + rect.Height() / 2;
        canvas->MoveTo(cx - 4, cy);
        canvas->LineTo(cx - 1, cy + 3);
        canvas->LineTo(cx + 5, cy - 3);
    }
    canvas->Brush()->SetStyle(bsClear);
    canvas->Font()->SetColor(disabled ? DisabledColor : FontColor);
    TRect text = rect;
    text.Left = band.Right + kTextGap;
    text.Right -= kTextGap;
    win::DrawText(canvas, item->Caption(), -1, &text, win::DT_LEFT | win::DT_VCENTER | win::DT_SINGLELINE);
    const QString shortCut = ShortCutToText(item->ShortCut());
    if (!shortCut.isEmpty())
        win::DrawText(canvas, shortCut, -1, &text, win::DT_RIGHT | win::DT_VCENTER | win::DT_SINGLELINE | win::DT_NOPREFIX);
    if (item->Count() > 0) {  // the arrow of a submenu
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(disabled ? DisabledColor : FontColor);
        canvas->Pen()->SetColor(disabled ? DisabledColor : FontColor);
        const int x = rect.Right - 10, y = rect.Top + rect.Height() / 2;
        const TPoint arrow[] = {{x, y - 4}, {x + 4, y}, {x, y + 4}};
        canvas->Polygon(arrow, 3);
    }
}

}  // namespace Xpmenu

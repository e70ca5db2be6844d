#include "platform/ui/ImgList.h"

#include <QPainter>
#include <algorithm>

namespace vcl {

TChangeLink::~TChangeLink()
{
    if (sender_) sender_->UnRegisterChanges(this);
}

TCustomImageList::TCustomImageList(TComponent* owner) : TComponent(owner) {}

TCustomImageList::~TCustomImageList()
{
    SendFreeNotifications();
    for (TChangeLink* link : links_) link->sender_ = nullptr;
}

void TCustomImageList::checkIndex(int index) const
{
    if (index < 0 || index >= Count()) throw EInvalidOperation("Invalid image index");
}

void TCustomImageList::SetSize(int width, int height)
{
    width = std::max(1, width);
    height = std::max(1, height);
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    images_.clear();
    Change();
}

void TCustomImageList::SetBkColor(TColor color)
{
    if (color == bkColor_) return;
    bkColor_ = color;
    Change();
}

std::vector<QImage> TCustomImageList::split(const QImage& image) const
{
    std::vector<QImage> out;
    if (image.isNull()) return out;
    int n = std::max(1, image.width() / width_);
    for (int i = 0; i < n; ++i) {
        QImage cell(width_, height_, QImage::Format_ARGB32);
        cell.fill(Qt::transparent);
        QPainter p(&cell);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, image, i * width_, 0, width_, height_);
        p.end();
        out.push_back(cell);
    }
    return out;
}

int TCustomImageList::AddImage(const QImage& image)
{
    int first = Count();
    for (QImage& cell : split(image.convertToFormat(QImage::Format_ARGB32))) images_.push_back(std::move(cell));
    Change();
    return first;
}

int TCustomImageList::Add(TBitmap* image, TBitmap* mask)
{
    if (!image || image->Empty()) return -1;
    QImage pixels = image->Image().convertToFormat(QImage::Format_ARGB32);
    if (mask && !mask->Empty() && masked_) {
        const QImage& m = mask->Image();
        for (int y = 0; y < pixels.height() && y < m.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width() && x < m.width(); ++x)
                if (qGray(m.pixel(x, y)) > 127) line[x] = 0;  // white in the mask: transparent
        }
    }
    return AddImage(pixels);
}

int TCustomImageList::AddMasked(TBitmap* image, TColor maskColor)
{
    if (!image || image->Empty()) return -1;
    QImage pixels = image->Image().convertToFormat(QImage::Format_ARGB32);
    if (masked_) {
        QRgb key = ToQColor(maskColor == clDefault ? image->TransparentColor() : maskColor).rgb() & 0xFFFFFF;
        for (int y = 0; y < pixels.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x)
                if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
        }
    }
    return AddImage(pixels);
}

void TCustomImageList::Replace(int index, TBitmap* image, TBitmap* mask)
{
    checkIndex(index);
    TCustomImageList temp;
    temp.SetSize(width_, height_);
    temp.SetMasked(masked_);
    temp.Add(image, mask);
    if (temp.Count() > 0) images_[static_cast<size_t>(index)] = temp.images_.front();
    Change();
}

void TCustomImageList::Delete(int index)
{
    checkIndex(index);
    images_.erase(images_.begin() + index);
    Change();
}

void TCustomImageList::Move(int from, int to)
{
    checkIndex(from);
    checkIndex(to);
    QImage image = images_[static_cast<size_t>(from)];
    images_.erase(images_.begin() + from);
    images_.insert(images_.begin() + to, image);
    Change();
}

void TCustomImageList::Clear()
{
    if (images_.empty()) return;
    images_.clear();
    Change();
}

const QImage& TCustomImageList::Image(int index) const
{
    checkIndex(index);
    return images_[static_cast<size_t>(index)];
}

void TCustomImageList::Draw(TCanvas* canvas, int x, int y, int index, bool enabled)
{
    Draw(canvas, x, y, index, DrawingStyle, itImage, enabled);
}

void TCustomImageList::Draw(TCanvas* canvas, int x, int y, int index, TDrawingStyle style, TImageType type, bool enabled)
{
    if (!canvas || index < 0 || index >= Count()) return;
    QPainter& p = canvas->Painter(TCanvas::TUse::Raw);
    QRect r(x, y, width_, height_);
    const QImage& image = images_[static_cast<size_t>(index)];
    if (type == itMask) {
        QImage mask(width_, height_, QImage::Format_RGB32);
        for (int yy = 0; yy < height_; ++yy)
            for (int xx = 0; xx < width_; ++xx) mask.setPixel(xx, yy, qAlpha(image.pixel(xx, yy)) ? 0xFF000000 : 0xFFFFFFFF);
        p.drawImage(r, mask);
    } else {
        if (bkColor_ != clNone && style != dsTransparent) p.fillRect(r, ToQColor(bkColor_));
        if (enabled) {
            p.drawImage(r, image);
        } else {
            QImage grey = image.convertToFormat(QImage::Format_ARGB32);
            for (int yy = 0; yy < grey.height(); ++yy) {
                auto* line = reinterpret_cast<QRgb*>(grey.scanLine(yy));
                for (int xx = 0; xx < grey.width(); ++xx) {
                    int g = qGray(line[xx]);
                    line[xx] = qRgba(128 + g / 2, 128 + g / 2, 128 + g / 2, qAlpha(line[xx]));
                }
            }
            p.drawImage(r, grey);
        }
        if (style == dsSelected || style == dsFocus) {
            QColor h = ToQColor(clHighlight);
            h.setAlpha(style == dsSelected ? 128 : 64);
            QImage tint = image;
            QPainter tp(&tint);
            tp.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            tp.fillRect(tint.rect(), h);
            tp.end();
            p.drawImage(r, tint);
        }
    }
    canvas->Touched(r);
}

void TCustomImageList::GetBitmap(int index, TBitmap* bitmap) const
{
    checkIndex(index);
    if (!bitmap) return;
    QImage out(width_, height_, QImage::Format_RGB32);
    out.fill(bkColor_ == clNone ? Qt::white : ToQColor(bkColor_));
    QPainter p(&out);
    p.drawImage(0, 0, images_[static_cast<size_t>(index)]);
    p.end();
    bitmap->SetImage(out);
}

void TCustomImageList::RegisterChanges(TChangeLink* link)
{
    if (!link) return;
    if (link->sender_ && link->sender_ != this) link->sender_->UnRegisterChanges(link);
    link->sender_ = this;
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    if (link && link->sender_ == this) link->sender_ = nullptr;
}

void TCustomImageList::EndUpdate()
{
    if (updateCount_ > 0 && --updateCount_ == 0 && changed_) {
        changed_ = false;
        Change();
    }
}

void TCustomImageList::Change()
{
    if (updateCount_ > 0) {
        changed_ = true;
        return;
    }
    for (TChangeLink* link : std::vector<TChangeLink*>(links_))
        if (link->OnChange) link->OnChange(this);
    if (OnChange) OnChange(this);
}

}  // namespace vcl

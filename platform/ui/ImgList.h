// Image lists: pictures of one size kept together and drawn by index, as the library's
// TImageList. A masked list keeps, per image, which pixels are transparent (from a mask
// bitmap or a mask colour). GUI thread only.
#pragma once

#include <QImage>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Graphics.h"

namespace vcl {

class TCustomImageList;

// Tells its owner when an image list changes (RegisterChanges).
class TChangeLink : public TObject {
public:
    ~TChangeLink() override;
    TCustomImageList* Sender() const { return sender_; }
    TNotifyEvent OnChange;

private:
    friend class TCustomImageList;
    TCustomImageList* sender_ = nullptr;
};

enum TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };
enum TImageType { itImage, itMask };

class TCustomImageList : public TComponent {
public:
    explicit TCustomImageList(TComponent* owner = nullptr);
    ~TCustomImageList() override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Resizing clears the list.
    void SetWidth(int width) { SetSize(width, height_); }
    void SetHeight(int height) { SetSize(width_, height); }
    void SetSize(int width, int height);
    int Count() const { return static_cast<int>(images_.size()); }

    // Filled behind each image when drawn; clNone draws transparently.
    TColor BkColor() const { return bkColor_; }
    void SetBkColor(TColor color);
    bool Masked() const { return masked_; }
    void SetMasked(bool value) { masked_ = value; }
    TDrawingStyle DrawingStyle = dsNormal;

    // Add the images of a picture (a picture wider than Width holds several, left to
    // right); give the index of the first. With a mask, its black pixels are the image's.
    int Add(TBitmap* image, TBitmap* mask);
    // The pixels of maskColor are transparent.
    int AddMasked(TBitmap* image, TColor maskColor);
    int AddImage(const QImage& image);
    void Replace(int index, TBitmap* image, TBitmap* mask);
    // Raises EInvalidOperation "Invalid image index" for an index outside the list.
    void Delete(int index);
    void Move(int from, int to);
    void Clear();

    // Draws image index with its top-left at x, y; a disabled image is drawn greyed.
    void Draw(TCanvas* canvas, int x, int y, int index, bool enabled = true);
    void Draw(TCanvas* canvas, int x, int y, int index, TDrawingStyle style, TImageType type, bool enabled);
    // Copies image index into bitmap (resized to the list's size).
    void GetBitmap(int index, TBitmap* bitmap) const;
    const QImage& Image(int index) const;

    void RegisterChanges(TChangeLink* link);
    void UnRegisterChanges(TChangeLink* link);
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    TNotifyEvent OnChange;

protected:
    virtual void Change();

private:
    void checkIndex(int index) const;
    std::vector<QImage> split(const QImage& image) const;

    int width_ = 16;
    int height_ = 16;
    TColor bkColor_ = clNone;
    bool masked_ = true;
    std::vector<QImage> images_;
    std::vector<TChangeLink*> links_;
    int updateCount_ = 0;
    bool changed_ = false;
};

class TImageList : public TCustomImageList {
public:
    using TCustomImageList::TCustomImageList;
};

}  // namespace vcl

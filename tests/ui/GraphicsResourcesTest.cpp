// Bitmaps, icons and cursors from the program's resources (tests/ui/resources), with their
// masks and hot spots.
#include <gtest/gtest.h>

#include <QCursor>
#include <QIcon>
#include <QPixmap>

#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/ImgList.h"
#include "platform/win/Resources.h"

using namespace vcl;

namespace {

template <typename Load>
std::string raisedText(Load load)
{
    try {
        load();
    } catch (const Exception& e) {
        return e.what();
    }
    return "loaded";
}

TEST(GraphicsResources, ABitmapByNameAndById)
{
    TBitmap byName;
    byName.LoadFromResourceName(nullptr, "triangle");
    TBitmap byId;
    byId.LoadFromResourceID(win::HInstance(), 7001);
    for (TBitmap* b : {&byName, &byId}) {
        ASSERT_EQ(b->Width(), 6);
        ASSERT_EQ(b->Height(), 11);
        EXPECT_EQ(b->Image().pixelColor(0, 5), QColor(Qt::black));  // the triangle's base
        EXPECT_EQ(b->Image().pixelColor(5, 5), QColor(Qt::black));  // its tip
        EXPECT_EQ(b->Image().pixelColor(5, 0), QColor(Qt::white));
    }
    // Masked with white in an image list, only the triangle is drawn.
    TImageList list;
    list.SetSize(6, 11);
    list.AddMasked(&byName, clWhite);
    EXPECT_EQ(qAlpha(list.Image(0).pixel(0, 5)), 255);
    EXPECT_EQ(qAlpha(list.Image(0).pixel(5, 0)), 0);

    EXPECT_EQ(raisedText([] { TBitmap().LoadFromResourceName(nullptr, "NOPE"); }), "Resource NOPE not found");
    EXPECT_EQ(raisedText([] { TBitmap().LoadFromResourceID(nullptr, 7002); }), "Resource 7002 not found");
    // A bitmap is looked for among the bitmaps only.
    EXPECT_EQ(raisedText([] { TBitmap().LoadFromResourceName(nullptr, "RUN"); }), "Resource RUN not found");
}

TEST(GraphicsResources, AnIconWithEverySizeAndItsMask)
{
    TIcon icon;
    icon.LoadFromResourceName(nullptr, "Run");
    const QList<QSize> sizes = icon.ToQIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    const QImage large = icon.ToQIcon().pixmap(QSize(32, 32)).toImage();
    EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0);  // outside the disc: masked
    EXPECT_EQ(large.pixelColor(16, 16), QColor(0, 160, 0));

    EXPECT_EQ(raisedText([] { TIcon().LoadFromResourceName(nullptr, "STOP"); }), "Resource STOP not found");
    EXPECT_EQ(raisedText([] { TIcon().LoadFromResourceID(nullptr, 1); }), "Resource 1 not found");
}

TEST(GraphicsResources, ACursorWithItsHotSpotAndMask)
{
    const QCursor cursor = LoadCursorFromResource(nullptr, "DownArrow");
    EXPECT_EQ(cursor.hotSpot(), QPoint(15, 19));
    const QImage image = cursor.pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(image.pixel(15, 19)), 255);  // the arrow's tip
    EXPECT_EQ(qAlpha(image.pixel(15, 5)), 255);   // its shaft
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);      // beside it: masked
    EXPECT_EQ(qAlpha(image.pixel(15, 25)), 0);    // below the tip

    // Screen cursors of one's own take it.
    Screen->SetCursors(1, cursor);
    EXPECT_EQ(Screen->Cursors(1).hotSpot(), QPoint(15, 19));

    // Missing, or not a cursor at all.
    for (const char* name : {"NOPE", "Broken", "Run"})
        EXPECT_EQ(raisedText([&] { LoadCursorFromResource(nullptr, name); }), "Cannot load cursor resource") << name;
    EXPECT_THROW(LoadCursorFromResource(nullptr, 5), EOutOfResources);
}

}  // namespace

// The picture pack as both programs use it: loaded by name from the program folder, each
// picture opened as a "BMP" resource by its id and read into a bitmap.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/win/Resources.h"

using namespace vcl;

namespace {

// The pictures of the about boxes (587 x 398) and of the splash window (587 x 400) of every
// edition.
constexpr int aboutPictures[] = {5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007,
                                 5008, 5009, 5035, 5043, 5046, 5049, 5052, 5055};
constexpr int splashPictures[] = {5010, 5011, 5012, 5013, 5014, 5015, 5016, 5017,
                                  5018, 5019, 5042, 5045, 5048, 5051, 5054};

// The build's program folder is the program folder of these tests.
class Pictpack : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("MW_HOME", MW_BIN_DIR, 1); }
    void TearDown() override { ::unsetenv("MW_HOME"); }
};

void expectPicture(win::HINSTANCE pack, int id, int width, int height, std::set<QRgb>& colours)
{
    TResourceStream stream(pack, id, "BMP");
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.Width(), width) << id;
    EXPECT_EQ(bitmap.Height(), height) << id;
    // Each picture is its own: its background colour is no other's.
    EXPECT_TRUE(colours.insert(bitmap.Image().pixel(12, 150)).second) << id;
}

TEST_F(Pictpack, HoldsEveryPictureOfTheAboutBoxesAndTheSplashWindow)
{
    win::HMODULE pack = win::LoadLibrary("Pictpack.dll");
    ASSERT_NE(pack, nullptr) << win::LastModuleError();
    EXPECT_EQ(win::GetProcAddress(pack, "Initialize"), nullptr);  // pictures only
    std::set<QRgb> colours;
    for (int id : aboutPictures) expectPicture(pack, id, 587, 398, colours);
    for (int id : splashPictures) expectPicture(pack, id, 587, 400, colours);
    EXPECT_TRUE(win::FreeLibrary(pack));
}

// An about box and the splash show their edition's name and nothing else: no note of what
// the picture is for, no id. Each is the picture the drawing tool makes of the name alone.
TEST_F(Pictpack, ThePicturesShowTheEditionsNameAlone)
{
    const struct {
        int Id;
        const char* Size;
        const char* Name;
    } cases[] = {{5004, "587x398", "MWNova"}, {5035, "587x398", "MWNova"}, {5049, "587x398", "MWNova Vantor Surge"},
                 {5014, "587x400", "MWNova"}, {5011, "587x400", "Salve"}};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList arguments{folder.path()};
    for (const auto& c : cases) arguments << QStringLiteral("%1:%2:%3").arg(c.Id).arg(QLatin1String(c.Size), QLatin1String(c.Name));
    QProcess draw;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    draw.setProcessEnvironment(env);
    draw.start(QStringLiteral(MW_DRAWPICTURES), arguments);
    ASSERT_TRUE(draw.waitForFinished(60000));
    ASSERT_EQ(draw.exitCode(), 0) << draw.readAllStandardError().toStdString();
    win::HMODULE pack = win::LoadLibrary("Pictpack.dll");
    ASSERT_NE(pack, nullptr) << win::LastModuleError();
    for (const auto& c : cases) {
        TResourceStream stream(pack, c.Id, "BMP");
        TBitmap shown;
        shown.LoadFromStream(stream);
        TBitmap nameAlone;
        nameAlone.LoadFromFile(folder.filePath(QStringLiteral("%1.bmp").arg(c.Id)).toStdString());
        EXPECT_EQ(shown.Image().convertToFormat(QImage::Format_RGB32), nameAlone.Image().convertToFormat(QImage::Format_RGB32)) << c.Id;
    }
    EXPECT_TRUE(win::FreeLibrary(pack));
}

TEST_F(Pictpack, AMissingPictureIsReportedAndThePicturesStayInThePack)
{
    win::HMODULE pack = win::LoadLibrary("PICTPACK.DLL");
    ASSERT_NE(pack, nullptr);
    EXPECT_THROW(TResourceStream(pack, 5020, "BMP"), EResNotFound);
    EXPECT_THROW(TResourceStream(pack, 5052, "BITMAP"), EResNotFound);
    EXPECT_THROW(TResourceStream(nullptr, 5052, "BMP"), EResNotFound);  // not the program's
    EXPECT_TRUE(win::FreeLibrary(pack));
    EXPECT_THROW(TResourceStream(pack, 5052, "BMP"), EResNotFound);
}

}  // namespace

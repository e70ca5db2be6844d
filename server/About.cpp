#include "server/About.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "platform/core/FloatUtils.h"
#include "platform/win/FileUtil.h"
#include "platform/win/Modules.h"
#include "platform/win/Resources.h"
#include "server/Artwork.h"
#include "server/License.h"

using namespace vcl;

namespace {

constexpr const char* kPictureLibrary = "Pictpack.dll";
constexpr const char* kPictureType = "BMP";
constexpr int kDefaultPicture = 5004;
constexpr int kEditionCPicture = 5007;
constexpr int kEditionBPicture = 5043;

// The people who designed the program, on the credits panels.
const char* const kDesigners[] = {"林  舟", "许晓岚", "陈  默", "周亦凡", "顾  远"};

// A transparent label on parent, owned by the form.
TLabel* makeLabel(TCustomForm* form, TWinControl* parent, int left, int top, const QString& caption, int pixels,
                  TColor colour)
{
    auto* label = new TLabel(form);
    label->SetParent(parent);
    label->SetLeft(left);
    label->SetTop(top);
    label->SetTransparent(true);
    label->Font()->SetHeight(-pixels);
    label->Font()->SetColor(colour);
    label->SetCaption(caption);
    return label;
}

// The credits: "软件设计者：" over the designers' names, outside the window's area until shown.
TPanel* makeCredits(TCustomForm* form, int height, int names, TLabel*& title)
{
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(form->ClientWidth() + 20, 0, 345, height);
    panel->SetBevelOuter(bvNone);
    title = makeLabel(form, panel, 16, 4, QStringLiteral("软件设计者："), 32, clBlack);
    for (int i = 0; i < names; ++i) makeLabel(form, panel, 48, 40 + i * 49, QString::fromUtf8(kDesigners[i]), 48, clNavy);
    return panel;
}

TImage* makePicture(TCustomForm* form)
{
    auto* image = new TImage(form);
    image->SetParent(form);
    image->SetAlign(alClient);
    image->SetStretch(true);
    return image;
}

// A click on the picture: with Shift, Ctrl and Alt held the credits cover the box, otherwise
// the box closes.
void pictureClicked(TCustomForm* form, TPanel* credits)
{
    const TShiftState shift = KeyboardShiftState();
    if (shift.Contains(ssShift) && shift.Contains(ssCtrl) && shift.Contains(ssAlt)) {
        credits->SetLeft(2);
        credits->SetAlign(alClient);
        credits->BringToFront();
    } else {
        form->Close();
    }
}

// The pack's pictures name an edition in their upper left, and an edition of the desktop
// shell may share a picture with this server: the box writes the product's own title there,
// over the picture's ground, in the pack's letter.
void writeProductTitle(TImage* image, const QString& title)
{
    QImage picture = image->Picture()->Bitmap()->Image().convertToFormat(QImage::Format_RGB32);
    const QRect place(16, 8, 354, 100);
    if (picture.width() < place.right() + 8 || picture.height() < place.bottom() + 8) return;
    QPainter painter(&picture);
    painter.fillRect(place, QColor::fromRgb(picture.pixel(place.left() - 4, place.top() + 4)));
    QFont font(QStringLiteral("Sans"));
    font.setStyleStrategy(QFont::NoAntialias);
    font.setBold(true);
    font.setPixelSize(40);
    while (font.pixelSize() > 12 && QFontMetrics(font).horizontalAdvance(title) > place.width()) font.setPixelSize(font.pixelSize() - 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(place, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.end();
    image->Picture()->Bitmap()->SetImage(picture);
}

void setupBorderless(TCustomForm* form, int width, int height)
{
    form->SetFormBorderStyle(bsNone);
    form->SetBorderIcons(TBorderIcons{biSystemMenu});
    form->SetPosition(poScreenCenter);
    form->SetClientWidth(width);
    form->SetClientHeight(height);
}

}  // namespace

int AboutPictureId(const TEditionFlags& e)
{
    const std::pair<bool, int> table[] = {{e.K, 5001}, {e.L, 5002}, {e.M, 5003}, {e.F, 5009}, {e.E, 5046},
                                          {e.D, 5000}, {e.A, 5005}, {e.G, 5049}, {e.H, 5052}, {e.I, 5055}};
    for (const auto& [flag, id] : table)
        if (flag) return id;
    return e.C ? kEditionCPicture : kDefaultPicture;
}

bool LoadEditionPicture(TImage* image, int id)
{
    win::HMODULE pack = win::LoadLibrary(kPictureLibrary);
    if (!pack) return false;
    bool loaded = false;
    try {
        TResourceStream stream(pack, id, kPictureType);
        TBitmap bitmap;
        bitmap.LoadFromStream(stream);
        image->Picture()->Bitmap()->Assign(bitmap);
        loaded = true;
    } catch (const std::exception&) {
        // A missing or unreadable picture leaves the image as it was.
    }
    win::FreeLibrary(pack);
    return loaded;
}

std::string BuildDateText(const std::string& fileName)
{
    const int age = FileAge(fileName);
    if (age == -1) return {};
    // The date word of the packed file date: day bits 0-4, month 5-8, year 9-15 from 1980.
    const unsigned date = static_cast<unsigned>(age) >> 16;
    const unsigned day = date & 31, month = (date >> 5) & 15, year = (date >> 9) + 1980;
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", year, month, day);
    return text;
}

// ---- TAboutForm ------------------------------------------------------------------------------

TAboutForm::TAboutForm(TComponent* owner, const TAboutBuild& build) : TForm(owner)
{
    setupBorderless(this, 585, 398);
    OnDeactivate = TNotifyEvent(this, &TAboutForm::FormDeactivate);
    ProgramIcon = makePicture(this);
    ProgramIcon->Picture()->Bitmap()->SetImage(
        DrawArtwork(585, 398, 0x0B3D5C, 0x2E86AB, QString::fromStdString(build.ProductTitle)));
    ProgramIcon->OnClick = TNotifyEvent(this, &TAboutForm::ProgramIconClick);
    Lab_Version = makeLabel(this, this, 448, 282, QString(), 12, clYellow);
    lblBuildDate = makeLabel(this, this, 448, 302, QString(), 12, clYellow);
    Label8 = makeLabel(this, this, 448, 364, QStringLiteral("查看最终用户许可协议"), 12, clNavy);
    Label8->SetCursor(crHandPoint);
    Label8->Font()->SetStyle(TFontStyles{fsUnderline});
    Label8->OnClick = TNotifyEvent(this, &TAboutForm::Label8Click);
    Panel2 = makeCredits(this, 229, 3, Label1);

    SetWidth(585);
    SetHeight(397);
    if (LoadEditionPicture(ProgramIcon, AboutPictureId(build.Editions)))
        writeProductTitle(ProgramIcon, QString::fromStdString(build.ProductTitle));
    Lab_Version->SetCaption(QStringLiteral("版本：") + QString::fromStdString(build.VersionNumber));
    lblBuildDate->SetCaption(QStringLiteral("版本日期：") + QString::fromStdString(BuildDateText(build.ExeName)));
}

void TAboutForm::ProgramIconClick(TObject*) { pictureClicked(this, Panel2); }

void TAboutForm::FormDeactivate(TObject*) { Close(); }

void TAboutForm::Label8Click(TObject*)
{
    std::unique_ptr<TLicenseForm> viewer(new TLicenseForm(Application));
    viewer->ShowModal();
}

// ---- TAboutBox2 ------------------------------------------------------------------------------

TAboutBox2::TAboutBox2(TComponent* owner, const TAboutBuild& build) : TForm(owner)
{
    setupBorderless(this, 587, 398);
    OnDeactivate = TNotifyEvent(this, &TAboutBox2::FormDeactivate);
    ProgramIcon = makePicture(this);
    ProgramIcon->OnClick = TNotifyEvent(this, &TAboutBox2::ProgramIconClick);
    ProductionLabel = makeLabel(this, this, 24, 282, QString(), 12, clYellow);
    Lab_Version = makeLabel(this, this, 24, 302, QString(), 12, clYellow);
    Lab_Serial = makeLabel(this, this, 24, 364, QString(), 12, clYellow);
    Label8 = makeLabel(this, this, 460, 282, QStringLiteral("进销存、财务"), 12, clYellow);
    Label9 = makeLabel(this, this, 460, 302, QStringLiteral("整体解决方案"), 12, clYellow);
    Panel2 = makeCredits(this, 289, 5, Label1);

    SetClientWidth(587);
    SetClientHeight(398);
    Lab_Version->SetCaption(QStringLiteral("版本：") +
                            QString::fromStdString(FloatToStr(StrToFloat(build.VersionNumber) - 6)));
    for (TLabel* label : {ProductionLabel, Lab_Version, Lab_Serial}) label->Font()->SetColor(clBlack);
    LoadEditionPicture(ProgramIcon, build.Editions.B ? kEditionBPicture : kDefaultPicture);
    Lab_Serial->SetCaption(QStringLiteral("[Build：") + QString::fromStdString(BuildDateText(build.ExeName)) +
                           QStringLiteral("]"));
    ProductionLabel->SetCaption(QStringLiteral("<<") + QString::fromStdString(build.ProductTitle) +
                                QStringLiteral(">>"));
}

void TAboutBox2::ProgramIconClick(TObject*) { pictureClicked(this, Panel2); }

void TAboutBox2::FormDeactivate(TObject*) { Close(); }

#include "desk/AboutForms.h"

#include "desk/DeskJournal.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/core/FloatUtils.h"
#include "platform/win/FileUtil.h"
#include "platform/win/Modules.h"
#include "platform/win/Resources.h"

using namespace vcl;

TSplashForm* SplashForm = nullptr;
TAboutBox* AboutBox = nullptr;
TAboutBox2* AboutBox2 = nullptr;

namespace {

constexpr const char* kPictureLibrary = "Pictpack.dll";
constexpr const char* kPictureType = "BMP";
constexpr int kAboutWidth = 587;
constexpr int kAboutHeight = 398;

const char16_t* const SVersion = u"版本：";
const char16_t* const SBuildDate = u"版本日期：";
const char16_t* const SLicenseLink = u"查看最终用户许可协议";
const char16_t* const SDesigners = u"软件设计者：";
const char16_t* const SRemote = u"远程版";
const char16_t* const SRemoteClient = u"远程客户端";
const char16_t* const SOneUser = u"单机版";
const char16_t* const SNetwork = u"网络版";
const char16_t* const SSolutionGoods = u"进销存、财务";
const char16_t* const SSolutionWhole = u"整体解决方案";
const char16_t* const SSolutionForge = u"进销存、财务、生产";
const char16_t* const SLicenseCaption = u"最终用户许可协议";
const char16_t* const SOk = u"确定";

// The credits beyond the caption, and the agreement: the product's own content.
const char16_t* const SCreditNames = u"美沃软件开发部";
const char16_t* const SLicenseText =
    u"最终用户许可协议\n\n"
    u"请在使用本软件之前仔细阅读本协议。安装、复制或使用本软件，即表示您同意接受本协议各项条款的约束。\n\n"
    u"一、许可的授予：本软件的著作权归美沃软件所有。您获得的是在一个单位内部使用本软件的非独占许可，"
    u"使用的计算机数量以您购买的许可数为限。\n\n"
    u"二、限制：您不得对本软件进行反向工程、反编译或反汇编，不得出租、出借或转让本软件。\n\n"
    u"三、数据：帐套数据归您所有。请定期备份您的数据；因未备份造成的数据损失，本公司不承担责任。\n\n"
    u"四、担保的免除：在法律允许的最大范围内，本软件按现状提供，不附带任何明示或暗示的担保。\n\n"
    u"五、终止：如您违反本协议的任何条款，本许可自动终止，您须销毁本软件的全部副本。";

int firstPicture(int fallback, std::initializer_list<std::pair<bool (*)(), int>> chain)
{
    for (const auto& [holds, id] : chain)
        if (holds()) return id;
    return fallback;
}

QString installationKind(bool editionBox)
{
    if (IsWebClient()) return QString::fromUtf16(editionBox ? SRemoteClient : SRemote);
    return QString::fromUtf16(IsOneUser() ? SOneUser : SNetwork);
}

TLabel* label(TForm* form, const char* name, int left, int top, const QString& caption)
{
    auto* l = new TLabel(form);
    l->SetName(name);
    l->SetParent(form);
    l->SetLeft(left);
    l->SetTop(top);
    l->SetCaption(caption);
    l->SetTransparent(true);
    return l;
}

}  // namespace

bool LoadEditionPicture(TImage* image, int resourceId)
{
    win::HMODULE library = win::LoadLibrary(kPictureLibrary);
    if (!library) return false;
    bool loaded = false;
    try {
        TResourceStream stream(library, resourceId, kPictureType);
        image->Picture()->Bitmap()->LoadFromStream(stream);
        loaded = true;
    } catch (const std::exception&) {
        loaded = false;
    }
    win::FreeLibrary(library);
    return loaded;
}

int SplashPictureId()
{
    int id = firstPicture(5014, {{IsSalve, 5011},
                                 {IsMWNovaQuay, 5012},
                                 {IsMWKiosk, 5013},
                                 {IsMWNovaVantor_Surge, 5048},
                                 {IsBrisk_Surge, 5051},
                                 {IsMWNovaCrest_Surge, 5054},
                                 {IsMWNovaWeave, 5019},
                                 {IsMWNovaArbor, 5045},
                                 {IsMWNovaVantor, 5010},
                                 {IsBrisk, 5015},
                                 {IsMWForge, 5016},
                                 {IsMWLyra, 5018},
                                 {IsMWBarter, 5042}});
    if (id == 5014 && IsMWNovaPOS()) id = 5017;
    return id;
}

int AboutPictureId()
{
    int id = firstPicture(5004, {{IsSalve, 5001},
                                 {IsMWNovaQuay, 5002},
                                 {IsMWKiosk, 5003},
                                 {IsMWNovaVantor_Surge, 5049},
                                 {IsBrisk_Surge, 5052},
                                 {IsMWNovaCrest_Surge, 5055},
                                 {IsMWNovaWeave, 5009},
                                 {IsMWNovaArbor, 5046},
                                 {IsMWNovaVantor, 5000},
                                 {IsBrisk, 5005},
                                 {IsMWForge, 5006}});
    if (id == 5004 && IsMWNovaPOS())
        id = 5007;
    else if (IsMWLyra())
        id = 5008;
    else if (IsMWBarter())
        id = 5043;
    return id;
}

int EditionAboutPictureId() { return IsMWBarter() ? 5043 : 5035; }

std::string BuildDateOf(const std::string& fileName)
{
    TDateTime written;
    if (!FileAge(fileName, written)) return {};
    return FormatDateTime("yyyymmdd", written);
}

std::string ProgramBuildDate() { return BuildDateOf(Application->ExeName().toStdString()); }

// ---- Splash ----------------------------------------------------------------------------------

TSplashForm::TSplashForm(TComponent* owner) : TForm(owner)
{
    SetName("SplashForm");
    SetFormBorderStyle(bsNone);
    SetBorderIcons({});
    SetPosition(poScreenCenter);
    SetClientWidth(587);
    SetClientHeight(400);
    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetAlign(alClient);
    Panel1->SetBevelOuter(bvNone);
    Image1 = new TImage(this);
    Image1->SetName("Image1");
    Image1->SetParent(Panel1);
    Image1->SetAlign(alClient);
    Image1->SetStretch(true);
    const int id = SplashPictureId();
    if (LoadEditionPicture(Image1, id)) {
        pictureId_ = id;
        Image1->Repaint();
    } else {
        Panel1->SetVisible(false);
    }
}

// ---- About boxes -----------------------------------------------------------------------------

TProductBox::TProductBox(TComponent* owner, const char* name) : TForm(owner)
{
    SetName(name);
    SetFormBorderStyle(bsNone);
    SetPosition(poScreenCenter);
    ProgramIcon = new TImage(this);
    ProgramIcon->SetName("ProgramIcon");
    ProgramIcon->SetParent(this);
    ProgramIcon->SetAlign(alClient);
    ProgramIcon->SetStretch(true);
    ProgramIcon->OnMouseDown = [this](TObject*, TMouseButton, TShiftState shift, int, int) { clickShift_ = shift; };
    ProgramIcon->OnClick = TNotifyEvent(this, &TProductBox::ProgramIconClick);
    OnDeactivate = TNotifyEvent(this, &TProductBox::FormDeactivate);
    OnClose = [this](TObject*, TCloseAction& action) {
        if (Modal()) return;
        if (handlersRunning_ == 0) {
            action = caFree;
        } else {
            // A nested loop of the running handler would free the box under it.
            action = caHide;
            releaseWhenIdle_ = true;
        }
    };
}

TProductBox::THandlerScope::~THandlerScope()
{
    if (--box_.handlersRunning_ == 0 && box_.releaseWhenIdle_) box_.Release();
}

void TProductBox::Finish(int pictureId)
{
    // The credits, with their left edge beyond the box's width: out of sight.
    Panel2 = new TPanel(this);
    Panel2->SetName("Panel2");
    Panel2->SetParent(this);
    Panel2->SetBounds(kAboutWidth + 10, 0, kAboutWidth, kAboutHeight);
    Panel2->SetCaption(QString());
    auto* caption = new TLabel(this);
    caption->SetParent(Panel2);
    caption->SetBounds(40, 60, 200, 20);
    caption->SetCaption(QString::fromUtf16(SDesigners));
    auto* names = new TLabel(this);
    names->SetParent(Panel2);
    names->SetBounds(60, 90, 300, 20);
    names->SetCaption(QString::fromUtf16(SCreditNames));

    SetClientWidth(kAboutWidth);
    SetClientHeight(kAboutHeight);
    if (LoadEditionPicture(ProgramIcon, pictureId)) pictureId_ = pictureId;
    desk::JournalEvent("window made", Name(), std::to_string(pictureId_));
}

void TProductBox::ProgramIconClick(TObject*)
{
    const TShiftState shift = clickShift_;
    clickShift_ = {};
    if (shift.Contains(ssShift) && shift.Contains(ssCtrl) && shift.Contains(ssAlt)) {
        Panel2->SetLeft(2);
        Panel2->SetAlign(alClient);
    } else {
        Close();
    }
}

void TProductBox::FormDeactivate(TObject*) { Close(); }

TAboutBox::TAboutBox(TComponent* owner) : TProductBox(owner, "AboutBox")
{
    Lab_Version = label(this, "Lab_Version", 376, 48, QString::fromUtf16(SVersion));
    lblBuildDate = label(this, "lblBuildDate", 376, 68, QString::fromUtf16(SBuildDate));
    Label5 = label(this, "Label5", 375, 14, QString());
    Label8 = label(this, "Label8", 376, 131, QString::fromUtf16(SLicenseLink));
    Label8->SetCursor(crHandPoint);
    Label8->OnClick = TNotifyEvent(this, &TAboutBox::Label8Click);

    Lab_Version->SetCaption(QString::fromUtf16(SVersion) + QString::fromStdString(g_asVersionNumber));
    Finish(AboutPictureId());
    Label5->SetCaption(installationKind(false));
    lblBuildDate->SetCaption(QString::fromUtf16(SBuildDate) + QString::fromStdString(ProgramBuildDate()));
}

TAboutBox::~TAboutBox()
{
    if (AboutBox == this) AboutBox = nullptr;
}

void TAboutBox::Label8Click(TObject*)
{
    THandlerScope running(*this);
    std::unique_ptr<TLicenseForm> license(new TLicenseForm(Application));
    license->ShowModal();
}

TAboutBox2::TAboutBox2(TComponent* owner) : TProductBox(owner, "AboutBox2")
{
    ProductionLabel = label(this, "ProductionLabel", 10, 114, QString());
    Lab_Version = label(this, "Lab_Version", 8, 134, QString());
    Lab_Serial = label(this, "Lab_Serial", 8, 151, QString());
    Label8 = label(this, "Label8", 26, 170, QString::fromUtf16(SSolutionGoods));
    Label9 = label(this, "Label9", 52, 186, QString::fromUtf16(SSolutionWhole));
    Label5 = label(this, "Label5", 220, 208, QString());

    double version = StrToFloat(g_asVersionNumber);
    if (IsMWBarter()) version -= 6;
    Lab_Version->SetCaption(QString::fromUtf16(SVersion) + QString::fromStdString(FloatToStr(version)));
    for (TLabel* l : {ProductionLabel, Lab_Version, Lab_Serial}) l->Font()->SetColor(clBlack);
    Finish(EditionAboutPictureId());
    Label5->SetCaption(installationKind(true));
    if (IsMWForge()) {
        ProductionLabel->SetVisible(false);
        Label8->SetCaption(QString::fromUtf16(SSolutionForge));
    }
    if (IsMWLyra()) {
        for (TLabel* l : {ProductionLabel, Label8, Label9}) l->SetVisible(false);
        Lab_Version->SetLeft(380);
        Lab_Version->SetTop(15);
        Lab_Serial->SetLeft(380);
        Lab_Serial->SetTop(35);
        Lab_Version->Font()->SetColor(clBlue);
        Lab_Serial->Font()->SetColor(clBlue);
    }
    const std::string date = ProgramBuildDate();
    Lab_Serial->SetCaption(date.empty() ? QString()
                                        : QStringLiteral("[Build：%1%2]")
                                              .arg(QString::fromStdString(ConvYearMon(std::stoi(date.substr(0, 4)), std::stoi(date.substr(4, 2)))),
                                                   QString::fromStdString(date.substr(6, 2))));
    ProductionLabel->SetCaption(QStringLiteral("<<%1>>").arg(QString::fromStdString(g_asProductionName)));
}

TAboutBox2::~TAboutBox2()
{
    if (AboutBox2 == this) AboutBox2 = nullptr;
}

// ---- Agreement -------------------------------------------------------------------------------

TLicenseForm::TLicenseForm(TComponent* owner) : TForm(owner)
{
    SetName("LicenseForm");
    SetFormBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetCaption(QString::fromUtf16(SLicenseCaption));
    SetClientWidth(426);
    SetClientHeight(411);
    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetAlign(alBottom);
    Panel1->SetHeight(35);
    Panel1->SetCaption(QString());
    btnOk = new TButton(this);
    btnOk->SetName("btnOk");
    btnOk->SetParent(Panel1);
    btnOk->SetBounds(175, 5, 75, 25);
    btnOk->SetCaption(QString::fromUtf16(SOk));
    btnOk->OnClick = TNotifyEvent(this, &TLicenseForm::btnOkClick);
    Memo1 = new TMemo(this);
    Memo1->SetName("Memo1");
    Memo1->SetParent(this);
    Memo1->SetAlign(alClient);
    Memo1->SetReadOnly(true);
    Memo1->SetScrollBars(ssVertical);
    Memo1->SetText(QString::fromUtf16(SLicenseText));
}

void TLicenseForm::btnOkClick(TObject*) { Close(); }

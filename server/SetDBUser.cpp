/*
 * Asks the operator for a SQL Server login and proves it by opening the catalogue connection with
 * it. The OK button passes the two texts to TryLogin, which puts them into the catalogue's
 * settings, connects, and has the catalogue store them only after that worked. The result stays in
 * Confirmed, which is set before the form closes, so a caller reads it afterwards.
 */
#include "server/SetDBUser.h"

#include "platform/ui/Dialogs.h"
#include "server/AccSetCatalogue.h"
#include "server/Artwork.h"

using namespace vcl;

namespace {

constexpr const char* kHintCaption = "提示";
constexpr const char* kErrorCaption = "错误";
constexpr const char* kEmptyName = "用户名不能为空";
constexpr const char* kGivingUp = "用户名或密码错误！\n 系统将退出。";
constexpr const char* kLoginRefused = "用户名 或 密码输入错误！请重新登录。";
// The server's login-failed text follows the quoted name.
constexpr const char* kLoginFailedText = "登录失败";
constexpr int kTriesAllowed = 3;
constexpr TKey kEnter = 13;

// Makes a control whose owner and parent are the same, so the coordinates count from that parent.
// T must offer SetCaption even when no caption is passed, because the call is compiled for each
// type used.
template <typename T>
T* place(TWinControl* parent, int left, int top, int width, int height, const char* caption = nullptr)
{
    auto* control = new T(parent);
    control->SetParent(parent);
    control->SetBounds(left, top, width, height);
    if (caption) control->SetCaption(QString::fromUtf8(caption));
    return control;
}

}  // namespace

TFSetDBUser::TFSetDBUser(TComponent* owner, TAccSetCatalogue& catalogue) : TForm(owner), catalogue_(catalogue)
{
    SetCaption(QStringLiteral("数据库用户与密码"));
    SetFormBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(324);
    SetClientHeight(164);

    Panel1 = place<TPanel>(this, 0, 0, 324, 48);
    Panel1->SetAlign(alTop);
    Panel1->SetBevelOuter(bvNone);
    Image2 = place<TImage>(Panel1, 0, 0, 324, 48);
    Image2->SetAlign(alClient);
    Image2->SetStretch(true);
    Image2->Picture()->Bitmap()->SetImage(DrawArtwork(324, 48, 0x1F4E79, 0x5B9BD5, QStringLiteral("SQL Server")));

    Label1 = place<TLabel>(this, 44, 66, 66, 12, "用户名称：");
    edt_Name = place<TEdit>(this, 112, 62, 168, 20);
    edt_Name->SetMaxLength(50);
    Label2 = place<TLabel>(this, 44, 96, 66, 12, "口    令:");
    edt_Pwd = place<TEdit>(this, 112, 92, 168, 20);
    edt_Pwd->SetMaxLength(126);
    edt_Pwd->SetPasswordChar(u'*');
    btn_Enter = place<TButton>(this, 112, 128, 75, 25, "确定");
    Button1 = place<TButton>(this, 205, 128, 75, 25, "取消");

    btn_Enter->OnClick = TNotifyEvent(this, &TFSetDBUser::btn_EnterClick);
    Button1->OnClick = TNotifyEvent(this, &TFSetDBUser::Button1Click);
    edt_Name->OnKeyDown = TKeyEvent(this, &TFSetDBUser::edt_NameKeyDown);
    edt_Pwd->OnKeyDown = TKeyEvent(this, &TFSetDBUser::edt_PwdKeyDown);
    SetActiveControl(edt_Name);
}

void TFSetDBUser::btn_EnterClick(TObject*)
{
    // Only the name is required; an empty password goes on to the server.
    if (edt_Name->Text().isEmpty()) {
        win::MessageBox(this, QString::fromUtf8(kEmptyName), QString::fromUtf8(kHintCaption), win::MB_ICONEXCLAMATION);
        if (edt_Name->CanFocus()) edt_Name->SetFocus();
        return;
    }
    TryLogin(edt_Name->Text().toStdString(), edt_Pwd->Text().toStdString());
}

void TFSetDBUser::TryLogin(const std::string& name, const std::string& password)
{
    // The test comes before the try: failures raise the count to 1, 2 and 3, and the fourth click
    // finds 3 and closes the form without connecting.
    if (LoginFailureCount >= kTriesAllowed) {
        win::MessageBox(this, QString::fromUtf8(kGivingUp), QString::fromUtf8(kHintCaption), win::MB_ICONEXCLAMATION);
        Confirmed = false;
        Close();
        return;
    }
    // A reference, so the catalogue itself holds the entered login from here on, even when the try
    // fails.
    TSqlConnectionSettings& settings = catalogue_.Settings();
    settings.LoginName = name;
    settings.LoginPassword = password;
    try {
        catalogue_.OpenCatalogueConnection();
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // For the name sa this looks for 'sa' in quotes, one space and the login-failed text.
        // Another error, such as an unreachable server, is shown in its own words, yet counts as a
        // failed try too.
        const bool refused = message.find("'" + name + "' " + kLoginFailedText) != std::string::npos;
        win::MessageBox(this, refused ? QString::fromUtf8(kLoginRefused) : QString::fromStdString(message),
                        QString::fromUtf8(kErrorCaption), win::MB_ICONEXCLAMATION);
        ++LoginFailureCount;
        return;
    }
    // Outside the try block: an exception from storing is not counted as a refused login, and
    // Confirmed stays false.
    catalogue_.StoreLogin(name, password);
    Confirmed = true;
    Close();
}

void TFSetDBUser::Button1Click(TObject*)
{
    Confirmed = false;
    Close();
}

void TFSetDBUser::edt_NameKeyDown(TObject*, TKey& Key, TShiftState)
{
    if (Key == kEnter) edt_Pwd->SetFocus();
}

void TFSetDBUser::edt_PwdKeyDown(TObject*, TKey& Key, TShiftState)
{
    // Enter only moves the focus to the button here; it does not start the login itself.
    if (Key == kEnter) btn_Enter->SetFocus();
}

// The second process of the GUI tests. Each command does one thing the tests need another
// program for and reports on its standard output, one line per event.
#include <QGuiApplication>

#include <cstdio>
#include <string>

#include "UiHelperProtocol.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

using namespace uitest;

namespace {

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// send CLASS: finds the window of the class and posts, sends and copies data to it, then asks
// it to post back to a window of this program.
int send(const char* className)
{
    const win::HWND window = win::FindWindow(className);
    say("FOUND " + std::to_string(window));
    if (!window) return 1;
    say("POSTED " + std::to_string(win::PostMessage(window, MSG_ADD, 1, 2)));
    say("SENT " + std::to_string(win::SendMessage(window, MSG_ADD, 40, 2)));
    const std::string bytes = "帐套 data";
    win::COPYDATASTRUCT copy{7, static_cast<win::DWORD>(bytes.size()), bytes.data()};
    say("COPIED " + std::to_string(win::SendMessage(window, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&copy))));

    win::HWND replier = 0;
    win::TMessageEndpoint reply("MWTest Reply", [&](win::TMessage& m) {
        if (m.Msg == MSG_REPLY) replier = static_cast<win::HWND>(m.WParam);
    });
    win::PostMessage(window, MSG_CALL_BACK, 0, reply.Handle());
    // A guard against a hang only: the test fails on the missing line, not on time.
    for (int waited = 0; !replier && waited < 600; ++waited) reply.WaitMessages(100);
    say("REPLY " + std::to_string(replier));
    return 0;
}

// A form shown modally by the "dialogs" command.
class TChoiceForm : public vcl::TForm {
public:
    explicit TChoiceForm(vcl::TComponent* owner) : TForm(owner)
    {
        SetCaption(QString::fromUtf16(kHelperFormCaption));
        SetBounds(0, 0, 300, 200);
    }
};

// dialogs: a program without a display that meets dialogs nobody sits at; each result is
// reported.
int dialogs(int argc, char** argv)
{
    vcl::TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("mwhelper"));
    say("PLATFORM " + QGuiApplication::platformName().toStdString() + (vcl::Headless() ? " headless" : ""));
    say("BOX " + std::to_string(win::MessageBox(nullptr, QStringLiteral("当前服务器共有2活动连接。\n是否断开所有连接？"),
                                                QStringLiteral("警告"), win::MB_YESNO | win::MB_DEFBUTTON2)));
    say("DLG " + std::to_string(vcl::MessageDlg(QStringLiteral("保存修改吗？"), vcl::mtConfirmation, vcl::mbYesNoCancel)));
    QString value = QStringLiteral("sa");
    const bool accepted = vcl::InputQuery(QStringLiteral("登录"), QStringLiteral("请输入用户名"), value);
    say("INPUT " + std::to_string(accepted) + " " + value.toStdString());
    TChoiceForm form(nullptr);
    say("FORM " + std::to_string(form.ShowModal()));
    TChoiceForm unanswered(nullptr);
    unanswered.SetCaption(QStringLiteral("其他"));
    say("UNANSWERED FORM " + std::to_string(unanswered.ShowModal()));
    return 0;
}

// The window class of the main form of the "window" command.
const char* mainClassName = "";

class TClassForm : public vcl::TForm {
public:
    using TForm::TForm;

protected:
    void CreateParams(vcl::TCreateParams& params) override
    {
        TForm::CreateParams(params);
        params.WinClassName = QString::fromUtf8(mainClassName);
    }
};

// window CLASS: a program whose main form has the window class and stays hidden (as the
// server's does); SIGINT or SIGTERM end it the default way (the event loop ends, the program
// cleans up).
int window(int argc, char** argv, const char* className)
{
    vcl::TApplication application(argc, argv);
    application.ShowMainForm = false;
    mainClassName = className;
    auto* form = application.CreateForm<TClassForm>();
    say("READY " + std::to_string(win::FindWindow(className)) + " " + std::to_string(form->Handle()));
    application.Run();
    say("ENDED");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string command = argv[1];
    try {
        if (command == "send" && argc == 3) return send(argv[2]);
        if (command == "dialogs" && argc == 2) return dialogs(argc, argv);
        if (command == "window" && argc == 3) return window(argc, argv, argv[2]);
    } catch (const std::exception& e) {
        say(std::string("ERROR ") + e.what());
        return 1;
    }
    return 2;
}

// Modal interactions: message boxes, MessageDlg, ShowMessage, InputBox / InputQuery, the file
// dialogs and the printer dialogs. Each is answered without a person when the dialog script,
// the MW_DIALOG_ANSWERS file or a headless run says so (TDialogScript), and shows a real Qt
// dialog otherwise. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Types.h"

namespace vcl {

class TCustomForm;
class TPopupMenu;
class TMenuItem;

// ---------------------------------------------------------------------------------------------
// The dialog script.

enum class TDialogKind { MessageBox, MessageDlg, InputQuery, OpenFile, SaveFile, PrinterSetup, Print, Form, PopupMenu, SelectDirectory };

// What a dialog asks.
struct TDialogRequest {
    TDialogKind Kind = TDialogKind::MessageBox;
    QString Caption;
    QString Text;          // the message or the prompt
    unsigned Flags = 0;    // MB_ flags of a message box; TMsgDlgButtons bits of MessageDlg
    QString Value;         // the default text of an input, the file name of a file dialog, the folder of a chooser
    QString Filter;        // the filter of a file dialog
    TCustomForm* Form = nullptr;  // a form shown modally
    TCustomForm* Owner = nullptr; // the form a message box was asked over (null: none named)
    TPopupMenu* Menu = nullptr;   // a pop-up menu
};

// The answer: Result is the button (IDYES, mrOk...; for a form its ModalResult, 0 cancels; for
// an input or a file dialog non-zero means OK), Value the text or file name, Item the menu item
// chosen (null: dismissed). Action, when set, runs first (for instance to fill a form's edits
// or click its buttons).
struct TDialogAnswer {
    int Result = 0;
    QString Value;
    TMenuItem* Item = nullptr;
    std::function<void(const TDialogRequest&)> Action;
};

using TDialogResponder = std::function<TDialogAnswer(const TDialogRequest&)>;

// How dialogs go on without a person. A dialog is answered, in this order:
//  1. by the process-wide script, while it is active (from the first queued answer or
//     responder, or a TScriptedDialogs, until Reset): the next queued answer, else the
//     responder; with neither left it raises Exception "No scripted answer for the dialog:
//     <caption> <text>";
//  2. by the answers file that MW_DIALOG_ANSWERS names (read at the first dialog, and again
//     after Reset), so that tests can drive another process;
//  3. on a headless run (Headless() in Forms.h), by its default button: a message box's
//     MB_DEFBUTTON, a message dialog's OK, else Yes, else Retry, else its first button; an
//     input box's OK (with the default text); file and printer dialogs, forms shown modally
//     (mrCancel) and pop-up menus are cancelled;
//  4. else the real dialog shows.
// Answers of 2 and 3 are written to stderr, one line each:
//   <title>: dialog "<caption>" "<text>" -> <answer> (<MW_DIALOG_ANSWERS | no answer, default>)
// (line breaks in the texts written as \n). Every request of 1 to 3 is logged.
//
// The answers file: UTF-8, one rule a line; the first rule that fits a dialog answers it, as
// often as it comes. Blank lines and lines starting with # are skipped.
//   caption|text prefix|button[|value]
//   caption      the dialog's caption exactly (a form's Caption, a pop-up menu's Name), or *
//                for any caption
//   text prefix  the start of the dialog's text (a message, a prompt); empty fits any text
//   button       OK, Cancel, Abort, Retry, Ignore, Yes, No, All, NoToAll, YesToAll (letter
//                case ignored) or a number: the button pressed, a form's ModalResult; for an
//                input box, a file or printer dialog OK or Yes accepts and any other cancels
//   value        the text an input box gives, the file a file dialog chooses, the caption of
//                the pop-up menu item clicked (without '&')
// In every field \n stands for a line break, \| for '|' and \\ for '\'. A line that does not
// parse is reported on stderr and skipped. Example:
//   警告|当前服务器共有|Yes
//   *|请输入密码|OK|secret
class TDialogScript {
public:
    static void SetResponder(TDialogResponder responder);
    static void Push(TDialogAnswer answer);
    // The script (1) is active.
    static bool Active();
    // Removes the responder, the queued answers and the log; the answers file is read again
    // at the next dialog.
    static void Reset();
    static const std::vector<TDialogRequest>& Log();
    // For the dialogs: the script's answer to a request (logs it).
    static TDialogAnswer Answer(const TDialogRequest& request);
    // For the dialogs: whether a dialog would be answered without a person now (1 to 3).
    static bool Unattended();
    // For the dialogs: the answer without a person (1 to 3); nullopt when the real dialog is
    // to show. defaultResult is the dialog's default answer for 3.
    static std::optional<TDialogAnswer> AnswerUnattended(const TDialogRequest& request, int defaultResult);
    // A program's record of its dialogs: the watcher hears every dialog answered without a
    // person (1 to 3), with its answer, just before the dialog returns it. Reset keeps it;
    // null removes it. What the watcher throws goes on to the dialog's caller.
    static void SetWatcher(std::function<void(const TDialogRequest&, const TDialogAnswer&)> watcher);
};

// Installs a responder for a scope (tests).
class TScriptedDialogs {
public:
    explicit TScriptedDialogs(TDialogResponder responder = nullptr);
    ~TScriptedDialogs();
    TScriptedDialogs(const TScriptedDialogs&) = delete;
    TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Message dialogs.

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;
inline const TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline const TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline const TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};

// A message dialog with the type's caption ("警告", "错误", "信息", "确认"; mtCustom: the
// application title) and the chosen buttons; gives the button's modal result (mrYes...).
int MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
// An OK message box with the application title as caption.
void ShowMessage(const QString& msg);
// A one-line input dialog; gives the typed text on OK, defaultValue on cancel.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue);
// The same, telling whether OK was chosen; value holds the default and gets the text on OK.
bool InputQuery(const QString& caption, const QString& prompt, QString& value);

// ---------------------------------------------------------------------------------------------
// File and printer dialogs.

enum TOpenOption {
    ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate, ofAllowMultiSelect,
    ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn,
    ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks, ofEnableIncludeNotify,
    ofEnableSizing, ofDontAddToRecent, ofForceShowHidden
};
using TOpenOptions = TSet<TOpenOption>;

// A file-open dialog. Filter is the library's "description|pattern|description|pattern"
// list; DefaultExt is added to a chosen name without extension.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner = nullptr);
    // Shows the dialog; true and FileName (Files with ofAllowMultiSelect) on OK.
    virtual bool Execute();

    QString FileName;
    QStringList Files;
    QString Filter;
    int FilterIndex = 1;
    QString DefaultExt;
    QString InitialDir;
    QString Title;
    TOpenOptions Options{ofHideReadOnly, ofEnableSizing};

protected:
    virtual bool saving() const { return false; }
};

class TSaveDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;

protected:
    bool saving() const override { return true; }
};

// The folder chooser. Options of SelectDirectory: sdAllowCreate lets the user name a folder
// that does not exist yet, sdPrompt then asks "The specified directory does not exist.
// Create it?" (a No keeps the chooser open), sdPerformCreate makes the chosen folder with the
// folders above it.
enum TSelectDirOpt { sdAllowCreate, sdPerformCreate, sdPrompt };
using TSelectDirOpts = TSet<TSelectDirOpt>;

// Shows the folder chooser ("Select Directory") starting at directory; true and the chosen
// folder in directory on OK. The chooser makes new folders at the user's request. A script
// answers it as TDialogKind::SelectDirectory: Value the folder, Result non-zero for OK; an
// answer the chooser refuses (a folder that does not exist, unless it may be created) keeps
// it open, so the script is asked again.
bool SelectDirectory(QString& directory, TSelectDirOpts options, int helpContext = 0);

// The printer setup and print dialogs; Execute is true on OK. Without a printer the real
// dialogs still show (Qt's own) and may be cancelled.
class TPrinterSetupDialog : public TComponent {
public:
    explicit TPrinterSetupDialog(TComponent* owner = nullptr) : TComponent(owner) {}
    virtual bool Execute();
};

class TPrintDialog : public TComponent {
public:
    explicit TPrintDialog(TComponent* owner = nullptr) : TComponent(owner) {}
    virtual bool Execute();
    int Copies = 1;
    int FromPage = 0;
    int ToPage = 0;
    int MinPage = 0;
    int MaxPage = 0;
};

}  // namespace vcl

// ---------------------------------------------------------------------------------------------
// The system's message box.

namespace win {

constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_OKCANCEL = 0x00000001;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x00000002;
constexpr unsigned MB_YESNOCANCEL = 0x00000003;
constexpr unsigned MB_YESNO = 0x00000004;
constexpr unsigned MB_RETRYCANCEL = 0x00000005;
constexpr unsigned MB_ICONHAND = 0x00000010;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x00000020;
constexpr unsigned MB_ICONEXCLAMATION = 0x00000030;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONASTERISK = 0x00000040;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_DEFBUTTON1 = 0x00000000;
constexpr unsigned MB_DEFBUTTON2 = 0x00000100;
constexpr unsigned MB_DEFBUTTON3 = 0x00000200;
constexpr unsigned MB_APPLMODAL = 0x00000000;
constexpr unsigned MB_SYSTEMMODAL = 0x00001000;
constexpr unsigned MB_TASKMODAL = 0x00002000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A modal message box over the owner form (null: the active form); its buttons read "确定",
// "取消", "是(&Y)", "否(&N)", "中止(&A)", "重试(&R)", "忽略(&I)". An empty caption gives
// "错误" as the system does. Gives the ID of the button chosen (IDCANCEL when the box is
// closed).
int MessageBox(vcl::TCustomForm* owner, const QString& text, const QString& caption, unsigned flags);

// Closes the open message box of this caption and text as its close button would (its
// MessageBox call gives what a closed box gives); false when no such box is open.
bool CloseMessageBox(const QString& caption, const QString& text);

}  // namespace win

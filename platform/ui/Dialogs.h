// Modal interactions: message boxes, MessageDlg, ShowMessage, InputBox / InputQuery, the file
// dialogs and the printer dialogs. Each goes through the dialog script when one is installed
// (tests answer them without blocking), and shows a real Qt dialog otherwise. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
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

// The process-wide script. It is active from the first queued answer or responder (or a
// TScriptedDialogs) until Reset; while active no real dialog shows: every dialog takes the
// next queued answer, else asks the responder; with neither left it raises Exception
// "No scripted answer for the dialog: <caption> <text>". Every request is logged.
class TDialogScript {
public:
    static void SetResponder(TDialogResponder responder);
    static void Push(TDialogAnswer answer);
    static bool Active();
    // Removes the responder, the queued answers and the log.
    static void Reset();
    static const std::vector<TDialogRequest>& Log();
    // For the dialogs: the answer to a request (logs it).
    static TDialogAnswer Answer(const TDialogRequest& request);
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

}  // namespace win

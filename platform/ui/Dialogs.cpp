#include "platform/ui/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <deque>

#include "platform/ui/Forms.h"

namespace vcl {

// ---------------------------------------------------------------------------------------------
// The script.

namespace {

struct TScriptState {
    TDialogResponder responder;
    std::deque<TDialogAnswer> queue;
    std::vector<TDialogRequest> log;
    bool armed = false;  // from the first answer or responder until Reset
};

TScriptState& script()
{
    static TScriptState state;
    return state;
}

QWidget* ownerWidget(TCustomForm* owner)
{
    if (owner && owner->Visible()) return owner->WidgetIfAllocated();
    if (Screen && Screen->ActiveForm() && Screen->ActiveForm()->Visible()) return Screen->ActiveForm()->WidgetIfAllocated();
    return nullptr;
}

void beforeModal()
{
    if (Application) Application->CancelHint();
    if (TControl* captured = Mouse->Capture()) captured->Perform(WM_CANCELMODE, 0, 0);
}

}  // namespace

void TDialogScript::SetResponder(TDialogResponder responder)
{
    script().responder = std::move(responder);
    script().armed = true;
}

void TDialogScript::Push(TDialogAnswer answer)
{
    script().queue.push_back(std::move(answer));
    script().armed = true;
}

bool TDialogScript::Active() { return script().armed; }

void TDialogScript::Reset()
{
    script().responder = nullptr;
    script().queue.clear();
    script().log.clear();
    script().armed = false;
}

const std::vector<TDialogRequest>& TDialogScript::Log() { return script().log; }

TDialogAnswer TDialogScript::Answer(const TDialogRequest& request)
{
    TScriptState& s = script();
    s.log.push_back(request);
    if (!s.queue.empty()) {
        TDialogAnswer answer = std::move(s.queue.front());
        s.queue.pop_front();
        return answer;
    }
    if (s.responder) return s.responder(request);
    throw Exception("No scripted answer for the dialog: " + request.Caption.toStdString() + " " + request.Text.toStdString());
}

TScriptedDialogs::TScriptedDialogs(TDialogResponder responder)
{
    TDialogScript::Reset();
    TDialogScript::SetResponder(std::move(responder));
}

TScriptedDialogs::~TScriptedDialogs() { TDialogScript::Reset(); }

// ---------------------------------------------------------------------------------------------
// Message dialogs.

namespace {

struct TButtonChoice {
    QMessageBox::StandardButton button;
    const char16_t* text;
    int result;
};

int runMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                  const std::vector<TButtonChoice>& buttons, int defaultIndex, int escapeResult)
{
    beforeModal();
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    std::vector<std::pair<QAbstractButton*, int>> map;
    for (size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* b = box.addButton(buttons[i].button);
        b->setText(QString::fromUtf16(buttons[i].text));
        map.emplace_back(b, buttons[i].result);
        if (static_cast<int>(i) == defaultIndex) box.setDefaultButton(b);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (auto& [b, r] : map)
        if (b == clicked) return r;
    return escapeResult;
}

}  // namespace

int MessageDlg(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int)
{
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type) {
    case mtWarning:
        caption = QStringLiteral("警告");
        icon = QMessageBox::Warning;
        break;
    case mtError:
        caption = QStringLiteral("错误");
        icon = QMessageBox::Critical;
        break;
    case mtInformation:
        caption = QStringLiteral("信息");
        icon = QMessageBox::Information;
        break;
    case mtConfirmation:
        caption = QStringLiteral("确认");
        icon = QMessageBox::Question;
        break;
    default: caption = Application ? Application->Title() : QString(); break;
    }
    if (TDialogScript::Active()) {
        TDialogRequest request;
        request.Kind = TDialogKind::MessageDlg;
        request.Caption = caption;
        request.Text = msg;
        request.Flags = static_cast<unsigned>(buttons.Bits());
        TDialogAnswer answer = TDialogScript::Answer(request);
        if (answer.Action) answer.Action(request);
        return answer.Result ? answer.Result : mrCancel;
    }
    static const std::pair<TMsgDlgBtn, TButtonChoice> all[] = {
        {mbYes, {QMessageBox::Yes, u"是(&Y)", mrYes}},          {mbNo, {QMessageBox::No, u"否(&N)", mrNo}},
        {mbOK, {QMessageBox::Ok, u"确定", mrOk}},               {mbCancel, {QMessageBox::Cancel, u"取消", mrCancel}},
        {mbAbort, {QMessageBox::Abort, u"中止(&A)", mrAbort}},  {mbRetry, {QMessageBox::Retry, u"重试(&R)", mrRetry}},
        {mbIgnore, {QMessageBox::Ignore, u"忽略(&I)", mrIgnore}}, {mbAll, {QMessageBox::YesToAll, u"全部(&A)", mrAll}},
        {mbNoToAll, {QMessageBox::NoToAll, u"全否(&O)", mrNoToAll}}, {mbYesToAll, {QMessageBox::SaveAll, u"全是(&A)", mrYesToAll}},
        {mbHelp, {QMessageBox::Help, u"帮助(&H)", mrNone}},
    };
    std::vector<TButtonChoice> choices;
    for (const auto& [btn, choice] : all)
        if (buttons.Contains(btn)) choices.push_back(choice);
    if (choices.empty()) choices.push_back(all[2].second);
    int escape = buttons.Contains(mbCancel) ? mrCancel : buttons.Contains(mbNo) ? mrNo : buttons.Contains(mbOK) ? mrOk : mrCancel;
    return runMessageBox(ownerWidget(nullptr), icon, caption, msg, choices, 0, escape);
}

void ShowMessage(const QString& msg)
{
    win::MessageBox(nullptr, msg, Application ? Application->Title() : QString(), win::MB_OK);
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value)
{
    if (TDialogScript::Active()) {
        TDialogRequest request;
        request.Kind = TDialogKind::InputQuery;
        request.Caption = caption;
        request.Text = prompt;
        request.Value = value;
        TDialogAnswer answer = TDialogScript::Answer(request);
        if (answer.Action) answer.Action(request);
        if (!answer.Result) return false;
        value = answer.Value;
        return true;
    }
    beforeModal();
    QInputDialog dialog(ownerWidget(nullptr));
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.textValue();
    return true;
}

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue)
{
    QString value = defaultValue;
    return InputQuery(caption, prompt, value) ? value : defaultValue;
}

// ---------------------------------------------------------------------------------------------
// File and printer dialogs.

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

namespace {

// "Text files (*.txt)|*.txt|All|*.*" -> "Text files (*.txt) (*.txt);;All (*.*)".
QStringList qtFilters(const QString& filter)
{
    QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out;
}

}  // namespace

namespace {
// "txt" of "txt", ".txt" or "*.txt".
QString defaultSuffix(QString ext)
{
    if (ext.startsWith(QStringLiteral("*."))) ext = ext.mid(2);
    if (ext.startsWith(u'.')) ext = ext.mid(1);
    return ext;
}
}  // namespace

bool TOpenDialog::Execute()
{
    if (TDialogScript::Active()) {
        TDialogRequest request;
        request.Kind = saving() ? TDialogKind::SaveFile : TDialogKind::OpenFile;
        request.Caption = Title;
        request.Value = FileName;
        request.Filter = Filter;
        TDialogAnswer answer = TDialogScript::Answer(request);
        if (answer.Action) answer.Action(request);
        if (!answer.Result) return false;
        // The answer is what the user typed: the default extension applies as in the dialog.
        FileName = answer.Value;
        QString ext = defaultSuffix(DefaultExt);
        if (!ext.isEmpty() && !FileName.isEmpty() && QFileInfo(FileName).suffix().isEmpty()) FileName += u'.' + ext;
        Files = QStringList{FileName};
        return true;
    }
    beforeModal();
    QFileDialog dialog(ownerWidget(nullptr), Title, InitialDir);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(saving() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (saving()) {
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !Options.Contains(ofOverwritePrompt));
    } else if (Options.Contains(ofAllowMultiSelect)) {
        dialog.setFileMode(QFileDialog::ExistingFiles);
    } else {
        dialog.setFileMode(Options.Contains(ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    }
    QStringList filters = qtFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
    QString ext = defaultSuffix(DefaultExt);
    if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted) return false;
    Files = dialog.selectedFiles();
    FileName = Files.isEmpty() ? QString() : Files.first();
    FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return !FileName.isEmpty();
}

namespace {
const char kSelectDirCaption[] = "Select Directory";
const char kConfirmCreateDir[] = "The specified directory does not exist. Create it?";
}  // namespace

bool SelectDirectory(QString& directory, TSelectDirOpts options, int)
{
    QString chosen = directory;
    for (;;) {
        if (TDialogScript::Active()) {
            TDialogRequest request;
            request.Kind = TDialogKind::SelectDirectory;
            request.Caption = QString::fromUtf8(kSelectDirCaption);
            request.Value = chosen;
            request.Flags = static_cast<unsigned>(options.Bits());
            TDialogAnswer answer = TDialogScript::Answer(request);
            if (answer.Action) answer.Action(request);
            if (!answer.Result) return false;
            chosen = answer.Value;
        } else {
            beforeModal();
            QFileDialog dialog(ownerWidget(nullptr), QString::fromUtf8(kSelectDirCaption), chosen);
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            // Its "Create New Folder" button makes folders only where creating is allowed.
            dialog.setOption(QFileDialog::ReadOnly, !options.Contains(sdAllowCreate));
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
            chosen = dialog.selectedFiles().first();
        }
        if (chosen.isEmpty()) continue;
        if (QFileInfo(chosen).isDir()) break;
        // A folder that does not exist: refused unless creating is allowed (and agreed to).
        if (!options.Contains(sdAllowCreate)) continue;
        if (options.Contains(sdPrompt) && MessageDlg(QString::fromUtf8(kConfirmCreateDir), mtConfirmation, {mbYes, mbNo}) != mrYes) continue;
        break;
    }
    directory = chosen;
    if (options.Contains(sdPerformCreate) && !QFileInfo(chosen).isDir()) QDir().mkpath(chosen);
    return true;
}

bool TPrinterSetupDialog::Execute()
{
    if (TDialogScript::Active()) {
        TDialogRequest request;
        request.Kind = TDialogKind::PrinterSetup;
        TDialogAnswer answer = TDialogScript::Answer(request);
        if (answer.Action) answer.Action(request);
        return answer.Result != 0;
    }
    beforeModal();
    QPrinter printer;
    QPrintDialog dialog(&printer, ownerWidget(nullptr));
    dialog.setWindowTitle(QStringLiteral("打印设置"));
    return dialog.exec() == QDialog::Accepted;
}

bool TPrintDialog::Execute()
{
    if (TDialogScript::Active()) {
        TDialogRequest request;
        request.Kind = TDialogKind::Print;
        TDialogAnswer answer = TDialogScript::Answer(request);
        if (answer.Action) answer.Action(request);
        return answer.Result != 0;
    }
    beforeModal();
    QPrinter printer;
    printer.setCopyCount(Copies);
    QPrintDialog dialog(&printer, ownerWidget(nullptr));
    if (MaxPage > 0) dialog.setMinMax(MinPage, MaxPage);
    if (dialog.exec() != QDialog::Accepted) return false;
    Copies = printer.copyCount();
    FromPage = printer.fromPage();
    ToPage = printer.toPage();
    return true;
}

}  // namespace vcl

namespace win {

int MessageBox(vcl::TCustomForm* owner, const QString& text, const QString& caption, unsigned flags)
{
    using namespace vcl;
    QString title = caption.isEmpty() ? QStringLiteral("错误") : caption;
    const unsigned kind = flags & 0x0F;
    if (TDialogScript::Active()) {
        TDialogRequest request;
        request.Kind = TDialogKind::MessageBox;
        request.Caption = title;
        request.Text = text;
        request.Flags = flags;
        TDialogAnswer answer = TDialogScript::Answer(request);
        if (answer.Action) answer.Action(request);
        if (answer.Result) return answer.Result;
        return kind == MB_OK ? IDOK : IDCANCEL;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case MB_ICONHAND: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case MB_ICONASTERISK: icon = QMessageBox::Information; break;
    default: break;
    }
    const TButtonChoice ok{QMessageBox::Ok, u"确定", IDOK}, cancel{QMessageBox::Cancel, u"取消", IDCANCEL},
        yes{QMessageBox::Yes, u"是(&Y)", IDYES}, no{QMessageBox::No, u"否(&N)", IDNO},
        abort{QMessageBox::Abort, u"中止(&A)", IDABORT}, retry{QMessageBox::Retry, u"重试(&R)", IDRETRY},
        ignore{QMessageBox::Ignore, u"忽略(&I)", IDIGNORE};
    std::vector<TButtonChoice> buttons;
    int escape = IDCANCEL;
    switch (kind) {
    case MB_OKCANCEL: buttons = {ok, cancel}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {abort, retry, ignore};
        escape = IDABORT;
        break;
    case MB_YESNOCANCEL: buttons = {yes, no, cancel}; break;
    case MB_YESNO:
        buttons = {yes, no};
        escape = IDNO;
        break;
    case MB_RETRYCANCEL: buttons = {retry, cancel}; break;
    default:
        buttons = {ok};
        escape = IDOK;
        break;
    }
    int defaultIndex = static_cast<int>((flags >> 8) & 0x0F);
    if (defaultIndex >= static_cast<int>(buttons.size())) defaultIndex = 0;
    return runMessageBox(ownerWidget(owner), icon, title, text, buttons, defaultIndex, escape);
}

}  // namespace win

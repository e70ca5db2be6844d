/*
 * Runs the program's modal dialogs either on screen or without a person. A dialog function fills a
 * TDialogRequest and hands it to TDialogScript::AnswerUnattended, which tries the script, then the
 * answers file, then the headless default. When an answer comes back, its Action runs first and
 * its Result is turned into the function's own return value; only nullopt leads on to beforeModal
 * and a real Qt dialog. The responder, queue, log and file rules share one process-wide state that
 * Reset clears, while the watcher is held apart and survives it. MessageDlg and win::MessageBox
 * both end in runMessageBox.
 */
#include "platform/ui/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <cstdio>
#include <deque>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/WindowCaption.h"

namespace vcl {

// ---------------------------------------------------------------------------------------------
// The script.

namespace {

// A rule of the answers file.
struct TAnswerRule {
    QString caption;  // "*": any
    QString textPrefix;
    int button = 0;
    QString value;
};

// Everything Reset has to clear. A new member must be added there too, or it leaks from one
// scripted scope into the next.
struct TScriptState {
    TDialogResponder responder;
    std::deque<TDialogAnswer> queue;
    std::vector<TDialogRequest> log;
    // Stays true once the queue has run dry, so an unexpected further dialog throws in Answer
    // instead of falling through to the answers file or the screen.
    bool armed = false;  // from the first answer or responder until Reset
    // nullopt means not read yet; an empty vector means read and found without rules, so a missing
    // file is not looked for again at each dialog.
    std::optional<std::vector<TAnswerRule>> answers;  // read at first need
};

// A function-local static is built at the first call, so the script can be used before main
// without depending on the order of static initialisation.
TScriptState& script()
{
    static TScriptState state;
    return state;
}

// Picks the Qt parent in order of preference: the named form if visible, the active form if
// visible, then the main form if showing. The result may be null, which gives the dialog no
// parent.
QWidget* ownerWidget(TCustomForm* owner)
{
    if (owner && owner->Visible()) return owner->WidgetIfAllocated();
    if (Screen && Screen->ActiveForm() && Screen->ActiveForm()->Visible()) return Screen->ActiveForm()->WidgetIfAllocated();
    // A box of no shown owner still belongs to the program's main window.
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    if (main && main->Showing()) return main->WidgetIfAllocated();
    return nullptr;
}

// Needed only ahead of a real dialog: the modal loop takes over the input, so a control in the
// middle of a mouse operation is told to cancel it first. Answers without a person skip this and
// leave hint and capture alone.
void beforeModal()
{
    if (Application) Application->CancelHint();
    if (TControl* captured = Mouse->Capture()) captured->Perform(WM_CANCELMODE, 0, 0);
}

// The buttons by name, as the answers file and the stderr lines write them; the numbers are
// both the message box IDs and the modal results.
const std::pair<const char*, int> kButtonNames[] = {
    {"OK", mrOk},       {"Cancel", mrCancel}, {"Abort", mrAbort}, {"Retry", mrRetry},       {"Ignore", mrIgnore},
    {"Yes", mrYes},     {"No", mrNo},         {"All", mrAll},     {"NoToAll", mrNoToAll}, {"YesToAll", mrYesToAll},
};

// Names are tried first, then a plain number, so "yes" gives mrYes and "6" gives 6. Anything else
// is nullopt, which makes readAnswers skip the rule.
std::optional<int> buttonOfName(const QString& name)
{
    for (const auto& [text, number] : kButtonNames)
        if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return number;
    bool ok = false;
    int number = name.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

// A result without a name, such as a form's own ModalResult, is written as digits, a form that
// buttonOfName reads back.
QString nameOfButton(int number)
{
    for (const auto& [text, n] : kButtonNames)
        if (n == number) return QLatin1String(text);
    return QString::number(number);
}

// The fields of a rule line, its escapes resolved; nullopt when an escape is unknown.
std::optional<QStringList> splitRule(const QString& line)
{
    // Starts with one empty field, so the result always has one field more than there are
    // unescaped bars: *|a\|b|OK gives the three fields "*", "a|b" and "OK".
    QStringList fields{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'|') {
            fields.append(QString());
        } else if (c == u'\\') {
            // Steps onto the escaped character, so the loop does not see it again as a separator.
            // A backslash at the end of the line has nothing to escape and spoils the whole rule.
            if (++i == line.size()) return std::nullopt;
            switch (line[i].unicode()) {
            case u'n': fields.last() += u'\n'; break;
            case u'|': fields.last() += u'|'; break;
            case u'\\': fields.last() += u'\\'; break;
            default: return std::nullopt;
            }
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

// The text goes in as an argument and not as the format, so a percent sign in a caption or path is
// printed as it is.
void complain(const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }

std::vector<TAnswerRule> readAnswers()
{
    std::vector<TAnswerRule> rules;
    const QString path = qEnvironmentVariable("MW_DIALOG_ANSWERS");
    if (path.isEmpty()) return rules;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("MW_DIALOG_ANSWERS: cannot read %1").arg(path));
        return rules;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Counts blank and comment lines as well, so that n + 1 in the complaint is the line number an
    // editor shows.
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        // Splitting at \n leaves the \r of a CRLF file at the end of the line, where it would
        // become part of the value.
        if (line.endsWith(u'\r')) line.chop(1);
        // The # counts only in the first column; with spaces before it the line is parsed as a
        // rule.
        if (line.trimmed().isEmpty() || line.startsWith(u'#')) continue;
        auto fields = splitRule(line);
        // Only the button field is trimmed. Spaces in the caption, prefix and value are kept and
        // take part in the comparison. Any count other than three or four fields leaves button
        // empty and so rejects the line.
        std::optional<int> button = fields && (fields->size() == 3 || fields->size() == 4) ? buttonOfName((*fields)[2].trimmed()) : std::nullopt;
        if (!button) {
            complain(QStringLiteral("MW_DIALOG_ANSWERS line %1 skipped: %2").arg(n + 1).arg(line));
            continue;
        }
        rules.push_back({(*fields)[0], (*fields)[1], *button, fields->size() == 4 ? (*fields)[3] : QString()});
    }
    return rules;
}

// Reads the file at the first call and keeps the rules until Reset, so complaints about bad lines
// appear once per reading. The reference is good only until that Reset.
const std::vector<TAnswerRule>& answerRules()
{
    auto& answers = script().answers;
    if (!answers) answers = readAnswers();
    return *answers;
}

// Dialogs whose answer is only "accepted or not".
bool acceptsOnly(TDialogKind kind)
{
    return kind == TDialogKind::InputQuery || kind == TDialogKind::OpenFile || kind == TDialogKind::SaveFile ||
           kind == TDialogKind::PrinterSetup || kind == TDialogKind::Print || kind == TDialogKind::SelectDirectory;
}

// Searches depth first, testing an item before its submenu, so the first match in menu order wins
// when captions repeat. Every '&' is removed from the item's caption but not from the one sought.
TMenuItem* itemOfCaption(TMenuItem* parent, const QString& caption)
{
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* item = parent->Items(i);
        if (QString(item->Caption()).remove(u'&') == caption) return item;
        if (TMenuItem* inner = itemOfCaption(item, caption)) return inner;
    }
    return nullptr;
}

std::optional<TDialogAnswer> answerFromFile(const TDialogRequest& request)
{
    for (const TAnswerRule& rule : answerRules()) {
        // The caption must match in full, letter case included, while the text needs only to begin
        // with the prefix. File, folder and printer requests carry no Text, so a rule with a
        // prefix does not fit them.
        if (rule.caption != QStringLiteral("*") && rule.caption != request.Caption) continue;
        if (!request.Text.startsWith(rule.textPrefix)) continue;
        TDialogAnswer answer;
        answer.Result = rule.button;
        answer.Value = rule.value;
        // Callers of these dialogs take any non-zero Result as OK, so the button number cannot be
        // passed on: Cancel is 2 and would accept. Here OK and Yes become 1 and the rest 0.
        // Scripted answers do not pass through this mapping, so for them only 0 cancels.
        if (acceptsOnly(request.Kind)) answer.Result = rule.button == mrOk || rule.button == mrYes ? 1 : 0;
        // A value that names no item leaves Item null, which counts as dismissing the menu.
        if (request.Kind == TDialogKind::PopupMenu && request.Menu) answer.Item = itemOfCaption(request.Menu->Items(), rule.value);
        return answer;
    }
    return std::nullopt;
}

// Keeps each report on a single line of stderr, so that output can be read line by line.
QString oneLine(QString text) { return text.replace(u'\n', QStringLiteral("\\n")); }

// The answer as the stderr line writes it.
QString describe(const TDialogRequest& request, const TDialogAnswer& answer)
{
    if (request.Kind == TDialogKind::PopupMenu)
        return answer.Item ? QString(answer.Item->Caption()).remove(u'&') : QStringLiteral("dismissed");
    if (acceptsOnly(request.Kind)) {
        if (!answer.Result) return QStringLiteral("Cancel");
        return request.Kind == TDialogKind::PrinterSetup || request.Kind == TDialogKind::Print
                   ? QStringLiteral("OK")
                   : QStringLiteral("OK \"%1\"").arg(oneLine(answer.Value));
    }
    return nameOfButton(answer.Result);
}

void report(const TDialogRequest& request, const TDialogAnswer& answer, const char* how)
{
    const QString program = Application ? Application->Title() : QCoreApplication::applicationName();
    // All five texts go into one arg call, which replaces the markers in a single pass; with
    // chained calls a "%4" inside a message would be taken for a marker.
    complain(QStringLiteral("%1: dialog \"%2\" \"%3\" -> %4 (%5)")
                 .arg(program, oneLine(request.Caption), oneLine(request.Text), describe(request, answer), QLatin1String(how)));
}

}  // namespace

void TDialogScript::SetResponder(TDialogResponder responder)
{
    script().responder = std::move(responder);
    script().armed = true;
}

// Arms the script just as SetResponder does. Queued answers go out first in, first out, and come
// before the responder.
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
    script().answers.reset();
}

// Refers to the live log: later dialogs append to it and Reset empties it, so copy what must
// outlast either.
const std::vector<TDialogRequest>& TDialogScript::Log() { return script().log; }

TDialogAnswer TDialogScript::Answer(const TDialogRequest& request)
{
    TScriptState& s = script();
    // Logged before an answer is looked for, so a dialog that ends in the exception below is still
    // found in the log.
    s.log.push_back(request);
    if (!s.queue.empty()) {
        // The answer leaves the queue before its Action runs in the caller, so an Action that
        // opens another dialog gets the next answer and not this one again.
        TDialogAnswer answer = std::move(s.queue.front());
        s.queue.pop_front();
        return answer;
    }
    if (s.responder) return s.responder(request);
    throw Exception("No scripted answer for the dialog: " + request.Caption.toStdString() + " " + request.Text.toStdString());
}

// May read the answers file as a side effect. Having any rule is enough here; whether one fits a
// particular dialog is settled in AnswerUnattended.
bool TDialogScript::Unattended() { return Active() || !answerRules().empty() || Headless(); }

namespace {
// Kept outside TScriptState so that Reset, and with it a TScriptedDialogs scope, leaves the
// watcher in place.
std::function<void(const TDialogRequest&, const TDialogAnswer&)>& watcher()
{
    static std::function<void(const TDialogRequest&, const TDialogAnswer&)> w;
    return w;
}

// Passes the answer through after the watcher has seen it. The dialogs run Action only afterwards,
// so the watcher hears of a dialog before its Action has had any effect.
TDialogAnswer watched(const TDialogRequest& request, TDialogAnswer answer)
{
    if (watcher()) watcher()(request, answer);
    return answer;
}
}  // namespace

void TDialogScript::SetWatcher(std::function<void(const TDialogRequest&, const TDialogAnswer&)> w)
{
    watcher() = std::move(w);
}

std::optional<TDialogAnswer> TDialogScript::AnswerUnattended(const TDialogRequest& request, int defaultResult)
{
    // While the script is armed the file and the headless default are not consulted. Answer does
    // the logging itself, and nothing goes to stderr on this path.
    if (Active()) return watched(request, Answer(request));
    if (auto answer = answerFromFile(request)) {
        script().log.push_back(request);
        report(request, *answer, "MW_DIALOG_ANSWERS");
        return watched(request, std::move(*answer));
    }
    if (!Headless()) return std::nullopt;
    script().log.push_back(request);
    TDialogAnswer answer;
    answer.Result = defaultResult;
    // Hands the dialog's own starting value back, so an input box accepted by default returns its
    // text unchanged.
    answer.Value = request.Value;
    report(request, answer, "no answer, default");
    return watched(request, std::move(answer));
}

// Clears whatever was set up before, so scopes do not nest: an inner one discards the outer's
// responder and queue, and its end leaves no script at all. A null responder still arms the
// script, and then each dialog needs an answer from Push.
TScriptedDialogs::TScriptedDialogs(TDialogResponder responder)
{
    TDialogScript::Reset();
    TDialogScript::SetResponder(std::move(responder));
}

TScriptedDialogs::~TScriptedDialogs() { TDialogScript::Reset(); }

// ---------------------------------------------------------------------------------------------
// Message dialogs.

namespace {

// One button: the Qt standard button supplies its role, text replaces Qt's label, and result is
// what the caller gets. text points to a string literal, so copies of the struct may share it.
struct TButtonChoice {
    QMessageBox::StandardButton button;
    const char16_t* text;
    int result;
};

// A dialog of the platform's with its own caption and border in place of the window manager's
// frame (see WindowCaption.h); its layout lies inside them.
TWindowCaption* giveOwnCaption(QDialog& dialog)
{
    // Must come before the dialog is shown, because Qt hides a visible window when its flags
    // change.
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* caption = new TWindowCaption(&dialog, true);
    new TWindowBorder(&dialog);
    constexpr int border = TWindowBorder::Width;
    // Keeps the layout clear of the border on all sides and of the caption at the top.
    dialog.setContentsMargins(border, border + caption->Height(), border, border);
    return caption;
}

// A message box with its own caption and a one-pixel border instead of the window manager's
// frame, which may add minimise and maximise buttons whatever the box asks for (openbox gives
// every dialog them) and cuts a title wider than the box. It is at least as wide as its title
// needs, and has only a close button.
class TMessageBoxWindow : public QMessageBox {
public:
    TMessageBoxWindow(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* parent)
        : QMessageBox(icon, caption, text, QMessageBox::NoButton, parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        TWindowCaption* own = giveOwnCaption(*this);
        // The box measures its width from its layout: a row as wide as the caption needs.
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addItem(new QSpacerItem(own->TitleWidth(), 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
    }
};

int runMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                  const std::vector<TButtonChoice>& buttons, int defaultIndex, int escapeResult)
{
    beforeModal();
    TMessageBoxWindow box(icon, caption, text, parent);
    // Ties each created button to its result, so the clicked button is found by pointer and the
    // standard button values never reach the caller.
    std::vector<std::pair<QAbstractButton*, int>> map;
    for (size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* b = box.addButton(buttons[i].button);
        b->setStyle(ButtonStyle());
        b->setText(QString::fromUtf16(buttons[i].text));
        map.emplace_back(b, buttons[i].result);
        if (static_cast<int>(i) == defaultIndex) box.setDefaultButton(b);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (auto& [b, r] : map)
        if (b == clicked) return r;
    // Reached when the box closed without one of its buttons, as after the reject in
    // win::CloseMessageBox.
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
    // The order here is the order in which buttons are added, whatever the order in the caller's
    // set. Entry 2 must stay OK, since it is the fallback for an empty set.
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
    // The library's default button: OK, else Yes, else Retry, else the first.
    int defaultIndex = 0;
    // Later matches overwrite earlier ones, so the preference runs from the back: OK beats Yes and
    // Yes beats Retry. Abort, Retry, Ignore gives index 1; Yes, No, Cancel gives 0.
    for (int wanted : {mrRetry, mrYes, mrOk})
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i].result == wanted) defaultIndex = static_cast<int>(i);
    TDialogRequest request;
    request.Kind = TDialogKind::MessageDlg;
    request.Caption = caption;
    request.Text = msg;
    request.Flags = static_cast<unsigned>(buttons.Bits());
    if (auto answer = TDialogScript::AnswerUnattended(request, choices[static_cast<size_t>(defaultIndex)].result)) {
        if (answer->Action) answer->Action(request);
        // A zero Result, the default of a TDialogAnswer, counts as closing the dialog.
        return answer->Result ? answer->Result : mrCancel;
    }
    // The result of a close without a click: Cancel if offered, else No, else OK. A dialog with
    // only Yes and No gives mrNo.
    int escape = buttons.Contains(mbCancel) ? mrCancel : buttons.Contains(mbNo) ? mrNo : buttons.Contains(mbOK) ? mrOk : mrCancel;
    return runMessageBox(ownerWidget(nullptr), icon, caption, msg, choices, defaultIndex, escape);
}

void ShowMessage(const QString& msg)
{
    // Going through win::MessageBox means scripts see the kind MessageBox and not MessageDlg, and
    // an empty application title becomes "错误".
    win::MessageBox(nullptr, msg, Application ? Application->Title() : QString(), win::MB_OK);
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value)
{
    TDialogRequest request;
    request.Kind = TDialogKind::InputQuery;
    request.Caption = caption;
    request.Text = prompt;
    request.Value = value;
    // mrOk makes a headless run accept the default text. On a refusal value is left untouched,
    // both here and in the real dialog.
    if (auto answer = TDialogScript::AnswerUnattended(request, mrOk)) {
        if (answer->Action) answer->Action(request);
        if (!answer->Result) return false;
        value = answer->Value;
        return true;
    }
    beforeModal();
    QInputDialog dialog(ownerWidget(nullptr));
    giveOwnCaption(dialog);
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
    // Takes description and pattern in pairs and ignores a last part without a partner. Semicolons
    // become spaces, the separator Qt expects: "Images|*.bmp;*.png" gives "Images (*.bmp *.png)".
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
    TDialogRequest request;
    request.Kind = saving() ? TDialogKind::SaveFile : TDialogKind::OpenFile;
    request.Caption = Title;
    request.Value = FileName;
    request.Filter = Filter;
    // The 0 cancels the dialog on a headless run, since there is no file name to make up.
    if (auto answer = TDialogScript::AnswerUnattended(request, 0)) {
        if (answer->Action) answer->Action(request);
        if (!answer->Result) return false;
        // The answer is what the user typed: the default extension applies as in the dialog.
        FileName = answer->Value;
        QString ext = defaultSuffix(DefaultExt);
        // With DefaultExt "*.txt", "report" becomes "report.txt" while "report.csv" stays as it
        // is.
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
        // Qt's option switches the question off, hence the negation: Qt asks before overwriting
        // only with ofOverwritePrompt.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !Options.Contains(ofOverwritePrompt));
    } else if (Options.Contains(ofAllowMultiSelect)) {
        // Multiple selection implies existing files, whether or not ofFileMustExist is set.
        dialog.setFileMode(QFileDialog::ExistingFiles);
    } else {
        dialog.setFileMode(Options.Contains(ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    }
    QStringList filters = qtFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // FilterIndex counts from 1, so 2 selects filters[1]. A value outside the list leaves Qt's
        // own first choice.
        if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
    QString ext = defaultSuffix(DefaultExt);
    if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    // Cancelling leaves FileName, Files and FilterIndex as they were.
    if (dialog.exec() != QDialog::Accepted) return false;
    Files = dialog.selectedFiles();
    FileName = Files.isEmpty() ? QString() : Files.first();
    // Back to counting from 1. A filter that is not in the list gives indexOf -1 and so 0, which
    // the range check above ignores at the next call.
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
    // Each turn asks once, starting from the last choice. A refused folder goes round again; only
    // a cancel or an acceptable folder leaves the loop. directory is written after the loop, so a
    // cancel keeps the caller's value.
    for (;;) {
        TDialogRequest request;
        request.Kind = TDialogKind::SelectDirectory;
        request.Caption = QString::fromUtf8(kSelectDirCaption);
        request.Value = chosen;
        request.Flags = static_cast<unsigned>(options.Bits());
        if (auto answer = TDialogScript::AnswerUnattended(request, 0)) {
            if (answer->Action) answer->Action(request);
            if (!answer->Result) return false;
            chosen = answer->Value;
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
        // This question is a dialog of its own and also goes through AnswerUnattended. A script
        // must therefore queue the folder first and then mrYes; any other answer brings the
        // chooser back.
        if (options.Contains(sdPrompt) && MessageDlg(QString::fromUtf8(kConfirmCreateDir), mtConfirmation, {mbYes, mbNo}) != mrYes) continue;
        break;
    }
    directory = chosen;
    // The folder can still be missing here only if sdAllowCreate let it through. Without
    // sdPerformCreate the caller gets the name of a folder that does not exist yet.
    if (options.Contains(sdPerformCreate) && !QFileInfo(chosen).isDir()) QDir().mkpath(chosen);
    return true;
}

bool TPrinterSetupDialog::Execute()
{
    TDialogRequest request;
    request.Kind = TDialogKind::PrinterSetup;
    // The request has neither caption nor text, so an answers file reaches it only through a rule
    // with the caption * or empty and no text prefix. The same holds for TPrintDialog.
    if (auto answer = TDialogScript::AnswerUnattended(request, 0)) {
        if (answer->Action) answer->Action(request);
        return answer->Result != 0;
    }
    beforeModal();
    QPrinter printer;
    QPrintDialog dialog(&printer, ownerWidget(nullptr));
    dialog.setWindowTitle(QStringLiteral("打印设置"));
    return dialog.exec() == QDialog::Accepted;
}

bool TPrintDialog::Execute()
{
    TDialogRequest request;
    request.Kind = TDialogKind::Print;
    if (auto answer = TDialogScript::AnswerUnattended(request, 0)) {
        if (answer->Action) answer->Action(request);
        return answer->Result != 0;
    }
    beforeModal();
    QPrinter printer;
    printer.setCopyCount(Copies);
    QPrintDialog dialog(&printer, ownerWidget(nullptr));
    // A MaxPage of 0 means no limits were given, and Qt's own range stays.
    if (MaxPage > 0) dialog.setMinMax(MinPage, MaxPage);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Copied back only after OK, so a cancelled dialog leaves the caller's copies and page range
    // alone.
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
    // The flags pack three choices: the button set in the lowest four bits, the icon in the next
    // four and the default button in the four above. MB_YESNO | MB_DEFBUTTON2 is 0x104, which
    // gives kind 4 and default index 1, so No is the default.
    const unsigned kind = flags & 0x0F;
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
    // A default beyond the last button, such as MB_DEFBUTTON3 on a box with two, falls back to the
    // first. This also keeps the index into buttons below within bounds.
    if (defaultIndex >= static_cast<int>(buttons.size())) defaultIndex = 0;
    TDialogRequest request;
    request.Kind = TDialogKind::MessageBox;
    request.Caption = title;
    request.Text = text;
    request.Flags = flags;
    request.Owner = owner;
    if (auto answer = TDialogScript::AnswerUnattended(request, buttons[static_cast<size_t>(defaultIndex)].result)) {
        if (answer->Action) answer->Action(request);
        if (answer->Result) return answer->Result;
        // A zero Result is not passed on, since no button has that ID.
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
    return runMessageBox(ownerWidget(owner), icon, title, text, buttons, defaultIndex, escape);
}

bool CloseMessageBox(const QString& caption, const QString& text)
{
    // Needs the exact caption and text, and rejects the first visible match only. The MessageBox
    // call waiting in exec then returns its escape result, for instance IDNO for MB_YESNO.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->windowTitle() == caption && box->text() == text) {
            box->reject();
            return true;
        }
    }
    return false;
}

}  // namespace win

/*
 * Lets the user maintain a list of external tools that is kept in Tools.ini. The list form reads
 * the file into an in-memory dataset shown by a read-only grid; adding and changing go through a
 * modal dialog that exchanges four strings with the form. The file is written only when the list
 * form is closed with OK, so Cancel drops every change made since it opened.
 */
#include "desk/ToolsForms.h"

#include <QWidget>
#include <algorithm>

#include "controls/ZevDBGrid.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/win/FileUtil.h"
#include "platform/win/IniFiles.h"

using namespace vcl;

namespace {

const char* const SCaptionEmpty = "标题不能为空！";
const char* const SFileEmpty = "文件名不能为空！";
const char* const SErrorCaption = "错误";
const char16_t* const SAppendCaption = u"新增外挂工具";
const char16_t* const SEditCaption = u"修改外挂工具";

// The list's fields: name, size, label, the grid column's width.
struct TToolField {
    const char* Name;
    int Size;
    const char16_t* Label;
    int Width;
};
// The order is shared with the values arrays and with the edits array in editTool, so a field
// moved here must move there too. Each name serves as dataset field and as key in Tools.ini. The
// widths add up to 108 + 308 + 130 + 299 = 845, which fits the grid's initial 864.
constexpr TToolField kFields[4] = {
    {"Caption", 40, u"标题", 108}, {"File", 200, u"文件名", 308}, {"Param", 100, u"参数", 130}, {"Dir", 200, u"起始位置", 299}};

TButton* button(TForm* form, const char* name, const char16_t* caption, int left, int top, int width, TNotifyEvent click)
{
    auto* b = new TButton(form);
    b->SetName(name);
    b->SetParent(form);
    b->SetCaption(QString::fromUtf16(caption));
    b->SetBounds(left, top, width, 25);
    b->OnClick = std::move(click);
    return b;
}

// The label ends at 12 + 60 = 72, just before the edit at 76; it sits 4 lower than the edit's top
// so that the two texts line up.
TEdit* edit(TForm* form, const char* name, const char16_t* label, int top, int width)
{
    auto* l = new TLabel(form);
    l->SetParent(form);
    l->SetCaption(QString::fromUtf16(label));
    l->SetBounds(12, top + 4, 60, 17);
    auto* e = new TEdit(form);
    e->SetName(name);
    e->SetParent(form);
    e->SetBounds(76, top, width, 21);
    return e;
}

}  // namespace

// Reading and saving both take the path from here, so they cannot drift apart.
std::string ToolsIniPath() { return g_asCurrDirectory + "/Tools.ini"; }

// ---- The single-tool dialog --------------------------------------------------------------------

TToolsEditForm::TToolsEditForm(TComponent* owner) : TForm(owner)
{
    SetName("ToolsEditForm");
    SetFormBorderStyle(bsDialog);
    SetPosition(poOwnerFormCenter);  // over the list it edits
    SetClientWidth(420);
    SetClientHeight(170);
    edtCaption = edit(this, "edtCaption", u"标题", 12, 300);
    edtFile = edit(this, "edtFile", u"文件名", 42, 300);
    edtParam = edit(this, "edtParam", u"参数", 72, 300);
    edtDir = edit(this, "edtDir", u"起始位置", 102, 300);
    btnFile = button(this, "btnFile", u"...", 380, 41, 28, TNotifyEvent(this, &TToolsEditForm::btnFileClick));
    btnDir = button(this, "btnDir", u"...", 380, 101, 28, TNotifyEvent(this, &TToolsEditForm::btnDirClick));
    btnOK = button(this, "btnOK", u"确定(&A)", 250, 136, 75, TNotifyEvent(this, &TToolsEditForm::btnOKClick));
    btnOK->SetDefault(true);
    // Needs no click handler: the modal result set below closes the dialog, and SetCancel makes
    // Esc do the same.
    btnCancel = button(this, "btnCancel", u"取消(&C)", 333, 136, 75, {});
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(mrCancel);
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->SetName("OpenDialog1");
}

void TToolsEditForm::btnFileClick(TObject*)
{
    OpenDialog1->FileName = edtFile->Text();
    OpenDialog1->Execute();  // whatever its result, its file name is taken
    edtFile->SetText(OpenDialog1->FileName);
    const std::string file = OpenDialog1->FileName.toStdString();
    // Folder and caption are only suggested where the user left them blank; typed text stays. A
    // file "calc" chosen with both blank gives the caption "calc" and the folder it lies in.
    if (Trim(edtDir->Text().toStdString()).empty()) edtDir->SetText(QString::fromStdString(ExtractFilePath(file)));
    if (Trim(edtCaption->Text().toStdString()).empty()) edtCaption->SetText(QString::fromStdString(ExtractFileName(file)));
}

void TToolsEditForm::btnDirClick(TObject*)
{
    // Goes in as the starting folder and comes back as the chosen one; the edit changes only when
    // the selection succeeds.
    QString folder = edtDir->Text();
    if (SelectDirectory(folder, {sdAllowCreate, sdPerformCreate, sdPrompt})) edtDir->SetText(folder);
}

void TToolsEditForm::btnOKClick(TObject*)
{
    // Blanks alone count as empty, but the text itself is handed on untrimmed. The early returns
    // leave the modal result unset, so the dialog stays open for correction. Parameters and folder
    // may be empty.
    if (Trim(edtCaption->Text().toStdString()).empty()) {
        ShowError(SCaptionEmpty, SErrorCaption);
        if (edtCaption->CanFocus()) edtCaption->SetFocus();
        return;
    }
    if (Trim(edtFile->Text().toStdString()).empty()) {
        ShowError(SFileEmpty, SErrorCaption);
        if (edtFile->CanFocus()) edtFile->SetFocus();
        return;
    }
    SetModalResult(mrOk);
}

// ---- The tools editor ------------------------------------------------------------------------

TToolsSetForm::TToolsSetForm(TComponent* owner) : TForm(owner)
{
    SetName("ToolsSetForm");
    SetCaption(QString::fromUtf16(u"外挂程序设置"));
    // Shown modally: minimising it would hide it while it holds the shell; it may be sized.
    SetBorderIcons(TBorderIcons{biSystemMenu});
    SetPosition(poMainFormCenter);
    SetClientWidth(880);
    SetClientHeight(330);

    cdsTools = new TClientDataSet(this);
    cdsTools->SetName("cdsTools");
    // No change log is kept in the dataset; undoing is left to Cancel, which simply does not write
    // the file.
    cdsTools->LogChanges = false;
    // The definitions must be complete before CreateDataSet, which makes the fields from them; the
    // labels can only be set afterwards, on the fields.
    for (const TToolField& f : kFields) cdsTools->FieldDefs().Add(f.Name, ftString, f.Size);
    cdsTools->CreateDataSet();
    for (const TToolField& f : kFields) cdsTools->FieldByName(f.Name)->SetDisplayLabel(QString::fromUtf16(f.Label).toStdString());
    dsTools = new TDataSource(this);
    dsTools->SetName("dsTools");
    dsTools->SetDataSet(cdsTools);

    dbgrdTools = new controls::TZevDBGrid(this);
    dbgrdTools->SetName("dbgrdTools");
    dbgrdTools->SetParent(this);
    dbgrdTools->SetBounds(8, 8, 864, 272);
    dbgrdTools->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
    // Typing into the grid would get round the check for an empty caption or file name in
    // TToolsEditForm.
    dbgrdTools->SetReadOnly(true);
    for (const TToolField& f : kFields) {
        controls::TZevColumn* column = dbgrdTools->Columns()->Add();
        column->SetFieldName(QString::fromLatin1(f.Name));
        column->Title()->SetCaption(QString::fromUtf16(f.Label));
        column->Title()->SetAlignment(taCenter);
        column->SetWidth(f.Width);
    }
    dbgrdTools->SetDataSource(dsTools);

    btnAppend = button(this, "btnAppend", u"新增", 392, 292, 90, TNotifyEvent(this, &TToolsSetForm::btnAppendClick));
    btnEdit = button(this, "btnEdit", u"修改", 488, 292, 90, TNotifyEvent(this, &TToolsSetForm::btnEditClick));
    btnDelete = button(this, "btnDelete", u"删除", 584, 292, 90, TNotifyEvent(this, &TToolsSetForm::btnDeleteClick));
    btnOk = button(this, "btnOk", u"确定", 680, 292, 90, TNotifyEvent(this, &TToolsSetForm::btnOkClick));
    btnCancel = button(this, "btnCancel", u"取消", 776, 292, 90, TNotifyEvent(this, &TToolsSetForm::btnCancelClick));
    for (TButton* b : {btnAppend, btnEdit, btnDelete, btnOk, btnCancel}) b->SetAnchors(TAnchors{akRight, akBottom});
    // Comes after the controls are placed and anchored: their positions are meant for the 880 by
    // 330 client area, and the anchors carry them along when the window shrinks.
    fitMainWindow();

    TIniFile ini(ToolsIniPath());
    // Without a file or a count this is 0 and the list starts empty. Sections count from 1: with
    // ItemCount=2, Item1 and Item2 are read and an Item3 is ignored. A key that is absent gives an
    // empty field.
    const int count = ini.ReadInteger("Item", "ItemCount", 0);
    for (int k = 1; k <= count; ++k) {
        const std::string section = "Item" + std::to_string(k);
        cdsTools->Append();
        for (const TToolField& f : kFields) cdsTools->FieldByName(f.Name)->SetAsString(ini.ReadString(section, f.Name, ""));
        cdsTools->Post();
    }
    // The appending left the last tool current; the form opens on the first.
    cdsTools->First();
}

TToolsSetForm::~TToolsSetForm()
{
    // The grid lets go of its data before the dataset goes.
    dbgrdTools->SetDataSource(nullptr);
}

// Only ever shrinks the form, so that it fits inside the main window's client area. With a client
// area of 800 by 600 and a frame of 8 by 30, it may be at most 792 by 570. Without a visible main
// window the size stays as set.
void TToolsSetForm::fitMainWindow()
{
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    if (!main || main == this || !main->Showing()) return;
    // The window manager's frame round the main window, taken to be as wide round this one.
    QWidget* mainWidget = main->Widget();
    // A negative difference is raised to 0, so it cannot enlarge the limit.
    const QSize frame = (mainWidget->frameGeometry().size() - mainWidget->size()).expandedTo(QSize(0, 0));
    const TRect area = main->ClientRect();
    SetWidth(std::min(Width(), area.Width() - frame.width()));
    SetHeight(std::min(Height(), area.Height() - frame.height()));
}

// The array carries the values in and out; it is changed only when the result is true. The caller
// does the writing to the dataset.
bool TToolsSetForm::editTool(const QString& caption, QString values[4])
{
    TToolsEditForm dialog(this);
    dialog.SetCaption(caption);
    // Same order as kFields, since callers pair values[i] with kFields[i].
    TEdit* edits[4] = {dialog.edtCaption, dialog.edtFile, dialog.edtParam, dialog.edtDir};
    for (int i = 0; i < 4; ++i) edits[i]->SetText(values[i]);
    if (dialog.ShowModal() != mrOk) return false;
    for (int i = 0; i < 4; ++i) values[i] = edits[i]->Text();
    return true;
}

void TToolsSetForm::btnAppendClick(TObject*)
{
    QString values[4];
    // The dialog runs before Append, so cancelling leaves no half-made record behind.
    if (!editTool(QString::fromUtf16(SAppendCaption), values)) return;
    cdsTools->Append();
    for (int i = 0; i < 4; ++i) cdsTools->FieldByName(kFields[i].Name)->SetAsString(values[i].toStdString());
    cdsTools->Post();
}

void TToolsSetForm::btnEditClick(TObject*)
{
    QString values[4];
    for (int i = 0; i < 4; ++i) values[i] = QString::fromStdString(cdsTools->FieldByName(kFields[i].Name)->AsString());
    if (!editTool(QString::fromUtf16(SEditCaption), values)) return;
    // An empty list has no current record: OK then appends the tool.
    if (cdsTools->IsEmpty())
        cdsTools->Append();
    else
        cdsTools->Edit();
    for (int i = 0; i < 4; ++i) cdsTools->FieldByName(kFields[i].Name)->SetAsString(values[i].toStdString());
    cdsTools->Post();
}

void TToolsSetForm::btnDeleteClick(TObject*)
{
    // Delete raises on an empty dataset, hence the test. The tool is gone from the list at once,
    // but from the file only after OK.
    if (!cdsTools->IsEmpty()) cdsTools->Delete();
}

void TToolsSetForm::btnCancelClick(TObject*) { SetModalResult(mrCancel); }

void TToolsSetForm::btnOkClick(TObject*)
{
    // A record still being edited or inserted is posted first, so that the count and the loop
    // below include it.
    if (cdsTools->State() == dsEdit || cdsTools->State() == dsInsert) cdsTools->Post();
    {
        TIniFile ini(ToolsIniPath());
        ini.WriteInteger("Item", "ItemCount", cdsTools->RecordCount());
        int k = 0;
        // The loop has to start from the first record, whichever one the user had selected.
        cdsTools->First();
        while (!cdsTools->Eof()) {
            // Numbers are given afresh in list order: after the second of three tools is deleted,
            // the third is saved as Item2 and ItemCount is 2. The constructor stops at that count,
            // so a section with a higher number has no effect.
            const std::string section = "Item" + std::to_string(++k);
            ini.WriteInteger(section, "Tag", k);
            for (const TToolField& f : kFields) ini.WriteString(section, f.Name, cdsTools->FieldByName(f.Name)->AsString());
            cdsTools->Next();
        }
    }
    SetModalResult(mrOk);
}

// The tools editor (TToolsSetForm: the list of Tools.ini, written back on OK) and the
// single-tool dialog (TToolsEditForm). GUI thread.
#pragma once

#include <memory>
#include <string>

#include "platform/db/DBClient.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace controls {
class TZevDBGrid;
}

// The path of Tools.ini in the program folder.
std::string ToolsIniPath();

class TToolsEditForm : public vcl::TForm {
public:
    explicit TToolsEditForm(vcl::TComponent* owner);

    vcl::TEdit* edtCaption = nullptr;
    vcl::TEdit* edtFile = nullptr;
    vcl::TEdit* edtParam = nullptr;
    vcl::TEdit* edtDir = nullptr;
    vcl::TButton* btnFile = nullptr;
    vcl::TButton* btnDir = nullptr;
    vcl::TButton* btnOK = nullptr;
    vcl::TButton* btnCancel = nullptr;
    vcl::TOpenDialog* OpenDialog1 = nullptr;

    void btnFileClick(vcl::TObject* Sender);
    void btnDirClick(vcl::TObject* Sender);
    // Closes with OK once caption and file name are given; else says which is missing.
    void btnOKClick(vcl::TObject* Sender);
};

class TToolsSetForm : public vcl::TForm {
public:
    // Loads the list from Tools.ini.
    explicit TToolsSetForm(vcl::TComponent* owner);
    ~TToolsSetForm() override;

    vcl::TClientDataSet* cdsTools = nullptr;
    vcl::TDataSource* dsTools = nullptr;
    controls::TZevDBGrid* dbgrdTools = nullptr;
    vcl::TButton* btnAppend = nullptr;
    vcl::TButton* btnEdit = nullptr;
    vcl::TButton* btnDelete = nullptr;
    vcl::TButton* btnOk = nullptr;
    vcl::TButton* btnCancel = nullptr;

    // Writes the list into Tools.ini (renumbered from 1) and closes with OK.
    void btnOkClick(vcl::TObject* Sender);
    // Closes; nothing is written.
    void btnCancelClick(vcl::TObject* Sender);
    void btnDeleteClick(vcl::TObject* Sender);
    void btnAppendClick(vcl::TObject* Sender);
    void btnEditClick(vcl::TObject* Sender);

private:
    // The single-tool dialog with caption and values; on OK the values it gives.
    bool editTool(const QString& caption, QString values[4]);
    // Made no larger than the main window's client area, where the editor opens: the grid
    // keeps its columns' widths and scrolls, the buttons keep to the right edge.
    void fitMainWindow();
};
